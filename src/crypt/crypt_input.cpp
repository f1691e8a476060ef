// SPDX-License-Identifier: Apache-2.0
// The input of a crypt operation, a piece at a time: a raw file, or base64
// text lines on standard input with end-of-data marker lines dropped.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/fault.h"
#include "crypt/bulk_buffer.h"
#include "crypt/container.h"
#include "crypt/container_reading.h"
#include "crypt/crypt_streams.h"
#include "crypt/line_decoder.h"
#include "crypt/piece_ledger.h"
#include "crypt/secure.h"
#include "crypt/streamed_output.h"
#include "files/input_file.h"

namespace jorv {
namespace {

// A named file, or standard input for "-", read to its end. A regular file
// must keep the size it had when it was opened, or the run stops: a container
// cut or grown while it is read would otherwise be taken for another.
class FileSource : public CryptSource {
 public:
  // `shortest` is the fewest bytes that may be read in all (a container's).
  FileSource(std::string_view name, uint64_t shortest) : file_(open(name)), shortest_(shortest) {
    if (file_->size()) check_length(*file_->size());
  }

  size_t read(char* out, size_t max) override {
    const auto size = file_->size();
    if (size) max = static_cast<size_t>(std::min<uint64_t>(max, *size - file_->bytes_read()));
    const size_t got = max == 0 ? 0 : file_->read_some(out, max);
    if (got == 0) at_end();
    return got;
  }

  std::optional<uint64_t> size() const override { return file_->size(); }
  bool rewindable() const override { return file_->size().has_value(); }
  void rewind() override {
    if (!file_->rewind()) file_->fail_read("it cannot be read twice");
  }
  size_t read_at(uint64_t offset, char* out, size_t max) override {
    if (!rewindable()) return CryptSource::read_at(offset, out, max);
    const auto got = file_->read_at(offset, out, max);
    if (!got) file_->fail_read(std::strerror(errno));
    return *got;
  }

 private:
  static std::unique_ptr<InputFile> open(std::string_view name) {
    if (name == kStandardStream) return std::make_unique<InputFile>(InputFile::StandardInput{});
    return std::make_unique<InputFile>(name);
  }

  void at_end() {
    const auto size = file_->size();
    char extra;
    if (size && (file_->bytes_read() != *size || file_->read_some(&extra, 1) != 0)) {
      file_->fail_read("the file changed while it was read");
    }
    if (!size) check_length(file_->bytes_read());
  }

  // Nothing this short can hold an IV text and a tag.
  void check_length(uint64_t length) const {
    if (length < shortest_) raise<std::invalid_argument>(Fault::container_too_short);
  }

  std::unique_ptr<InputFile> file_;
  uint64_t shortest_;
};

// An input whose first bytes can be looked at before it is read.
class PeekedSource : public CryptSource {
 public:
  explicit PeekedSource(std::unique_ptr<CryptSource> inner) : inner_(std::move(inner)) {}

  // Up to `n` first bytes: fewer only when the input holds no more.
  std::string_view peek(size_t n) {
    while (start_.size() < n && !ended_) {
      const size_t at = start_.size();
      start_.resize(n);
      const size_t got = inner_->read(start_.data() + at, n - at);
      start_.resize(at + got);
      ended_ = got == 0;
    }
    return std::string_view(start_).substr(0, n);
  }

  size_t read(char* out, size_t max) override {
    if (served_ == start_.size()) return inner_->read(out, max);
    const size_t n = std::min(max, start_.size() - served_);
    std::memcpy(out, start_.data() + served_, n);
    served_ += n;
    return n;
  }

  std::optional<uint64_t> size() const override { return inner_->size(); }
  bool rewindable() const override { return inner_->rewindable(); }
  void rewind() override {
    inner_->rewind();
    start_.clear();
    served_ = 0;
    ended_ = false;
  }
  size_t read_at(uint64_t offset, char* out, size_t max) override {
    return inner_->read_at(offset, out, max);
  }

 private:
  std::unique_ptr<CryptSource> inner_;
  std::string start_;
  size_t served_ = 0;
  bool ended_ = false;
};

// An input that can be read more than once. A regular file is read again
// where it lies, each piece checked against what the first reading noted,
// so that a file changed in between stops the run before any byte of the
// changed piece is given. Anything else is kept in a Spool the first time.
class KeptSource : public CryptSource {
 public:
  KeptSource(CryptSource& input, std::string name)
      : input_(input), name_(std::move(name)), regular_(input.rewindable()) {}

  size_t read(char* out, size_t max) override {
    if (again_) return regular_ ? read_checked(out, max) : spool_.read(out, max);
    const size_t got = ended_ ? 0 : input_.read(out, max);
    ended_ = got == 0;
    if (got == 0) return 0;
    if (regular_) {
      ledger_.note(std::string_view(out, got));
    } else {
      spool(std::string_view(out, got));
    }
    return got;
  }

  std::optional<uint64_t> size() const override { return input_.size(); }
  bool rewindable() const override { return true; }
  void rewind() override {
    if (!again_) keep_the_rest();
    again_ = true;
    piece_ = 0;
    offset_ = 0;
    held_ = {};
    if (!regular_) spool_.rewind();
  }

 private:
  // A spool that fails is told the rest of the input, which it only counts,
  // so that its failure can say how much room the input needed.
  void spool(std::string_view bytes) {
    spool_.write(bytes);
    if (!spool_.failed()) return;
    const BulkBuffer piece(kCryptPiece);
    while (const size_t got = input_.read(piece.data(), piece.size())) {
      spool_.write(std::string_view(piece.data(), got));
    }
    spool_.commit();
  }

