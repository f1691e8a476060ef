// SPDX-License-Identifier: Apache-2.0

#include "crypt/container_reading.h"

#include <algorithm>

namespace jorv {
namespace {

constexpr size_t kShortHead = 2 * kGcmIvSize;
constexpr size_t kLongHead = 2 * kXChaChaIvSize;
// Printable bytes that a binary payload of this length gives by chance about
// once in 10^14 containers.
constexpr size_t kTextOnly = 256;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Text lines: no control characters but tabs and line ends. A marker may
// hold any other byte.
bool is_text(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b != 0x7f);
}

size_t hex_prefix(std::string_view bytes) {
  const auto end =
      std::find_if_not(bytes.begin(), bytes.begin() + std::min(bytes.size(), kLongHead), is_hex);
  return static_cast<size_t>(end - bytes.begin());
}

size_t head_of(size_t hex) {
  return hex >= kLongHead ? kLongHead : hex >= kShortHead ? kShortHead : 0;
}

// The choices whose IV text has `head` characters, the likelier first.
std::vector<const CipherChoice*> choices_for(size_t head, bool one_key) {
  if (head == kShortHead) return {find_cipher_choice("a")};
  if (one_key) return {find_cipher_choice("ax"), find_cipher_choice("x")};
  return {find_cipher_choice("x"), find_cipher_choice("ax")};
}

}  // namespace

ContainerStart inspect_container_start(std::string_view start) {
  ContainerStart found;
  const size_t hex = hex_prefix(start);
  found.raw_head = head_of(hex);
  found.head_complete = hex == kLongHead || hex < start.size();
  const size_t feed = start.find('\n');
  if (feed == std::string_view::npos) return found;
  // Blanks and a carriage return before the line feed end the line too.
  const size_t line = start.substr(0, feed).find_last_not_of(" \t\r") + 1;
  if (line > hex || head_of(line) != line) return found;
  const std::string_view rest = start.substr(feed + 1);
  if (!std::all_of(rest.begin(), rest.end(), is_text)) return found;
  found.text_head = line;
  if (rest.size() >= kTextOnly) found.raw_head = 0;
  return found;
}

std::vector<ContainerReading> container_readings(const ContainerStart& start,
                                                 const CipherChoice* given, bool one_key) {
  std::vector<ContainerReading> readings;
  for (const bool text : {true, false}) {
    const size_t head = text ? start.text_head : start.raw_head;
    if (head == 0) continue;
    for (const CipherChoice* choice : choices_for(head, one_key)) {
      if (!given || given == choice) readings.push_back({text, choice});
    }
  }
  return readings;
}

}  // namespace jorv
