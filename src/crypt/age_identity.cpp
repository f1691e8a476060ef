// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_identity.h"

#include <cryptopp/hkdf.h>
#include <cryptopp/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "crypt/bech32.h"

namespace jorv {
namespace {

// age writes an identity's human-readable part in upper case, and the whole
// identity with it; the checksum is that of the lower-case text.
constexpr std::string_view kIdentityHrp = "age-secret-key-";
constexpr std::string_view kRecipientHrp = "age";

SecureString upper_case(SecureString text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return text;
}

}  // namespace

SecureBytes age_identity_secret(std::span<const uint8_t> key) {
  SecureBytes secret(kAgeSecretBytes);
  CryptoPP::HKDF<CryptoPP::SHA256>().DeriveKey(
      secret.data(), secret.size(), key.data(), key.size(), nullptr, 0,
      reinterpret_cast<const CryptoPP::byte*>(kAgeIdentityInfo.data()), kAgeIdentityInfo.size());
  return secret;
}

// sodium_init picks the fastest X25519 code this processor runs.
AgeIdentity age_identity_of_secret(std::span<const uint8_t, kAgeSecretBytes> secret) {
  static_assert(kAgeSecretBytes == crypto_scalarmult_SCALARBYTES);
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  uint8_t public_key[crypto_scalarmult_BYTES];
  if (crypto_scalarmult_base(public_key, secret.data()) != 0) {
    throw std::runtime_error("X25519 gave no public key for the age identity.");
  }
  const SecureString recipient = bech32_encode(kRecipientHrp, bech32_values(public_key));
  return {upper_case(bech32_encode(kIdentityHrp, bech32_values(secret))),
          std::string(recipient.begin(), recipient.end())};
}

AgeIdentity age_identity(std::span<const uint8_t> key) {
  const SecureBytes secret = age_identity_secret(key);
  return age_identity_of_secret(
      std::span<const uint8_t, kAgeSecretBytes>(secret.data(), kAgeSecretBytes));
}

}  // namespace jorv