  void keep_the_rest() {
    const BulkBuffer piece(kCryptPiece);
    while (read(piece.data(), piece.size()) != 0) {
    }
  }

  // The next piece as the first reading found it, or the end where it ended.
  size_t read_checked(char* out, size_t max) {
    if (!held_.empty()) return serve_held(out, max);
    if (piece_ == ledger_.pieces()) {
      char extra;
      if (input_.read_at(offset_, &extra, 1) != 0) changed();
      return 0;
    }
    const size_t length = ledger_.length(piece_);
    if (length > max && hold_.size() < length) hold_ = BulkBuffer(length);
    char* to = length > max ? hold_.data() : out;
    read_piece(to, length);
    if (!ledger_.matches(piece_, offset_, std::string_view(to, length))) changed();
    ++piece_;
    offset_ += length;
    if (to == out) return length;
    held_ = std::string_view(to, length);
    return serve_held(out, max);
  }

  void read_piece(char* to, size_t length) {
    for (size_t done = 0; done < length;) {
      const size_t got = input_.read_at(offset_ + done, to + done, length - done);
      if (got == 0) changed();
      done += got;
    }
  }

  size_t serve_held(char* out, size_t max) {
    const size_t n = std::min(max, held_.size());
    std::memcpy(out, held_.data(), n);
    held_.remove_prefix(n);
    return n;
  }

  [[noreturn]] void changed() const {
    throw std::invalid_argument(name_ + " changed while it was being read");
  }

  CryptSource& input_;
  std::string name_;
  bool regular_;
  bool again_ = false;
  bool ended_ = false;  // the first reading has reached the end
  PieceLedger ledger_;
  Spool spool_;
  size_t piece_ = 0;       // the next piece to read again
  uint64_t offset_ = 0;    // where it starts
  BulkBuffer hold_{0};     // a piece longer than the reader takes at once
  std::string_view held_;  // what is left of it
};

// Another source read through, for a reading that takes the bytes as they are.
class BorrowedSource : public CryptSource {
 public:
  explicit BorrowedSource(CryptSource& input) : input_(input) {}
  size_t read(char* out, size_t max) override { return input_.read(out, max); }
  std::optional<uint64_t> size() const override { return input_.size(); }

 private:
  CryptSource& input_;
};

// Base64 lines read from another source, decoded as LineDecoder does.
class LineSource : public CryptSource {
 public:
  LineSource(std::unique_ptr<CryptSource> input, std::string_view marker, size_t head, bool strict)
      : input_(std::move(input)), decoder_(marker, head, strict) {}

  size_t read(char* out, size_t max) override {
    if (max < decoder_.slack() + 8) throw std::invalid_argument("End-of-data marker too long.");
    raw_.resize(max - decoder_.slack());
    size_t n = 0;
    while (n == 0 && !ended_) {
      const size_t got = input_->read(raw_.data(), raw_.size());
      ended_ = got == 0;
      n = ended_ ? decoder_.finish(out) : decoder_.feed(std::string_view(raw_.data(), got), out);
    }
    return n;
  }

 private:
  std::unique_ptr<CryptSource> input_;
  LineDecoder decoder_;
  SecureString raw_;
  bool ended_ = false;
};

// -crypto names a choice whose IV text is not as long as the container's.
[[noreturn]] void refuse_crypto_choice(const CipherChoice& given, const ContainerStart& start) {
  const size_t head = std::max(start.text_head, start.raw_head);
  const std::string_view fits = head == 2 * kGcmIvSize ? "-crypto a" : "-crypto x or ax";
  const std::string characters = std::to_string(head);
  raise<std::invalid_argument>(Fault::crypto_misfit, {given.word, characters, characters, fits});
}

}  // namespace

std::unique_ptr<CryptSource> open_crypt_input(CryptForm form, std::string_view name,
                                              std::string_view marker) {
  const bool file = form == CryptForm::file;
  auto raw = std::make_unique<FileSource>(file ? name : kStandardStream, 0);
  if (file) return raw;
  return std::make_unique<LineSource>(std::move(raw), marker, 0, true);
}

std::unique_ptr<CryptSource> keep_for_rereading(CryptSource& input, std::string_view name) {
  return std::make_unique<KeptSource>(input, std::string(name));
}

// The start of the input decides how it is read, unless it fits no container
// at all: it is then read in the form given, whose failures say why.
ContainerInput open_container_input(CryptForm form, std::string_view name,
                                    const CipherChoice* given, CryptoChoice fallback,
                                    bool one_key) {
  const bool file = form == CryptForm::file;
  auto bytes = std::make_unique<PeekedSource>(std::make_unique<FileSource>(
      file ? name : kStandardStream, file ? kShortestContainerFile : 0));
  std::string first_bytes(bytes->peek(kContainerStartBytes));
  const ContainerStart start = inspect_container_start(first_bytes);
  auto readings = container_readings(start, given, one_key);
  if (readings.empty() && given && start.head_complete &&
      !container_readings(start, nullptr, false).empty()) {
    refuse_crypto_choice(*given, start);
  }
  if (readings.empty()) readings.push_back({!file, &cipher_choice(fallback)});
  return {std::move(bytes), std::move(readings), std::move(first_bytes),
          file ? std::string(name) : "standard input"};
}

std::unique_ptr<CryptSource> container_source(CryptSource& input, const ContainerReading& reading,
                                              std::string_view marker) {
  auto borrowed = std::make_unique<BorrowedSource>(input);
  if (!reading.text) return borrowed;
  return std::make_unique<LineSource>(std::move(borrowed), marker, reading.head(), false);
}

}  // namespace jorv
