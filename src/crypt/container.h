// SPDX-License-Identifier: Apache-2.0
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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/bulk_buffer.h"

namespace jorv {

class LayerOpener;
class LayerThread;

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kGcmIvSize = 16;  // the IV field; the cipher reads 12 bytes
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kXChaChaIvSize = 24;

using ByteView = std::span<const uint8_t>;

// The crypto choices of the command line, numbered as settings have always
// numbered them.
enum class CryptoChoice : int32_t { aes_gcm = 1, xchacha = 2, cascade = 3 };

// The ciphers of a pass. chacha20_poly1305 is RFC 8439's, under a 12-byte
// nonce: the age payload's chunks; the containers use the other two.
enum class Cipher { aes_gcm, xchacha, chacha20_poly1305 };

// The crypto choices: the word of -crypto, the choice kept in the settings,
// the outer cipher and its IV field, and whether an AES-GCM container lies
// inside (the cascade). Both directions and the option read this table alone.
struct CipherChoice {
  std::string_view word;
  CryptoChoice choice;
  Cipher outer;
  size_t iv_size;  // bytes of the outer IV field; its text is twice as long
  bool cascade;
  std::string_view name;  // as reports name it
};
inline constexpr CipherChoice kCipherChoices[] = {
    {"a", CryptoChoice::aes_gcm, Cipher::aes_gcm, kGcmIvSize, false, "AES-GCM"},
    {"x", CryptoChoice::xchacha, Cipher::xchacha, kXChaChaIvSize, false, "XChaCha20-Poly1305"},
    {"ax", CryptoChoice::cascade, Cipher::xchacha, kXChaChaIvSize, true,
     "AES-GCM inside XChaCha20-Poly1305 (the cascade)"},
};

// The choice that `word` names exactly, or nullptr.
const CipherChoice* find_cipher_choice(std::string_view word);
// The table's entry of `choice`. Throws std::invalid_argument naming the
// valid words for a value outside the enumeration.
const CipherChoice& cipher_choice(CryptoChoice choice);

// Fills `iv` with `size` bytes from the operating system's random generator.
void fill_random_iv(std::vector<uint8_t>& iv, size_t size);

// Reads the IV field of `size` bytes from the hexadecimal text at the head of
// `container` into `iv` (upper case allowed). Throws std::invalid_argument
// "No IV supplied or derivable." if the text yields fewer than `size` bytes.
void read_iv(std::string_view container, size_t size, std::vector<uint8_t>& iv);

// One cipher over one message, a piece at a time. The pieces may be of any
// size; sealing them one after another gives the bytes that a one-call pass
// gives for the whole message. Both ciphers run on OpenSSL (HChaCha20 on
// libsodium), several times faster than Crypto++'s (which the tests keep as
// the reference).
class CipherPass {
 public:
  // Keys the cipher. Throws std::invalid_argument (Fault::key_length) for a key
  // the cipher does not take. The IV comes with start(). Without `tags` only the
  // cipher's keystream runs (AES-CTR, ChaCha20), for bytes whose tags have
  // already been verified: the same output, no tag. ChaCha20-Poly1305 always
  // runs with tags (std::logic_error without).
  CipherPass(Cipher cipher, bool sealing, ByteView key, bool tags = true);
  ~CipherPass();
  CipherPass(CipherPass&&) noexcept;

  // Begins a message under `iv` (the IV field; AES-GCM reads 12 bytes of it,
  // ChaCha20-Poly1305 takes 12) with associated data `aad` (none in
  // containers).
  void start(ByteView iv, std::string_view aad = {});
  // Turns n bytes of `in` into n bytes at `out`, which may be `in`. Throws
  // std::length_error past what one message may hold (64 GiB for AES-GCM,
  // 256 GiB for both ChaCha20s).
  void process(const char* in, size_t n, char* out);
  // Writes the 16-byte tag of the message sealed so far, ending it.
  void seal_tag(char* tag);
  // True if `tag` (16 bytes) is the tag of the message opened so far; ends it.
  bool verify_tag(const char* tag);

 private:
  struct EvpState;
  struct XChaChaKey;

  bool tags_;
  std::unique_ptr<XChaChaKey> xchacha_;  // XChaCha20's key, for each message's subkey
  std::unique_ptr<EvpState> state_;
};

// Writes a container piece by piece: the IV text, then the payload as the
// plaintext comes. IVs come fresh from the system's random generator.
class ContainerSealer {
 public:
  // The most that update() and finish() together add to the plaintext: the
  // outer IV text, the inner IV text and two tags.
  static constexpr size_t kOverhead = 2 * kXChaChaIvSize + 2 * kGcmIvSize + 2 * kTagSize;

  // Keys the passes of `choice`: `key` for a single layer and the cascade's
  // inner one, `outer_key` for the cascade's outer layer. Throws
  // std::invalid_argument (Fault::key_length) before anything is sealed.
  ContainerSealer(const CipherChoice& choice, ByteView key, ByteView outer_key);
  ~ContainerSealer();

  // The outer IV field, whose text leads the container.
  const std::vector<uint8_t>& iv() const { return outer_iv_; }
  // Length of the IV text at the head of the container.
  size_t head_size() const { return 2 * outer_iv_.size(); }

  // Seals the next `plain` bytes into `out`, which has room for plain.size()
  // + kOverhead bytes, and returns how many bytes it wrote.
  size_t update(std::string_view plain, char* out);
  // Writes what follows the last plaintext byte (the tags) to `out`, with
  // room for kOverhead bytes, and returns how many bytes it wrote.
  size_t finish(char* out);

 private:
  size_t start(char* out);

  std::vector<uint8_t> outer_iv_, inner_iv_;
  std::optional<CipherPass> inner_;  // keyed first, as the inner layer seals first
  CipherPass outer_;
  std::unique_ptr<LayerThread> outer_thread_;  // the cascade's outer layer runs there
  bool started_ = false;
};

// Reads a container piece by piece and gives its plaintext as it comes. The
// plaintext is not authenticated until finish() returns: callers keep it
// from any place the user sees until then.
class ContainerOpener {
 public:
  // Keys the passes as ContainerSealer does. Throws std::invalid_argument
  // (Fault::key_length) before reading anything. Without `tags`, for a container read a second
  // time whose tags the first reading verified, the tags are not computed
  // again: finish() checks only the IV texts and lengths.
  ContainerOpener(const CipherChoice& choice, ByteView key, ByteView outer_key, bool tags = true);
  ~ContainerOpener();

  // Takes the next bytes of the raw container and writes the plaintext they
  // free to `out`, which has room for in.size() bytes; returns that count.
  // Throws nothing for bad content: finish() reports it.
  size_t update(std::string_view in, char* out);
  // Checks what the container held, outer layer first. Throws
  // std::invalid_argument "No IV supplied or derivable." for a bad or missing
  // IV text (Fault::no_iv), "Encrypted data too short." for a payload
  // without a tag, and std::runtime_error (Fault::tag_mismatch) for a tag
  // that does not verify.
  void finish();
  // Checks the outer layer alone, as finish() does first: for the cascade,
  // a whole XChaCha20-Poly1305 container under the outer key. finish() then
  // checks the inner layer only.
  void finish_outer();

 private:
  std::unique_ptr<LayerOpener> outer_, inner_;
  bool outer_checked_ = false;
  BulkBuffer middle_{0};                       // the cascade's inner container, a piece at a time
  std::unique_ptr<LayerThread> inner_thread_;  // the cascade's inner layer runs there
  size_t inner_produced_ = 0;                  // plaintext bytes of the current update()
};

}  // namespace jorv
