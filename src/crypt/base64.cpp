// SPDX-License-Identifier: Apache-2.0

#include "crypt/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/fault.h"

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of every byte. '=' is 0 and every byte outside the alphabet
// is 64, which carries into the character before it when a group is summed.
// Stored texts decode exactly as they always have, so this table never changes.
constexpr std::array<uint32_t, 256> make_values() {
  std::array<uint32_t, 256> values{};
  values.fill(64);
  for (uint32_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = i;
  values['='] = 0;
  return values;
}

constexpr std::array<uint32_t, 256> kValues = make_values();

uint32_t value_of(char c) { return kValues[static_cast<uint8_t>(c)]; }

}  // namespace

size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

void EncodeInto(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    const uint32_t group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[group >> 12 & 63];
    out[2] = kAlphabet[group >> 6 & 63];
    out[3] = kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  const uint32_t group = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
  out[0] = kAlphabet[group >> 18];
  out[1] = kAlphabet[group >> 12 & 63];
  out[2] = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
  out[3] = '=';
}

size_t DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) jorv::raise<std::invalid_argument>(jorv::Fault::base64_length);
  if (text.empty()) return 0;
  size_t size = text.size() / 4 * 3;
  if (text[text.size() - 1] == '=') --size;
  if (text[text.size() - 2] == '=') --size;
  return size;
}

size_t AlphabetPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && value_of(text[i]) < 64 && text[i] != '=') ++i;
  return i;
}

void DecodeGroups(std::string_view text, char* out) {
  for (size_t i = 0; i < text.size(); i += 4, out += 3) {
    const uint32_t sum = (value_of(text[i]) << 18) + (value_of(text[i + 1]) << 12) +
                         (value_of(text[i + 2]) << 6) + value_of(text[i + 3]);
    out[0] = static_cast<char>(sum >> 16 & 0xff);
    out[1] = static_cast<char>(sum >> 8 & 0xff);
    out[2] = static_cast<char>(sum & 0xff);
  }
}

void DecodeInto(std::string_view text, char* out) {
  const size_t size = DecodedSize(text);
  size_t written = 0;
  // Each group is read whole before its three bytes are written, and output
  // never overtakes input (3 bytes per 4 characters), so `out` may alias `text`.
  for (size_t i = 0; i < text.size(); i += 4) {
    const uint32_t sum = (value_of(text[i]) << 18) + (value_of(text[i + 1]) << 12) +
                         (value_of(text[i + 2]) << 6) + value_of(text[i + 3]);
    for (int shift = 16; shift >= 0 && written < size; shift -= 8) {
      out[written++] = static_cast<char>(sum >> shift & 0xff);
    }
  }
}

}  // namespace base64
