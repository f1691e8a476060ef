// SPDX-License-Identifier: Apache-2.0
// Where a crypt result goes: a raw file, text lines on standard output, or
// nowhere.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "crypt/base64.h"
#include "crypt/crypt_streams.h"
#include "crypt/file_writing.h"
#include "crypt/secure.h"
#include "crypt/streamed_output.h"
#include "files/pipes.h"

namespace jorv {
namespace {

// The raw form, shown under its name only once all of it has been written.
class FileSink : public CryptSink {
 public:
  explicit FileSink(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  void write(std::string_view bytes) override { file_->write(bytes); }
  void commit() override { file_->commit(); }
  bool in_place() const override { return file_->in_place(); }
  std::unique_ptr<CryptSink> another() override {
    if (in_place()) return nullptr;
    return std::make_unique<FileSink>(file_->another());
  }

 private:
  std::unique_ptr<OutputFile> file_;
};

void write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(n < 0 ? errno : EIO);
      throw std::invalid_argument("Unable to write standard output: " + reason);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The raw form on standard output ("-output -"), after what the key report
// printed there.
class RawStandardSink : public CryptSink {
 public:
  RawStandardSink() {
    flush_standard_output();
    widen_pipe(STDOUT_FILENO);
  }
  void write(std::string_view bytes) override { write_standard_output(bytes); }
  void commit() override {}
  bool in_place() const override { return true; }
};

// The stream form: the first `head` bytes (a container's IV text) on a line
// of their own, then the rest in base64 on one line, then the marker line.
// A result cut short by a failure never gets its marker line.
class LineSink : public CryptSink {
 public:
  LineSink(size_t head, std::string_view marker) : head_(head), marker_(marker) {
    // What the key report printed must come first.
    flush_standard_output();
    widen_pipe(STDOUT_FILENO);
  }

  void write(std::string_view bytes) override {
    text_.clear();
    const size_t head = std::min(head_, bytes.size());
    text_.append(bytes.substr(0, head));
    head_ -= head;
    if (head > 0 && head_ == 0) text_.push_back('\n');
    encode(bytes.substr(head));
    write_standard_output(text_);
  }

  void commit() override {
    text_.clear();
    if (head_ > 0) text_.push_back('\n');  // only with an IV text cut short
    const size_t at = text_.size();
    text_.resize(at + base64::EncodedSize(carried_));
    base64::EncodeInto(std::string_view(carry_, carried_), text_.data() + at);
    text_.push_back('\n');
    text_.append(marker_);
    text_.push_back('\n');
    write_standard_output(text_);
  }

  bool in_place() const override { return true; }

 private:
  // Base64 of whole groups of three bytes; up to two bytes wait for the next.
  void encode(std::string_view bytes) {
    while (!bytes.empty() && carried_ > 0 && carried_ < 3) {
      carry_[carried_++] = bytes.front();
      bytes.remove_prefix(1);
    }
    if (carried_ > 0 && carried_ < 3) return;
    if (carried_ == 3) {
      append_encoded(std::string_view(carry_, 3));
      carried_ = 0;
    }
    const size_t whole = bytes.size() / 3 * 3;
    append_encoded(bytes.substr(0, whole));
    carried_ = bytes.size() - whole;
    std::memcpy(carry_, bytes.data() + whole, carried_);
  }

  void append_encoded(std::string_view bytes) {
    const size_t at = text_.size();
    text_.resize(at + base64::EncodedSize(bytes.size()));
    base64::EncodeInto(bytes, text_.data() + at);
  }

  size_t head_;
  std::string marker_;
  SecureString text_;  // may be a plaintext in base64
  char carry_[3] = {};
  size_t carried_ = 0;
};

// No output form: the work is done and checked, and nothing is kept.
class NoSink : public CryptSink {
 public:
  void write(std::string_view) override {}
  void commit() override {}
  std::unique_ptr<CryptSink> another() override { return std::make_unique<NoSink>(); }
};

}  // namespace

std::unique_ptr<CryptSink> open_crypt_output(CryptForm form, std::string_view name, size_t head,
                                             bool plaintext, std::string_view marker) {
  switch (form) {
    // A new file holding a decryption's plaintext is for the caller alone.
    case CryptForm::file:
      if (name == kStandardStream) return std::make_unique<RawStandardSink>();
      return std::make_unique<FileSink>(std::make_unique<OutputFile>(
          name, plaintext ? NewFileAccess::owner_only : NewFileAccess::umask));
    case CryptForm::text: return std::make_unique<LineSink>(head, marker);
    case CryptForm::none: break;
  }
  return std::make_unique<NoSink>();
}

}  // namespace jorv
