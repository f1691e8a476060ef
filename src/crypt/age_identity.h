// SPDX-License-Identifier: Apache-2.0
// The age identity (age-encryption.org/v1, X25519) that stands for a key, so
// that others can encrypt for the holder of the images and the PIN with age
// and its recipient alone. The derivation is part of the keys' contract: an
// identity that changes loses every file encrypted to its recipient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypt/secure.h"

namespace jorv {

// HKDF's info text: it keeps the identity's bytes apart from any other use
// of the same key.
inline constexpr std::string_view kAgeIdentityInfo = "tessaret age identity";
inline constexpr size_t kAgeSecretBytes = 32;

// An identity as age writes it, and its recipient.
struct AgeIdentity {
  SecureString identity;  // "AGE-SECRET-KEY-1...", upper case
  std::string recipient;  // "age1...", the X25519 public key
};

// The identity's 32 secret bytes: HKDF-SHA-256 (RFC 5869) of `key` with no
// salt, the info kAgeIdentityInfo and 32 bytes of output.
SecureBytes age_identity_secret(std::span<const uint8_t> key);

// The identity and recipient texts of the X25519 secret `secret`. Throws
// std::runtime_error if libsodium cannot start.
AgeIdentity age_identity_of_secret(std::span<const uint8_t, kAgeSecretBytes> secret);

// The age identity that stands for `key`: the two steps above.
AgeIdentity age_identity(std::span<const uint8_t> key);

}  // namespace jorv
