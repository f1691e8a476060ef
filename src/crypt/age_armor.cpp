// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_armor.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "crypt/age_fault.h"

namespace jorv {
namespace {

constexpr size_t kColumns = 64;
// Base64 turns 3 bytes into 4 characters, so 48 bytes fill 64 columns exactly, with no padding.
// This must change together with kColumns.
constexpr size_t kLineBytes = 48;
// Blank lines before the armor are skipped; a longer line is not one.
constexpr size_t kLongestOutsideLine = 1024;
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// Does not return, so callers may use an optional right after testing it.
[[noreturn]] void bad_armor(const std::string& reason) {
  throw AgeError(AgeFault::armor, "The age armor is malformed: " + reason + ".");
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// A line without its "\n" and one "\r" before it.
std::string_view content(std::string_view line) {
  // The "\n" has to go first for the "\r" before it to be last. A final line without "\n" passes
  // unchanged.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

void AgeArmorSink::write(std::string_view bytes) {
  if (!begun_) out_.write(std::string(kAgeArmorBegin) + "\n");
  begun_ = true;
  // Tops up the bytes left from the last call. With 10 pending and 100 new ones, 38 complete a
  // line, 48 of the other 62 go out as the next, and 14 stay pending.
  if (!pending_.empty()) {
    const size_t n = std::min(bytes.size(), kLineBytes - pending_.size());
    pending_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    // Still short of a line, so the new bytes have all been taken into pending_.
    if (pending_.size() < kLineBytes) return;
    put_lines(pending_);
    pending_.clear();
  }
  const size_t whole = bytes.size() - bytes.size() % kLineBytes;
  if (whole > 0) put_lines(bytes.substr(0, whole));
  pending_.assign(bytes.substr(whole));
}

// The length must be a multiple of 48, because the loop encodes 48 bytes at every step.
void AgeArmorSink::put_lines(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() / kLineBytes * (kColumns + 1));
  // One byte more than the columns, for the zero byte that libsodium writes at the end.
  char line[kColumns + 1];
  for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
    sodium_bin2base64(line, sizeof line, reinterpret_cast<const unsigned char*>(bytes.data() + at),
                      kLineBytes, kVariant);
    text.append(line, kColumns).push_back('\n');
  }
  out_.write(text);
}

void AgeArmorSink::commit() {
  // Without any write the begin line is still owed, so empty input gives the begin and end lines
  // alone.
  std::string text = begun_ ? "" : std::string(kAgeArmorBegin) + "\n";
  if (!pending_.empty()) {
    char line[kColumns + 1];
    sodium_bin2base64(line, sizeof line, reinterpret_cast<const unsigned char*>(pending_.data()),
                      pending_.size(), kVariant);
    // Appends up to the zero byte, as the length varies: 14 bytes give 20 characters, padding
    // included.
    text.append(line).push_back('\n');
  }
  out_.write(text + std::string(kAgeArmorEnd) + "\n");
  out_.commit();
}

size_t AgeArmorSource::read(char* out, size_t max) {
  if (!begun_) begin();
  size_t n = 0;
  while (n < max) {
    // ended_ is tested first so that a read after the end line does not ask for another line. A
    // result below max therefore means the end.
    if (taken_ == decoded_.size() && (ended_ || !next_line())) {
      ended_ = true;
      break;
    }
    const size_t step = std::min(max - n, decoded_.size() - taken_);
    std::memcpy(out + n, decoded_.data() + taken_, step);
    taken_ += step;
    n += step;
  }
  return n;
}

void AgeArmorSource::begin() {
  for (;;) {
    // No value stands for a line over the limit, and an empty string for the end of the input. A
    // blank line still has its line end, so it is not taken for the end.
    const std::optional<std::string> line = in_.line(kLongestOutsideLine);
    if (!line) bad_armor("its first line is not \"" + std::string(kAgeArmorBegin) + "\"");
    if (line->empty()) bad_armor("there is no \"" + std::string(kAgeArmorBegin) + "\" line");
    if (blank(*line)) continue;
    if (content(*line) != kAgeArmorBegin) {
      bad_armor("its first line is not \"" + std::string(kAgeArmorBegin) + "\"");
    }
    begun_ = true;
    return;
  }
}

bool AgeArmorSource::next_line() {
  // Two more than the columns leave room for "\r\n".
  const std::optional<std::string> line = in_.line(kColumns + 2);
  if (!line) bad_armor("a line is longer than 64 columns");
  if (line->empty()) bad_armor("it ends before its end line");
  const std::string_view text = content(*line);
  if (text == kAgeArmorEnd) {
    check_trailing();
    return false;
  }
  // Tested after the end line, which may follow a short line; another data line may not.
  if (short_line_) bad_armor("a line shorter than 64 columns is not the last");
  // The size still needs a test: 65 characters and "\n" fit the limit of 66 above.
  if (text.empty() || text.size() > kColumns) bad_armor("a line is empty or over 64 columns");
  decoded_.resize(kLineBytes);
  size_t length = 0;
  // libsodium takes only canonical text here: the alphabet, exact padding,
  // zero spare bits.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded_.data()), decoded_.size(),
                        text.data(), text.size(), nullptr, &length, nullptr, kVariant) != 0) {
    bad_armor("a line is not canonical base64");
  }
  decoded_.resize(length);
  taken_ = 0;
  // Judged by decoded bytes, so a line of 64 columns that ends in padding, with 46 or 47 bytes,
  // counts as short too.
  short_line_ = length < kLineBytes;
  return true;
}

void AgeArmorSource::check_trailing() {
  char rest[4096];
  // Reads to the end of the input, so whitespace of any length may follow the end line.
  while (const size_t n = in_.read(rest, sizeof rest)) {
    if (!blank(std::string_view(rest, n))) bad_armor("data follows its end line");
  }
}

}  // namespace jorv
