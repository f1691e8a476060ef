// SPDX-License-Identifier: Apache-2.0
// The input of a crypt operation, a piece at a time: a raw file, or base64
// text lines on standard input with end-of-data marker lines dropped.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/hints.h"
#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/bulk_buffer.h"
#include "crypt/container.h"
#include "crypt/container_reading.h"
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
    if (length < shortest_) throw std::invalid_argument("Attempting to decrypt invalid file!");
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

 private:
  std::unique_ptr<CryptSource> inner_;
  std::string start_;
  size_t served_ = 0;
  bool ended_ = false;
};

// An input that can be read more than once: a regular file is read again,
// unless a copy is asked for; anything else is kept in a spool as it is read
// the first time.
class KeptSource : public CryptSource {
 public:
  KeptSource(CryptSource& input, bool copy)
      : input_(input), spooling_(copy || !input.rewindable()) {}

  size_t read(char* out, size_t max) override {
    if (from_spool_) return spool_.read(out, max);
    const size_t got = input_.read(out, max);
    if (spooling_) spool_.write(std::string_view(out, got));
    return got;
  }

  std::optional<uint64_t> size() const override { return input_.size(); }
  bool rewindable() const override { return true; }
  void rewind() override {
    if (!spooling_) return input_.rewind();
    if (!from_spool_) keep_the_rest();
    from_spool_ = true;
    spool_.rewind();
  }

 private:
  void keep_the_rest() {
    const BulkBuffer piece(kCryptPiece);
    while (read(piece.data(), piece.size()) != 0) {
    }
  }

  CryptSource& input_;
  bool spooling_;
  bool from_spool_ = false;
  Spool spool_;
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

// Base64 lines read from another source. The lines are joined, line feeds
// and lines equal to the marker dropped; the first `head` characters of the joined text
// (a container's IV text) pass as they are and the rest is decoded. Decoding
// is lenient (see base64::DecodeInto) unless `strict`, where anything but
// base64 text is refused.
class LineSource : public CryptSource {
 public:
  LineSource(std::unique_ptr<CryptSource> input, std::string_view marker, size_t head, bool strict)
      : input_(std::move(input)), marker_(marker), head_(head), strict_(strict) {}

  size_t read(char* out, size_t max) override {
    // Every character gives at most one byte, and the held group and a held
    // line (the marker's length at most) a few more.
    if (max < marker_.size() + 16) throw std::invalid_argument("End-of-data marker too long.");
    raw_.resize(max - 8 - marker_.size());
    out_ = out;
    while (out_ == out && !ended_) {
      const size_t got = input_->read(raw_.data(), raw_.size());
      split_lines(std::string_view(raw_.data(), got));
      if (got == 0) finish();
    }
    return static_cast<size_t>(out_ - out);
  }

 private:
  void split_lines(std::string_view block) {
    while (!block.empty()) {
      const size_t feed = block.find('\n');
      const bool ends = feed != std::string_view::npos;
      line_piece(block.substr(0, ends ? feed : block.size()), ends);
      block.remove_prefix(ends ? feed + 1 : block.size());
    }
  }

  // A line's characters are held while they could still be the marker.
  void line_piece(std::string_view piece, bool line_ends) {
    if (!line_passed_) {
      const size_t held = line_.size();
      if (held + piece.size() <= marker_.size() &&
          marker_.compare(held, piece.size(), piece) == 0) {
        line_.append(piece);
        if (line_ends) end_held_line();
        return;
      }
      text(line_);
      line_.clear();
      line_passed_ = true;
    }
    text(piece);
    if (line_ends) line_passed_ = false;
  }

  void end_held_line() {
    if (line_ != marker_) text(line_);
    line_.clear();
    line_passed_ = false;
  }

  void finish() {
    ended_ = true;
    if (!line_passed_ && !line_.empty()) end_held_line();
    if (head_done_ < head_) throw std::out_of_range("string_view::substr");
    if (chars_ % 4 != 0) throw std::invalid_argument("Input data size is not a multiple of 4");
    if (group_size_ == 4) decode_last_group();
  }

  // Joined text: the head first, then base64.
  void text(std::string_view chars) {
    const size_t head = std::min(head_ - head_done_, chars.size());
    std::memcpy(out_, chars.data(), head);
    out_ += head;
    head_done_ += head;
    chars.remove_prefix(head);
    if (!chars.empty()) base64_text(chars);
  }

