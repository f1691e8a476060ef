// SPDX-License-Identifier: Apache-2.0

#include "crypt/line_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/fault.h"
#include "crypt/base64.h"

namespace jorv {
namespace {

[[noreturn]] void refuse() { raise<std::invalid_argument>(Fault::not_base64); }

}  // namespace

// What ends a text line besides its line feed: the blanks before it, and the
// carriage return of a CR LF line end.
std::string_view LineDecoder::without_end_blanks(std::string_view line) {
  const size_t kept = line.find_last_not_of(" \t\r");
  return line.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
}

size_t LineDecoder::feed(std::string_view block, char* out) {
  out_ = out;
  if (!block.empty()) any_input_ = true;
  split_lines(block);
  return static_cast<size_t>(out_ - out);
}

size_t LineDecoder::finish(char* out) {
  out_ = out;
  end_line();
  if (!any_input_ && head_ > 0) {
    raise<std::out_of_range>(Fault::empty_container);
  }
  if (head_done_ < head_) raise<std::out_of_range>(Fault::iv_text_cut);
  if (chars_ % 4 != 0) raise<std::invalid_argument>(Fault::base64_length);
  if (group_size_ == 4) decode_last_group();
  return static_cast<size_t>(out_ - out);
}

void LineDecoder::split_lines(std::string_view block) {
  while (!block.empty()) {
    const size_t feed = block.find('\n');
    const bool ends = feed != std::string_view::npos;
    line_piece(block.substr(0, ends ? feed : block.size()), ends);
    block.remove_prefix(ends ? feed + 1 : block.size());
  }
}

// Blanks at the end of a piece are held until the line goes on after them
// (they were inside it) or ends (they are dropped).
void LineDecoder::line_piece(std::string_view piece, bool line_ends) {
  const std::string_view kept = without_end_blanks(piece);
  if (!kept.empty()) {
    line_chars(blanks_);
    blanks_.clear();
    line_chars(kept);
  }
  if (line_ends) return end_line();
  hold_blanks(piece.substr(kept.size()));
}

// A run of blanks longer than any line end is text, and passes on.
void LineDecoder::hold_blanks(std::string_view blanks) {
  if (blanks_.size() + blanks.size() > kHeldBlanks) {
    line_chars(blanks_);
    blanks_.clear();
    line_chars(blanks);
    return;
  }
  blanks_.append(blanks);
}

// A line's characters are held while they could still be the marker.
void LineDecoder::line_chars(std::string_view chars) {
  if (!line_passed_) {
    const size_t held = line_.size();
    if (held + chars.size() <= marker_.size() && marker_.compare(held, chars.size(), chars) == 0) {
      line_.append(chars);
      return;
    }
    text(line_);
    line_.clear();
    line_passed_ = true;
  }
  text(chars);
}

void LineDecoder::end_line() {
  blanks_.clear();
  if (!line_passed_ && line_ != marker_) text(line_);
  line_.clear();
  line_passed_ = false;
}

// Joined text: the head first, then base64.
void LineDecoder::text(std::string_view chars) {
  const size_t head = std::min(head_ - head_done_, chars.size());
  std::memcpy(out_, chars.data(), head);
  out_ += head;
  head_done_ += head;
  chars.remove_prefix(head);
  if (!chars.empty()) base64_text(chars);
}

// Decodes whole groups as they come, but holds the last group back: only at
// the end is it known whether its '=' shorten the output.
void LineDecoder::base64_text(std::string_view chars) {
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

void LineDecoder::decode_last_group() {
  const size_t size = base64::DecodedSize(std::string_view(group_, 4));
  base64::DecodeInto(std::string_view(group_, 4), out_);
  out_ += size;
}

// Plaintext to encrypt must be base64: the alphabet, then at most two '='
// at the very end.
void LineDecoder::check_base64(std::string_view chars) {
  while (!chars.empty()) {
    const size_t letters = base64::AlphabetPrefix(chars);
    if (letters > 0 && padding_ > 0) refuse();
    chars.remove_prefix(letters);
    if (chars.empty()) return;
    if (chars.front() != '=' || ++padding_ > 2) refuse();
    chars.remove_prefix(1);
  }
}

}  // namespace jorv
