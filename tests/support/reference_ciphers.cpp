// SPDX-License-Identifier: Apache-2.0

#include "support/reference_ciphers.h"

#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/gcm.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/fault.h"

namespace jorv {
namespace {

using CryptoPP::byte;

// Seals and opens AES-GCM and XChaCha20-Poly1305 messages through Crypto++. Each seal function
// keys a cipher object and hands it to one shared loop, which writes the ciphertext and then the
// tag; each open function splits the tag off the end and has Crypto++ decrypt and verify in one
// call. No state is kept between calls.
const byte* bytes_of(std::string_view text) { return reinterpret_cast<const byte*>(text.data()); }
byte* bytes_of(char* text) { return reinterpret_cast<byte*>(text); }

// Sealing passes work in pieces of this size, so that what is sealed can be
// written out while the next piece is sealed.
constexpr size_t kSealPiece = size_t{4} << 20;

// What EncryptAndAuthenticate does in one call, done a piece at a time: the
// same bytes, with `progress` told as each piece is final.
void seal_in_pieces(CryptoPP::AuthenticatedSymmetricCipher& cipher, ByteView iv,
                    std::string_view aad, std::string_view input, char* out,
                    const SealProgress& progress) {
  // Crypto++ takes a message in a fixed order: nonce, associated data, text, tag. Associated data
  // given after the first ProcessData would be refused.
  cipher.Resynchronize(iv.data(), static_cast<int>(iv.size()));
  cipher.SpecifyDataLengths(aad.size(), input.size());
  cipher.Update(bytes_of(aad), aad.size());
  // For 10 MiB of input the pieces are 4, 4 and 2 MiB. Empty input skips the loop, so just the tag
  // is written and `progress` is called once.
  for (size_t done = 0; done < input.size();) {
    const size_t piece = std::min(kSealPiece, input.size() - done);
    cipher.ProcessData(bytes_of(out + done), bytes_of(input) + done, piece);
    done += piece;
    if (progress) progress(done);
  }
  cipher.TruncatedFinal(bytes_of(out + input.size()), kTagSize);
  if (progress) progress(input.size() + kTagSize);
}

}  // namespace

void check_container_length(std::string_view container, size_t iv_size) {
  // With `iv_size` 24 the least length is 48 + 16 = 64: two characters for each IV byte, then the
  // tag. Exactly 64 passes and means an empty ciphertext.
  if (container.size() < 2 * iv_size + kTagSize) {
    throw std::invalid_argument("Encrypted data too short.");
  }
}

void gcm_seal(ByteView key, ByteView iv, std::string_view input, char* out,
              const SealProgress& progress) {
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  // Cuts a longer IV to the nonce given to SetKeyWithIV, because seal_in_pieces sets the nonce
  // again from the whole view it receives.
  seal_in_pieces(cipher, iv.first(kGcmNonceSize), {}, input, out, progress);
}

void gcm_open(ByteView key, ByteView iv, std::string_view sealed, char* out) {
  CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  // The subtraction is unsigned, so `sealed` must hold at least a tag; with nothing but a tag, the
  // text is empty.
  const size_t length = sealed.size() - kTagSize;
  if (!cipher.DecryptAndVerify(bytes_of(out), bytes_of(sealed) + length, kTagSize, iv.data(),
                               static_cast<int>(kGcmNonceSize), nullptr, 0, bytes_of(sealed),
                               length)) {
    // Decryption has already written to `out` when the tag is compared, so the caller must discard
    // those bytes.
    raise<std::runtime_error>(Fault::tag_mismatch);
  }
}

void xchacha_seal(ByteView key, ByteView iv, std::string_view input, char* out,
                  std::string_view aad, const SealProgress& progress) {
  CryptoPP::XChaCha20Poly1305::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kXChaChaIvSize);
  seal_in_pieces(cipher, iv.first(kXChaChaIvSize), aad, input, out, progress);
}

void xchacha_open(ByteView key, ByteView iv, std::string_view sealed, char* out,
                  std::string_view aad) {
  CryptoPP::XChaCha20Poly1305::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kXChaChaIvSize);
  const size_t length = sealed.size() - kTagSize;
  if (!cipher.DecryptAndVerify(bytes_of(out), bytes_of(sealed) + length, kTagSize, iv.data(),
                               static_cast<int>(kXChaChaIvSize), bytes_of(aad), aad.size(),
                               bytes_of(sealed), length)) {
    raise<std::runtime_error>(Fault::tag_mismatch);
  }
}

}  // namespace jorv
