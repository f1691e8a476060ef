// SPDX-License-Identifier: Apache-2.0
// Base64 text lines turned back into bytes as they come, piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jorv {

// Joins the lines it is fed, dropping line feeds and lines equal to the
// marker. Blanks and a carriage return at the end of a line end it, as its
// line feed does, and the marker is compared without its own. The first `head` characters of the
// joined text (a container's IV text) pass as they are and the rest is decoded from base64.
// Decoding is lenient (see base64::DecodeInto) unless `strict`, where anything but base64 text is
// refused.
class LineDecoder {
 public:
  LineDecoder(std::string_view marker, size_t head, bool strict)
      : marker_(without_end_blanks(marker)), head_(head), strict_(strict) {}

  // Room that feed() or finish() may need beyond the bytes fed.
  size_t slack() const { return marker_.size() + kHeldBlanks + 8; }
  // Takes the next bytes of the text and writes what they free to `out`
  // (room for block.size() + slack()); returns that count. Throws, when
  // strict, for text that is not base64.
  size_t feed(std::string_view block, char* out);
  // Ends the text, writing what was held back to `out` (room for slack()).
  // Throws std::out_of_range "string_view::substr" for a text shorter than
  // the head (with a hint when the text was empty), std::invalid_argument "Input data size is not a
  // multiple of 4" for base64 of another length (Fault::marker_missing when a head was expected and
  // no marker line came).
  size_t finish(char* out);

 private:
  void split_lines(std::string_view block);
  void line_piece(std::string_view piece, bool line_ends);
  void hold_blanks(std::string_view blanks);
  void line_chars(std::string_view chars);
  void end_line();
  void text(std::string_view chars);
  void base64_text(std::string_view chars);
  void decode_last_group();
  void check_base64(std::string_view chars);

  static std::string_view without_end_blanks(std::string_view line);

  static constexpr size_t kHeldBlanks = 256;  // at most: a longer run passes as text
  std::string marker_;
  size_t head_;
  bool strict_;
  char* out_ = nullptr;
  std::string line_;  // the start of a line that may be the marker
  bool line_passed_ = false;
  std::string blanks_;  // blanks that may end the line
  bool any_input_ = false;
  bool marker_seen_ = false;  // a line equal to the marker came
  size_t head_done_ = 0;
  uint64_t chars_ = 0;  // base64 characters after the head
  char group_[4] = {};
  size_t group_size_ = 0;
  int padding_ = 0;
};

}  // namespace jorv
