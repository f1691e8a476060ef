// The input of a crypt operation, a piece at a time: a raw file, or base64
// text lines on standard input with end-of-data marker lines dropped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/container.h"
#include "crypt/streamed_output.h"
#include "files/input_file.h"

namespace jorv {
namespace {

// A named file read to its end. A regular file must keep the size it had
// when it was opened, or the run stops: a container cut or grown while it is
// read would otherwise be taken for another.
class FileSource : public CryptSource {
 public:
  FileSource(std::string_view name, bool decrypt) : file_(name), decrypt_(decrypt) {
    if (file_.size()) check_length(*file_.size());
  }

  size_t read(char* out, size_t max) override {
    const auto size = file_.size();
    if (size) max = static_cast<size_t>(std::min<uint64_t>(max, *size - file_.bytes_read()));
    const size_t got = max == 0 ? 0 : file_.read_some(out, max);
    if (got == 0) at_end();
    return got;
  }

  std::optional<uint64_t> size() const override { return file_.size(); }

 private:
  void at_end() {
    const auto size = file_.size();
    char extra;
    if (size && (file_.bytes_read() != *size || file_.read_some(&extra, 1) != 0)) {
      file_.fail_read("the file changed while it was read");
    }
    if (!size) check_length(file_.bytes_read());
  }

  // Nothing this short can hold an IV text and a tag.
  void check_length(uint64_t length) const {
    if (decrypt_ && length <= 32)
      throw std::invalid_argument("Attempting to decrypt invalid file!");
  }

  InputFile file_;
  bool decrypt_;
};

// Base64 lines on standard input. The lines are joined, line feeds and lines
// equal to the marker dropped; the first `head` characters of the joined text
// (a container's IV text) pass as they are and the rest is decoded. Decoding
// is lenient (see base64::DecodeInto) unless `strict`, where anything but
// base64 text is refused.
class LineSource : public CryptSource {
 public:
  LineSource(std::string_view marker, size_t head, bool strict)
      : marker_(marker), head_(head), strict_(strict) {}

  size_t read(char* out, size_t max) override {
    // Every character gives at most one byte, and the held group and a held
    // line (the marker's length at most) a few more.
    if (max < marker_.size() + 16) throw std::invalid_argument("End-of-data marker too long.");
    raw_.resize(max - 8 - marker_.size());
    out_ = out;
    while (out_ == out && !ended_) {
      const size_t got = std::fread(raw_.data(), 1, raw_.size(), stdin);
      split_lines(std::string_view(raw_.data(), got));
      if (got < raw_.size()) finish();  // end of input, or a read error: keep what came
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
    throw std::invalid_argument(
        "Input to encrypt is not base64 text (A-Z, a-z, 0-9, + and /, with = only at the end).");
  }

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

}  // namespace

std::unique_ptr<CryptSource> Tessaret::open_crypt_input(std::string_view name, bool decrypt) {
  if (io_config.starts_with('f')) return std::make_unique<FileSource>(name, decrypt);
  // A container keeps its IV text as it came; the payload after it is base64.
  const size_t head = decrypt ? 2 * container_iv_size(crypto_choice) : 0;
  return std::make_unique<LineSource>(eod_marker, head, !decrypt);
}

}  // namespace jorv
