// SPDX-License-Identifier: Apache-2.0

#include "crypt/bech32.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

namespace jorv {
namespace {

// Turns bytes into checksummed Bech32 text and back. Writing takes two calls, bech32_values to
// regroup bytes into 5-bit values and bech32_encode to spell them; bech32_decode does the whole
// way back. Both directions feed the human-readable part and then the data through the same
// checksum steps, and nothing is kept between calls.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The BCH checksum's remainder over 5-bit values, with BIP 173's generator.
uint32_t polymod_step(uint32_t check, uint8_t value) {
  constexpr std::array<uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                  0x2a1462b3};
  // The state is 30 bits wide: its top five are taken before the shift drops them, and each one
  // set folds in its generator word.
  const uint32_t top = check >> 25;
  check = (check & 0x1ffffff) << 5 ^ value;
  for (size_t i = 0; i < kGenerator.size(); ++i) {
    if (top >> i & 1) check ^= kGenerator[i];
  }
  return check;
}

// The human-readable part enters the checksum as its high bits, a zero, then
// its low bits.
uint32_t hrp_polymod(std::string_view hrp) {
  uint32_t check = 1;
  for (const char c : hrp) check = polymod_step(check, static_cast<uint8_t>(c) >> 5);
  check = polymod_step(check, 0);
  for (const char c : hrp) check = polymod_step(check, static_cast<uint8_t>(c) & 31);
  return check;
}

[[noreturn]] void malformed(const char* reason) {
  throw std::invalid_argument(std::string("Bech32: ") + reason + ".");
}

// The bytes of 5-bit `values`, most significant bit first; what is left at
// the end must be fewer than 5 bits, all zero.
SecureBytes bytes_of_values(std::span<const uint8_t> values) {
  SecureBytes bytes;
  bytes.reserve(values.size() * 5 / 8);
  uint32_t pending = 0;
  int bits = 0;
  for (const uint8_t value : values) {
    // At most 7 bits wait here, so 12 bits hold them and the new value; bits already written fall
    // off the top.
    pending = (pending << 5 | value) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(pending >> bits));
    }
  }
  // 52 values are 260 bits: 32 bytes and 4 spare bits, which must be zero. Five or more spare bits
  // would mean a needless extra value.
  if (bits >= 5 || (pending & ((1u << bits) - 1)) != 0) malformed("padding is not canonical");
  return bytes;
}

}  // namespace

SecureBytes bech32_values(std::span<const uint8_t> bytes) {
  SecureBytes values;
  values.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t pending = 0;
  int bits = 0;
  for (const uint8_t byte : bytes) {
    pending = (pending << 8 | byte) & 0xfff;
    for (bits += 8; bits >= 5; bits -= 5) values.push_back(pending >> (bits - 5) & 31);
  }
  // 32 bytes are 256 bits: 51 values and one bit over, shifted up by 4 to make the 52nd.
  if (bits > 0) values.push_back(pending << (5 - bits) & 31);
  return values;
}

SecureString bech32_encode(std::string_view hrp, std::span<const uint8_t> values) {
  SecureString text(hrp);
  text.push_back('1');
  uint32_t check = hrp_polymod(hrp);
  for (const uint8_t value : values) {
    if (value >= 32) throw std::invalid_argument("A Bech32 value must be below 32.");
    text.push_back(kCharset[value]);
    check = polymod_step(check, value);
  }
  // Six zero values make room for the checksum; flipping the lowest bit then makes a reader's
  // remainder over the full text come out as 1.
  for (int i = 0; i < 6; ++i) check = polymod_step(check, 0);
  check ^= 1;
  for (int i = 0; i < 6; ++i) text.push_back(kCharset[check >> (5 * (5 - i)) & 31]);
  return text;
}

Bech32Text bech32_decode(std::string_view text) {
  const bool has_lower =
      std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool has_upper =
      std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (has_lower && has_upper) malformed("mixed case");
  if (std::any_of(text.begin(), text.end(), [](char c) { return c < 33 || c > 126; })) {
    malformed("a character is not printable ASCII");
  }
  // The data alphabet has no "1", so the last one must be the separator even when the
  // human-readable part contains others.
  const size_t separator = text.rfind('1');
  if (separator == std::string_view::npos || separator == 0 || separator + 7 > text.size()) {
    malformed("the separator 1 is missing or misplaced");
  }
  std::string hrp(text.substr(0, separator));
  std::string lower_hrp = hrp;
  std::transform(lower_hrp.begin(), lower_hrp.end(), lower_hrp.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  // Only the checksum uses the lower-case copy; the caller gets the part as written.
  uint32_t check = hrp_polymod(lower_hrp);
  SecureBytes values;
  values.reserve(text.size() - separator - 1);
  for (const char c : text.substr(separator + 1)) {
    const size_t value =
        kCharset.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (value == std::string_view::npos) malformed("a character is outside the Bech32 alphabet");
    values.push_back(static_cast<uint8_t>(value));
    check = polymod_step(check, static_cast<uint8_t>(value));
  }
  if (check != 1) malformed("the checksum does not match");
  // The separator check ensured at least six values, so this cannot underflow; the checksum must
  // go before the rest is regrouped into bytes.
  values.resize(values.size() - 6);
  return {std::move(hrp), bytes_of_values(values)};
}

}  // namespace jorv