  // Decodes whole groups as they come, but holds the last group back: only
  // at the end is it known whether its '=' shorten the output.
  void base64_text(std::string_view chars) {
    if (strict_) check_base64(chars);
    chars_ += chars.size();
    while (!chars.empty() && group_size_ < 4) {
      group_[group_size_++] = chars.front();
      chars.remove_prefix(1);
    }
    if (chars.empty()) return;
    base64::DecodeGroups(std::string_view(group_, 4), out_);
    out_ += 3;
    size_t whole = chars.size() / 4 * 4;
    if (whole == chars.size()) whole -= 4;
    base64::DecodeGroups(chars.substr(0, whole), out_);
    out_ += whole / 4 * 3;
    group_size_ = chars.size() - whole;
    std::memcpy(group_, chars.data() + whole, group_size_);
  }

  void decode_last_group() {
    const size_t size = base64::DecodedSize(std::string_view(group_, 4));
    base64::DecodeInto(std::string_view(group_, 4), out_);
    out_ += size;
  }

  // Plaintext to encrypt must be base64: the alphabet, then at most two '='
  // at the very end.
  void check_base64(std::string_view chars) {
    while (!chars.empty()) {
      const size_t letters = base64::AlphabetPrefix(chars);
      if (letters > 0 && padding_ > 0) refuse();
      chars.remove_prefix(letters);
      if (chars.empty()) return;
      if (chars.front() != '=' || ++padding_ > 2) refuse();
      chars.remove_prefix(1);
    }
  }

  [[noreturn]] static void refuse() {
    throw Hinted<std::invalid_argument>(
        "Input to encrypt is not base64 text (A-Z, a-z, 0-9, + and /, with = only at the end).",
        "without -text, the input to encrypt is base64 text on standard input; -t - reads raw "
        "bytes from standard input (tar c docs | tessaret ... -e -t - -u - > docs.enc), -t FILE "
        "a file.");
  }

  std::unique_ptr<CryptSource> input_;
  std::string marker_;
  size_t head_;
  bool strict_;
  SecureString raw_;
  char* out_ = nullptr;
  bool ended_ = false;
  std::string line_;  // the start of a line that may be the marker
  bool line_passed_ = false;
  size_t head_done_ = 0;
  uint64_t chars_ = 0;  // base64 characters after the head
  char group_[4] = {};
  size_t group_size_ = 0;
  int padding_ = 0;
};

// -crypto names a choice whose IV text is not as long as the container's.
[[noreturn]] void refuse_crypto_choice(const CipherChoice& given, const ContainerStart& start) {
  const size_t head = std::max(start.text_head, start.raw_head);
  const std::string fits = head == 2 * kGcmIvSize ? "-crypto a" : "-crypto x or ax";
  throw Hinted<std::invalid_argument>(
      "-crypto " + std::string(given.word) + " does not fit this container: its IV text has " +
          std::to_string(head) + " characters",
      "a container with a " + std::to_string(head) + "-character IV text was sealed with " + fits +
          ". Leave -crypto out when decrypting and the container decides.");
}

}  // namespace

std::unique_ptr<CryptSource> Tessaret::open_crypt_input(std::string_view name) {
  const bool file = io_config.starts_with('f');
  auto raw = std::make_unique<FileSource>(file ? name : kStandardStream, 0);
  if (file) return raw;
  return std::make_unique<LineSource>(std::move(raw), eod_marker, 0, true);
}

std::unique_ptr<CryptSource> keep_for_rereading(CryptSource& input, bool copy) {
  return std::make_unique<KeptSource>(input, copy);
}

// The start of the input decides how it is read, unless it fits no container
// at all: it is then read in the form io_config names, whose failures say why.
ContainerInput Tessaret::open_container_input(std::string_view name) {
  const bool file = io_config.starts_with('f');
  const CipherChoice* given = crypto_choice_given ? &cipher_choice(crypto_choice) : nullptr;
  auto bytes = std::make_unique<PeekedSource>(std::make_unique<FileSource>(
      file ? name : kStandardStream, file ? kShortestContainerFile : 0));
  std::string first_bytes(bytes->peek(kContainerStartBytes));
  const ContainerStart start = inspect_container_start(first_bytes);
  auto readings = container_readings(start, given, pool_size == 1);
  if (readings.empty() && given && start.head_complete &&
      !container_readings(start, nullptr, false).empty()) {
    refuse_crypto_choice(*given, start);
  }
  if (readings.empty()) readings.push_back({!file, &cipher_choice(crypto_choice)});
  return {std::move(bytes), std::move(readings), std::move(first_bytes)};
}

std::unique_ptr<CryptSource> Tessaret::container_source(CryptSource& input,
                                                        const ContainerReading& reading) const {
  auto borrowed = std::make_unique<BorrowedSource>(input);
  if (!reading.text) return borrowed;
  return std::make_unique<LineSource>(std::move(borrowed), eod_marker, reading.head(), false);
}

}  // namespace jorv
