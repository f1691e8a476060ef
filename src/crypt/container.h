// The cipher passes and the encrypted container. A container is the IV text
// (lower-case hexadecimal of the outer IV field) followed by the outer
// cipher's ciphertext and its 16-byte tag:
//   AES-GCM (choice 1)             32 hex characters, ciphertext, tag
//   XChaCha20-Poly1305 (choice 2)  48 hex characters, ciphertext, tag
//   both (choice 3)                48 hex characters, then XChaCha20-Poly1305
//                                  over a whole choice-1 container as plaintext
// Only the first 12 bytes of AES-GCM's 16-byte IV field reach the cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace jorv {

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kGcmIvSize = 16;  // the IV field; the cipher reads 12 bytes
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kXChaChaIvSize = 24;

using ByteView = std::span<const uint8_t>;

// Told by a sealing pass that out[0, n) holds its final bytes (ciphertext,
// then the tag); n grows with each call and ends at the input size + 16.
using SealProgress = std::function<void(size_t n)>;

// Crypto choices of the command line.
enum CryptoChoice : int32_t { kAesGcm = 1, kXChaCha = 2, kCascade = 3 };

// Size of the outer IV field that a container of `choice` starts with when
// decrypting: 16 bytes for AES-GCM, 24 for every other choice.
size_t container_iv_size(int32_t choice);

// Fills `iv` with `size` bytes from the operating system's random generator.
void fill_random_iv(std::vector<uint8_t>& iv, size_t size);

// Reads the IV field of `size` bytes from the hexadecimal text at the head of
// `container` into `iv` (upper case allowed). Throws std::invalid_argument
// "No IV supplied or derivable." if the text yields fewer than `size` bytes.
void read_iv(std::string_view container, size_t size, std::vector<uint8_t>& iv);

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
// CryptoPP::InvalidKeyLength, or CryptoPP::HashVerificationFilter::
// HashVerificationFailed ("HashVerificationFilter: message hash or MAC not
// valid") for a tag that does not verify; `out` then holds no plaintext to use.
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
