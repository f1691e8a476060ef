// SPDX-License-Identifier: Apache-2.0
// Bech32 text (BIP 173), as age writes its recipients and identities: a
// human-readable part, the separator "1", the data in 5-bit characters and a
// six-character checksum. Written for age's identities, read for the
// recipients and identities users give.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypt/secure.h"

namespace jorv {

// The 5-bit values of `bytes`, most significant bit first, the last value
// padded with zero bits: 32 bytes give 52 values.
SecureBytes bech32_values(std::span<const uint8_t> bytes);

// "<hrp>1<data><checksum>" of the 5-bit `values` (each below 32), all in
// lower case; `hrp` is lower-case printable ASCII. The checksum is that of
// the lower-case text, so the upper-case form is this text upper-cased. No
// length limit is applied. Throws std::invalid_argument for a value of 32 or
// more.
SecureString bech32_encode(std::string_view hrp, std::span<const uint8_t> values);

// A Bech32 text read back: its human-readable part as written (either case),
// and the bytes its 5-bit values stand for.
struct Bech32Text {
  std::string hrp;
  SecureBytes bytes;
};

// Reads `text`: all lower or all upper case, printable ASCII, the last "1"
// after a non-empty human-readable part and before at least six characters,
// a valid checksum (that of the lower-case text), and at most four zero bits
// of padding after the last whole byte. No length limit. Throws
// std::invalid_argument with the reason only: `text` may be a secret.
Bech32Text bech32_decode(std::string_view text);

}  // namespace jorv
