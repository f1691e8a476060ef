// SPDX-License-Identifier: Apache-2.0
// The keys of age files: X25519 recipients ("age1...") and identities
// ("AGE-SECRET-KEY-1...") read from their texts, the file key wrapped in and
// unwrapped from an X25519 stanza, and the keys derived from a file key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/age_header.h"
#include "crypt/secure.h"

namespace jorv {

inline constexpr size_t kAgeFileKeyBytes = 16;
inline constexpr size_t kAgeX25519Bytes = 32;

// An X25519 recipient: its public key and the text it was read from.
struct AgeRecipient {
  std::array<uint8_t, kAgeX25519Bytes> key{};
  std::string text;
};

// An X25519 identity: its secret, its recipient's text, and the caller's
// name for where it came from (kept for messages).
struct AgeSecretKey {
  SecureBytes secret;
  std::array<uint8_t, kAgeX25519Bytes> public_key{};
  std::string recipient;
  std::string source;
};

// Reads a recipient: lower-case Bech32 with the part "age" and 32 bytes.
// Throws std::invalid_argument naming `text` and the reason.
AgeRecipient parse_age_recipient(std::string_view text);

// Reads an identity: upper-case Bech32 with the part "AGE-SECRET-KEY-" and
// 32 bytes. Throws std::invalid_argument naming `source` and the reason,
// never the text itself.
AgeSecretKey parse_age_identity(std::string_view text, std::string source);

// The identities of an age identity file's text: one "AGE-SECRET-KEY-1..."
// a line, with blank lines and lines that start with "#" between them (CR LF
// line ends too). Each is named `source`. Throws std::invalid_argument
// naming `source` and the line, never its text, for any other line or for a
// file with no identity.
std::vector<AgeSecretKey> parse_age_identity_file(std::string_view text, const std::string& source);

// `n` bytes from the system's random source (getrandom): file keys,
// ephemeral secrets and payload nonces. Throws std::runtime_error if
// libsodium cannot start.
SecureBytes age_random(size_t n);

// HKDF-SHA-256 (RFC 5869) of `ikm` with `salt` and `info`: 32 bytes.
SecureBytes age_hkdf(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                     std::string_view info);

// The MAC of a header whose text up to "---" is `mac_input`: HMAC-SHA-256
// keyed by HKDF(no salt, file key, "header").
std::array<uint8_t, 32> age_header_mac(std::span<const uint8_t> file_key,
                                       std::string_view mac_input);

// An X25519 stanza that wraps `file_key` for `recipient`, with a fresh
// ephemeral secret.
AgeStanza wrap_age_file_key(const AgeRecipient& recipient, std::span<const uint8_t> file_key);

// The file key that `stanza` wraps for `identity`; nullopt if the stanza is
// not an X25519 one or was made for another recipient. Throws
// AgeError(AgeFault::header) for an X25519 stanza the format does not allow:
// other than one argument of 32 bytes, a body other than 32 bytes, or an
// ephemeral share that gives the all-zero shared secret.
std::optional<SecureBytes> unwrap_age_file_key(const AgeSecretKey& identity,
                                               const AgeStanza& stanza);

}  // namespace jorv
