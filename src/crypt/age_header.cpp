// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_header.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "crypt/age_fault.h"

namespace jorv {
namespace {

constexpr size_t kReadBuffer = size_t{64} << 10;
// The largest header read. The header is kept whole in memory, so a file
// whose first line never ends cannot take more than this.
constexpr size_t kMaxHeader = size_t{1} << 20;
// A stanza body is wrapped at this many base64 characters (48 bytes); a
// shorter line, maybe empty, ends it.
constexpr size_t kBodyColumns = 64;

[[noreturn]] void bad_header(const std::string& reason) {
  throw AgeError(AgeFault::header, "The age header is malformed: " + reason + ".");
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    const size_t space = text.find(' ');
    words.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) return words;
    text.remove_prefix(space + 1);
  }
}

bool visible(std::string_view word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// A header line without its "\n"; the end of the input or a line longer than
// what is left of the header's budget breaks the header.
std::string next_line(AgeReader& in, AgeHeader& header, const char* what) {
  const size_t left = kMaxHeader - std::min(kMaxHeader, header.mac_input.size());
  std::optional<std::string> line = in.line(left);
  if (!line)
    bad_header(std::string("the header is longer than ") + std::to_string(kMaxHeader) + " bytes");
  if (line->empty() || line->back() != '\n')
    bad_header(std::string("the file ends before ") + what);
  header.mac_input += *line;
  line->pop_back();
  return *line;
}

void read_stanza(AgeReader& in, AgeHeader& header, std::string_view first_line) {
  AgeStanza stanza;
  stanza.args = split_spaces(first_line.substr(3));
  if (!std::all_of(stanza.args.begin(), stanza.args.end(), visible)) {
    bad_header("a stanza argument is empty or holds a character other than visible ASCII");
  }
  for (;;) {
    const std::string line = next_line(in, header, "a stanza's body ends");
    std::optional<std::vector<uint8_t>> bytes = age_unbase64(line);
    if (!bytes || line.size() > kBodyColumns)
      bad_header("a stanza body line is not canonical base64 of 64 columns or fewer");
    stanza.body.insert(stanza.body.end(), bytes->begin(), bytes->end());
    if (line.size() < kBodyColumns) break;
  }
  header.stanzas.push_back(std::move(stanza));
}

void read_mac(AgeHeader& header, std::string_view line) {
  // The MAC covers the header up to "---", without the space after it.
  header.mac_input.resize(header.mac_input.size() - line.size() - 1 + 3);
  std::optional<std::vector<uint8_t>> mac;
  if (line.substr(0, 4) == "--- ") mac = age_unbase64(line.substr(4));
  if (!mac || mac->size() != kAgeMacBytes)
    bad_header("the MAC line is not \"--- \" and 43 characters of base64");
  std::copy(mac->begin(), mac->end(), header.mac.begin());
}

}  // namespace

std::string age_base64(std::span<const uint8_t> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// libsodium refuses characters outside the alphabet, '=' in this variant,
// and spare bits that are not zero: only canonical text decodes.
std::optional<std::vector<uint8_t>> age_unbase64(std::string_view text) {
  std::vector<uint8_t> bytes(text.size() * 3 / 4 + 1);
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

AgeReader::AgeReader(CryptSource& source) : source_(source), buffer_(kReadBuffer) {}

bool AgeReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const size_t n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
  end_ += n;
  return n > 0;
}

size_t AgeReader::read(char* out, size_t max) {
  if (begin_ == end_) {
    // Large reads go straight to the caller's buffer: no copy for the payload.
    if (max >= buffer_.size()) return source_.read(out, max);
    if (!fill()) return 0;
  }
  const size_t n = std::min(max, end_ - begin_);
  std::memcpy(out, buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

std::string_view AgeReader::peek(size_t n) {
  while (end_ - begin_ < n && fill()) {
  }
  return {buffer_.data() + begin_, std::min(n, end_ - begin_)};
}

std::string AgeReader::take(size_t n) {
  std::string text(buffer_.data() + begin_, n);
  begin_ += n;
  return text;
}

std::optional<std::string> AgeReader::line(size_t max) {
  for (size_t scanned = 0;;) {
    const size_t available = std::min(end_ - begin_, max);
    const char* start = buffer_.data() + begin_;
    if (const void* newline = std::memchr(start + scanned, '\n', available - scanned)) {
      return take(static_cast<const char*>(newline) - start + 1);
    }
    scanned = available;
    if (available == max) {
      begin_ += max;
      return std::nullopt;
    }
    if (!fill()) return take(end_ - begin_);
  }
}

AgeHeader read_age_header(AgeReader& in) {
  AgeHeader header;
  if (next_line(in, header, "its version line ends") + "\n" != kAgeVersionLine) {
    bad_header("the first line is not \"age-encryption.org/v1\"");
  }
  for (;;) {
    const std::string line = next_line(in, header, "its MAC line");
    if (line.substr(0, 3) == "---") {
      read_mac(header, line);
      break;
    }
    if (line.substr(0, 3) != "-> ")
      bad_header("a line starts neither a stanza (\"-> \") nor the MAC (\"---\")");
    read_stanza(in, header, line);
  }
  if (header.stanzas.empty()) bad_header("it has no recipient stanza");
  return header;
}

std::string age_header_text(const std::vector<AgeStanza>& stanzas) {
  std::string text(kAgeVersionLine);
  for (const AgeStanza& stanza : stanzas) {
    text += "->";
    for (const std::string& arg : stanza.args) text += " " + arg;
    text += "\n";
    const std::string body = age_base64(stanza.body);
    // A body whose last line is full ends with an empty line.
    for (size_t at = 0;; at += kBodyColumns) {
      text += body.substr(at, kBodyColumns) + "\n";
      if (body.size() - at < kBodyColumns) break;
    }
  }
  return text + "---";
}

std::string age_mac_line(std::span<const uint8_t, kAgeMacBytes> mac) {
  std::string line(1, ' ');
  line += age_base64(mac);
  line += '\n';
  return line;
}

}  // namespace jorv
