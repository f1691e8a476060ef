#include "crypt/container.h"

#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "app/tessaret.h"
#include "crypt/encoding.h"
#include "crypt/streamed_output.h"

namespace jorv {
namespace {

using CryptoPP::byte;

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
  cipher.Resynchronize(iv.data(), static_cast<int>(iv.size()));
  cipher.SpecifyDataLengths(aad.size(), input.size());
  cipher.Update(bytes_of(aad), aad.size());
  for (size_t done = 0; done < input.size();) {
    const size_t piece = std::min(kSealPiece, input.size() - done);
    cipher.ProcessData(bytes_of(out + done), bytes_of(input) + done, piece);
    done += piece;
    if (progress) progress(done);
  }
  cipher.TruncatedFinal(bytes_of(out + input.size()), kTagSize);
  if (progress) progress(input.size() + kTagSize);
}

// Keys of the pool are key_bits / 8 bytes long; key i starts at byte i * L.
// Checks the selected index against pool_size and the pool's bytes before any
// cipher is keyed.
ByteView pool_key(const Tessaret& t, int64_t index) {
  const auto length = static_cast<size_t>(std::max(t.key_bits, 0) / 8);
  if (t.key_pool.empty() || length == 0 || t.pool_size < 1) {
    throw std::invalid_argument("No key available for the crypt operation.");
  }
  if (t.key_index < 0 || t.key_index >= t.pool_size ||
      static_cast<uint64_t>(index) >= t.key_pool.size() / length) {
    throw std::invalid_argument("Key index outside the key pool.");
  }
  return ByteView(t.key_pool).subspan(static_cast<size_t>(index) * length, length);
}

// The outer key of the cascade, (k + 1) mod n.
ByteView next_pool_key(const Tessaret& t) {
  pool_key(t, t.key_index);
  return pool_key(t, (t.key_index + 1) % t.pool_size);
}

// Seals buffer[offset, end) in place with `seal(input, out)` and appends the
// tag. Buffers read from files have room for the tags already.
template <class Seal>
void seal_in_place(SecureString& buffer, size_t offset, Seal seal) {
  const size_t length = buffer.size() - offset;
  buffer.resize(buffer.size() + kTagSize);
  char* data = buffer.data() + offset;
  seal(std::string_view(data, length), data);
}

void seal_gcm(Tessaret& t, ByteView key, size_t offset, const SealProgress& progress) {
  seal_in_place(t.crypt_result, offset,
                [&](std::string_view in, char* out) { gcm_seal(key, t.iv, in, out, progress); });
}

void seal_xchacha(Tessaret& t, ByteView key, const SealProgress& progress) {
  seal_in_place(t.crypt_result, 0, [&](std::string_view in, char* out) {
    xchacha_seal(key, t.iv, in, out, {}, progress);
  });
}

// AES-GCM with key k turns the plaintext into a whole choice-1 container,
// which XChaCha20-Poly1305 with key (k + 1) mod n seals under a fresh IV.
// `progress` follows the outer pass.
void seal_cascade(Tessaret& t, const SealProgress& progress) {
  const ByteView inner_key = pool_key(t, t.key_index), outer_key = next_pool_key(t);
  const std::string iv_text = to_hex_string(t.iv);
  t.crypt_result.insert(0, iv_text);
  seal_gcm(t, inner_key, iv_text.size(), {});
  fill_random_iv(t.iv, kXChaChaIvSize);
  seal_xchacha(t, outer_key, progress);
}

// Opens a container in place: reads its IV text into t.iv, opens the payload
// after it with `open(iv, sealed, out)` and returns where the plaintext lies.
template <class Open>
std::span<char> open_layer(Tessaret& t, size_t iv_size, std::span<char> container, Open open) {
  const std::string_view text(container.data(), container.size());
  read_iv(text, iv_size, t.iv);
  check_container_length(text, iv_size);
  const std::span<char> sealed = container.subspan(2 * iv_size);
  open(t.iv, std::string_view(sealed.data(), sealed.size()), sealed.data());
  return sealed.first(sealed.size() - kTagSize);
}

std::span<char> open_gcm(Tessaret& t, ByteView key, std::span<char> container) {
  return open_layer(t, kGcmIvSize, container,
                    [key](ByteView iv, std::string_view sealed, char* plain) {
                      gcm_open(key, iv, sealed, plain);
                    });
}

std::span<char> open_xchacha(Tessaret& t, ByteView key, std::span<char> container) {
  return open_layer(t, kXChaChaIvSize, container,
                    [key](ByteView iv, std::string_view sealed, char* plain) {
                      xchacha_open(key, iv, sealed, plain);
                    });
}

std::span<char> open_cascade(Tessaret& t, std::span<char> container) {
  const ByteView inner_key = pool_key(t, t.key_index), outer_key = next_pool_key(t);
  return open_gcm(t, inner_key, open_xchacha(t, outer_key, container));
}

}  // namespace

