// SPDX-License-Identifier: Apache-2.0
// The reference ciphers: AES-GCM and XChaCha20-Poly1305 through Crypto++'s
// one-call passes, an implementation independent of the program's own
// (OpenSSL and libsodium), against which its containers are checked.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "crypt/container.h"

namespace jorv {

// Told by a sealing pass that out[0, n) holds its final bytes (ciphertext,
// then the tag); n grows with each call and ends at the input size + 16.
using SealProgress = std::function<void(size_t n)>;

// Checks that `container` holds an IV text of `iv_size` bytes and a tag.
// Throws std::invalid_argument "Encrypted data too short." otherwise.
void check_container_length(std::string_view container, size_t iv_size);

// AES-GCM over `input` with `key` (16, 24 or 32 bytes) and the first 12 bytes
// of `iv`, no associated data: writes the ciphertext and the tag to `out`,
// which holds input.size() + 16 bytes and may be input.data() (in place),
// piece by piece, telling `progress` after each. Throws
// CryptoPP::InvalidKeyLength before writing anything.
void gcm_seal(ByteView key, ByteView iv, std::string_view input, char* out,
              const SealProgress& progress = {});
// Opens `sealed` (ciphertext then tag, at least 16 bytes) into `out`, which
// holds sealed.size() - 16 bytes and may be sealed.data(). Throws
// CryptoPP::InvalidKeyLength, or std::runtime_error (Fault::tag_mismatch,
// "HashVerificationFilter: message hash or MAC not valid") for a tag that
// does not verify; `out` then holds no plaintext to use.
void gcm_open(ByteView key, ByteView iv, std::string_view sealed, char* out);

// XChaCha20-Poly1305 over `input` with a 32-byte `key`, the 24-byte `iv` and
// associated data `aad` (none in containers): writes ciphertext and tag to
// `out` as gcm_seal does. Throws CryptoPP::InvalidKeyLength before writing
// anything.
void xchacha_seal(ByteView key, ByteView iv, std::string_view input, char* out,
                  std::string_view aad = {}, const SealProgress& progress = {});
// Opens `sealed` (at least 16 bytes) into `out` (sealed.size() - 16 bytes,
// may be sealed.data()). Throws like gcm_open, with the same failure.
void xchacha_open(ByteView key, ByteView iv, std::string_view sealed, char* out,
                  std::string_view aad = {});

}  // namespace jorv
