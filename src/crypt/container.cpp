#include "crypt/container.h"

#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/tessaret.h"
#include "crypt/encoding.h"

namespace jorv {
namespace {

using CryptoPP::byte;

const byte* bytes_of(std::string_view text) { return reinterpret_cast<const byte*>(text.data()); }
byte* bytes_of(char* text) { return reinterpret_cast<byte*>(text); }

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

// Wipes and frees a buffer that is no longer needed. Heap blocks wipe
// themselves when freed; short strings live inside the object and are wiped here.
void discard(SecureString& buffer) {
  if (buffer.capacity() <= SecureString().capacity()) wipe(buffer);
  SecureString().swap(buffer);
}

void seal_gcm(Tessaret& t, ByteView key, std::string_view plaintext) {
  t.crypt_result.assign(plaintext.size() + kTagSize, '\0');
  gcm_seal(key, t.iv, plaintext, t.crypt_result.data());
}

void seal_xchacha(Tessaret& t, ByteView key, std::string_view plaintext) {
  t.crypt_result.assign(plaintext.size() + kTagSize, '\0');
  xchacha_seal(key, t.iv, plaintext, t.crypt_result.data());
}

// AES-GCM with key k makes a whole choice-1 container, which XChaCha20-Poly1305
// with key (k + 1) mod n seals under a fresh 24-byte IV.
void seal_cascade(Tessaret& t, SecureString& plaintext) {
  const ByteView inner_key = pool_key(t, t.key_index), outer_key = next_pool_key(t);
  const std::string iv_text = to_hex_string(t.iv);
  SecureString inner(iv_text.size() + plaintext.size() + kTagSize, '\0');
  std::copy(iv_text.begin(), iv_text.end(), inner.begin());
  gcm_seal(inner_key, t.iv, plaintext, inner.data() + iv_text.size());
  discard(plaintext);
  fill_random_iv(t.iv, kXChaChaIvSize);
  seal_xchacha(t, outer_key, inner);
}

// Reads the IV text of one layer into t.iv and opens the payload after it
// into `out` with `open(iv, sealed, out)`.
template <class Open>
void open_layer(Tessaret& t, size_t iv_size, std::string_view container, SecureString& out,
                Open open) {
  read_iv(container, iv_size, t.iv);
  check_container_length(container, iv_size);
  const std::string_view sealed = container.substr(2 * iv_size);
  out.assign(sealed.size() - kTagSize, '\0');
  open(t.iv, sealed, out.data());
}

void open_gcm(Tessaret& t, ByteView key, std::string_view container, SecureString& out) {
  open_layer(t, kGcmIvSize, container, out,
             [key](ByteView iv, std::string_view sealed, char* plain) {
               gcm_open(key, iv, sealed, plain);
             });
}

void open_xchacha(Tessaret& t, ByteView key, std::string_view container, SecureString& out) {
  open_layer(t, kXChaChaIvSize, container, out,
             [key](ByteView iv, std::string_view sealed, char* plain) {
               xchacha_open(key, iv, sealed, plain);
             });
}

void open_cascade(Tessaret& t, SecureString& container) {
  const ByteView inner_key = pool_key(t, t.key_index), outer_key = next_pool_key(t);
  SecureString inner;
  open_xchacha(t, outer_key, container, inner);
  discard(container);
  open_gcm(t, inner_key, inner, t.crypt_result);
}

}  // namespace

size_t container_iv_size(int32_t choice) {
  return choice == kAesGcm ? kGcmIvSize : kXChaChaIvSize;
}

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

// The filters take ownership of what is attached to them (Crypto++'s pipeline
// convention), so the sinks below are handed over with new.
void gcm_seal(ByteView key, ByteView iv, std::string_view input, char* out) {
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  CryptoPP::StringSource(
      bytes_of(input), input.size(), true,
      new CryptoPP::AuthenticatedEncryptionFilter(
          cipher, new CryptoPP::ArraySink(bytes_of(out), input.size() + kTagSize), false,
          kTagSize));
}

void gcm_open(ByteView key, ByteView iv, std::string_view sealed, char* out) {
  CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kGcmNonceSize);
  CryptoPP::StringSource(
      bytes_of(sealed), sealed.size(), true,
      new CryptoPP::AuthenticatedDecryptionFilter(
          cipher, new CryptoPP::ArraySink(bytes_of(out), sealed.size() - kTagSize),
          CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kTagSize));
}

void xchacha_seal(ByteView key, ByteView iv, std::string_view input, char* out,
                  std::string_view aad) {
  CryptoPP::XChaCha20Poly1305::Encryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kXChaChaIvSize);
  cipher.EncryptAndAuthenticate(bytes_of(out), bytes_of(out + input.size()), kTagSize, iv.data(),
                                static_cast<int>(kXChaChaIvSize), bytes_of(aad), aad.size(),
                                bytes_of(input), input.size());
}

void xchacha_open(ByteView key, ByteView iv, std::string_view sealed, char* out,
                  std::string_view aad) {
  CryptoPP::XChaCha20Poly1305::Decryption cipher;
  cipher.SetKeyWithIV(key.data(), key.size(), iv.data(), kXChaChaIvSize);
  const size_t length = sealed.size() - kTagSize;
  if (!cipher.DecryptAndVerify(bytes_of(out), bytes_of(sealed) + length, kTagSize, iv.data(),
                               static_cast<int>(kXChaChaIvSize), bytes_of(aad), aad.size(),
                               bytes_of(sealed), length)) {
    // The same report as AES-GCM's filter gives for a tag that does not verify.
    throw CryptoPP::HashVerificationFilter::HashVerificationFailed();
  }
}

void Tessaret::encrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  SecureString plaintext = gather_crypt_input(input_name.value_or(input_path), false);
  const auto start = std::chrono::steady_clock::now();
  fill_random_iv(iv, crypto_choice == kXChaCha ? kXChaChaIvSize : kGcmIvSize);
  switch (crypto_choice) {
    case kAesGcm: seal_gcm(*this, pool_key(*this, key_index), plaintext); break;
    case kXChaCha: seal_xchacha(*this, pool_key(*this, key_index), plaintext); break;
    case kCascade: seal_cascade(*this, plaintext); break;
    default: break;  // no cipher: an IV text and an empty payload
  }
  encrypt_time = std::chrono::steady_clock::now() - start;
  discard(plaintext);
  distribute_crypt_output(crypt_result, output_name.value_or(output_path), true);
}

void Tessaret::decrypt_file_or_stream(std::optional<std::string_view> input_name,
                                      std::optional<std::string_view> output_name) {
  SecureString container = gather_crypt_input(input_name.value_or(input_path), true);
  const auto start = std::chrono::steady_clock::now();
  switch (crypto_choice) {
    case kAesGcm: open_gcm(*this, pool_key(*this, key_index), container, crypt_result); break;
    case kXChaCha: open_xchacha(*this, pool_key(*this, key_index), container, crypt_result); break;
    case kCascade: open_cascade(*this, container); break;
    default: break;  // no cipher: an empty result
  }
  decrypt_time = std::chrono::steady_clock::now() - start;
  distribute_crypt_output(crypt_result, output_name.value_or(output_path), false);
}

}  // namespace jorv