size_t container_iv_size(int32_t choice) { return choice == kAesGcm ? kGcmIvSize : kXChaChaIvSize; }

void fill_random_iv(std::vector<uint8_t>& iv, size_t size) {
  iv.assign(size, 0);
  CryptoPP::OS_GenerateRandomBlock(false, iv.data(), iv.size());
}

void read_iv(std::string_view container, size_t size, std::vector<uint8_t>& iv) {
  iv.clear();
  from_hex_string(container.substr(0, 2 * size), iv);
  if (iv.size() < size) throw std::invalid_argument("No IV supplied or derivable.");
}

void check_container_length(std::string_view container, size_t iv_size) {
  if (container.size() < 2 * iv_size + kTagSize) {
    throw std::invalid_argument("Encrypted data too short.");
  }
}

void gcm_seal(ByteView key, ByteView iv, std::string_view input, char* out,
              const SealProgress& progress) {
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  seal_in_pieces(cipher, iv.first(kGcmNonceSize), {}, input, out, progress);
}

void gcm_open(ByteView key, ByteView iv, std::string_view sealed, char* out) {
  CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  const size_t length = sealed.size() - kTagSize;
  if (!cipher.DecryptAndVerify(bytes_of(out), bytes_of(sealed) + length, kTagSize, iv.data(),
                               static_cast<int>(kGcmNonceSize), nullptr, 0, bytes_of(sealed),
                               length)) {
    throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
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
    throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
  }
}

// Both operations work in place: crypt_result holds the input and turns into
// the payload, or into a buffer that holds the plaintext. A file result of an
// encryption is written while it is sealed.
void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  crypt_result = gather_crypt_input(input_name.value_or(input_path), false);
  const auto start = std::chrono::steady_clock::now();
  fill_random_iv(iv, crypto_choice == kXChaCha ? kXChaChaIvSize : kGcmIvSize);
  const bool sealing =
      crypto_choice == kAesGcm || crypto_choice == kXChaCha || crypto_choice == kCascade;
  std::optional<StreamedOutput> streamed;
  if (sealing && crypt_output_is_file()) {
    streamed.emplace(iv, crypt_result, output_name.value_or(output_path));
  }
  const SealProgress progress = streamed ? streamed->progress() : SealProgress();
  switch (crypto_choice) {
    case kAesGcm: seal_gcm(*this, pool_key(*this, key_index), 0, progress); break;
    case kXChaCha: seal_xchacha(*this, pool_key(*this, key_index), progress); break;
    case kCascade: seal_cascade(*this, progress); break;
    default: wipe(crypt_result);  // no cipher: an IV text and an empty payload
  }
  encrypt_time = std::chrono::steady_clock::now() - start;
  if (streamed) {
    streamed->commit();
    release_crypt_result();
  } else {
    distribute_crypt_output(crypt_result, output_name.value_or(output_path), true);
  }
}

void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  crypt_result = gather_crypt_input(input_name.value_or(input_path), true);
  const auto start = std::chrono::steady_clock::now();
  std::span<char> plaintext;  // no cipher: an empty result
  switch (crypto_choice) {
    case kAesGcm: plaintext = open_gcm(*this, pool_key(*this, key_index), crypt_result); break;
    case kXChaCha: plaintext = open_xchacha(*this, pool_key(*this, key_index), crypt_result); break;
    case kCascade: plaintext = open_cascade(*this, crypt_result); break;
    default: break;
  }
  decrypt_time = std::chrono::steady_clock::now() - start;
  distribute_crypt_output(std::string_view(plaintext.data(), plaintext.size()),
                          output_name.value_or(output_path), false);
}

}  // namespace jorv
