// SPDX-License-Identifier: Apache-2.0

#include "crypt/age_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypt/age_fault.h"
#include "crypt/age_identity.h"
#include "crypt/bech32.h"

namespace jorv {
namespace {

// Turns key texts into X25519 keys and moves a file key in and out of header stanzas. Wrapping
// makes an ephemeral key pair, computes the shared secret with the recipient, derives a wrap key
// from it and seals the file key; unwrapping derives the same wrap key from the stanza's share and
// the identity's secret. Both sides must therefore give HKDF the same salt and info. The header's
// MAC key comes from the file key through the same age_hkdf. libsodium has to be started before
// its first use on each path.
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
constexpr std::string_view kX25519Type = "X25519";
// Stanza bodies and file keys are sealed with the all-zero nonce: each wrap
// key is used once.
constexpr std::array<uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> kZeroNonce{};
// 16 bytes of file key and a 16-byte Poly1305 tag make 32, the one body size unwrap_age_file_key
// accepts.
constexpr size_t kWrappedBytes = kAgeFileKeyBytes + crypto_aead_chacha20poly1305_IETF_ABYTES;

void start_sodium() {
  // Repeated calls are fine: sodium_init returns 1 once the library has started, so only a
  // negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

[[noreturn]] void bad_stanza(const std::string& reason) {
  throw AgeError(AgeFault::header, "The age header has a malformed X25519 stanza: " + reason + ".");
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// HKDF's wrap key of a stanza: salt = ephemeral share || recipient.
SecureBytes wrap_key(std::span<const uint8_t> shared, std::span<const uint8_t> share,
                     std::span<const uint8_t> recipient) {
  // Both parts must be 32 bytes, as the copies do not check their lengths against the 64 bytes
  // here.
  std::array<uint8_t, 2 * kAgeX25519Bytes> salt{};
  std::copy(share.begin(), share.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + kAgeX25519Bytes);
  return age_hkdf(salt, shared, kX25519Info);
}

}  // namespace

AgeRecipient parse_age_recipient(std::string_view text) {
  AgeRecipient recipient;
  recipient.text = std::string(text);
  try {
    const Bech32Text bech32 = bech32_decode(text);
    if (bech32.hrp != "age") throw std::invalid_argument("it does not start with \"age1\"");
    if (bech32.bytes.size() != kAgeX25519Bytes) throw std::invalid_argument("it is not 32 bytes");
    std::copy(bech32.bytes.begin(), bech32.bytes.end(), recipient.key.begin());
  } catch (const std::invalid_argument& e) {
    // The reasons thrown inside the try block come back out with the recipient's text in front;
    // that text is public, so it may be quoted.
    throw std::invalid_argument("\"" + recipient.text +
                                "\" is not an age X25519 recipient: " + e.what());
  }
  return recipient;
}

AgeSecretKey parse_age_identity(std::string_view text, std::string source) {
  AgeSecretKey identity;
  try {
    Bech32Text bech32 = bech32_decode(text);
    if (bech32.hrp != "AGE-SECRET-KEY-") {
      throw std::invalid_argument("it does not start with \"AGE-SECRET-KEY-1\" in upper case");
    }
    if (bech32.bytes.size() != kAgeX25519Bytes) throw std::invalid_argument("it is not 32 bytes");
    identity.secret = std::move(bech32.bytes);
  } catch (const std::invalid_argument& e) {
    // Only the source is named, because the text is itself the secret.
    throw std::invalid_argument("The age identity in " + source +
                                " is not an X25519 identity: " + e.what());
  }
  identity.recipient = age_identity_of_secret(std::span<const uint8_t, kAgeX25519Bytes>(
                                                  identity.secret.data(), kAgeX25519Bytes))
                           .recipient;
  // The raw public key is kept for the salt in unwrap_age_file_key. This must stay after
  // age_identity_of_secret, which starts libsodium and throws if this same multiplication fails.
  crypto_scalarmult_base(identity.public_key.data(), identity.secret.data());
  identity.source = std::move(source);
  return identity;
}

// libsodium's randombytes takes getrandom(2) where the kernel has it.
std::vector<AgeSecretKey> parse_age_identity_file(std::string_view text,
                                                  const std::string& source) {
  std::vector<AgeSecretKey> identities;
  size_t number = 0;
  while (!text.empty()) {
    // Both limits serve a last line without a line end. For "a\nb", the first pass has end = 1 and
    // removes 2 characters; the second finds no "\n", so end = 1 again and the removal is cut from
    // 2 to 1.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before blank lines and comments are skipped, so an error gives the line's place in
    // the file, from 1.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    identities.push_back(
        parse_age_identity(line, source + " (line " + std::to_string(number) + ")"));
    // The line number is wanted only in parse errors; once the line has parsed, the plain source
    // replaces it.
    identities.back().source = source;
  }
  if (identities.empty()) throw std::invalid_argument("No age identity in " + source + ".");
  return identities;
}

SecureBytes age_random(size_t n) {
  // Callers rely on this start: wrap_age_file_key makes its later libsodium calls without one of
  // its own.
  start_sodium();
  SecureBytes bytes(n);
  randombytes_buf(bytes.data(), n);
  return bytes;
}

SecureBytes age_hkdf(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                     std::string_view info) {
  const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(
      EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr), EVP_KDF_free);
  // A failed fetch leaves this null as well, so the single test of `context` below covers both
  // failures.
  const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  // An empty salt stands for HashLen zero bytes (RFC 5869): the same HMAC key.
  static const uint8_t kNoSalt[1] = {0};
  // OpenSSL's constructor takes a non-const pointer, hence a local array; the length 0 makes it
  // measure the string itself.
  char digest[] = "SHA256";
  // The parameters point at the caller's memory, which must stay in place until the derivation is
  // done. No mode is set, so HKDF runs both extract and expand.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<uint8_t*>(salt.empty() ? kNoSalt : salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  SecureBytes key(32);
  if (!context || EVP_KDF_derive(context.get(), key.data(), key.size(), params) != 1) {
    throw std::runtime_error("OpenSSL's HKDF failed");
  }
  return key;
}

std::array<uint8_t, 32> age_header_mac(std::span<const uint8_t> file_key,
                                       std::string_view mac_input) {
  // The info "header" keeps this key apart from the payload key, which comes from the same file
  // key with the info "payload".
  const SecureBytes key = age_hkdf({}, file_key, "header");
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, bytes_of(mac_input).data(), mac_input.size());
  std::array<uint8_t, 32> mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state holds data derived from the MAC key in plain stack memory, so it is wiped before
  // returning.
  sodium_memzero(&state, sizeof state);
  return mac;
}

AgeStanza wrap_age_file_key(const AgeRecipient& recipient, std::span<const uint8_t> file_key) {
  // Made anew on each call: a repeated secret for the same recipient would repeat the wrap key
  // under the fixed nonce.
  const SecureBytes ephemeral = age_random(kAgeX25519Bytes);
  std::array<uint8_t, kAgeX25519Bytes> share{};
  SecureBytes shared(kAgeX25519Bytes);
  // parse_age_recipient checks only the length of a key, so a low-order point is first refused
  // here, where crypto_scalarmult fails on an all-zero result.
  if (crypto_scalarmult_base(share.data(), ephemeral.data()) != 0 ||
      crypto_scalarmult(shared.data(), ephemeral.data(), recipient.key.data()) != 0) {
    throw std::invalid_argument("\"" + recipient.text +
                                "\" is not a usable X25519 recipient: a low-order point.");
  }
  const SecureBytes key = wrap_key(shared, share, recipient.key);
  std::vector<uint8_t> body(kWrappedBytes);
  // Writes file_key.size() + 16 bytes, so the file key must be exactly 16 bytes to fit `body`.
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), file_key.size(),
                                            nullptr, 0, nullptr, kZeroNonce.data(), key.data());
  return {{std::string(kX25519Type), age_base64(share)}, std::move(body)};
}

std::optional<SecureBytes> unwrap_age_file_key(const AgeSecretKey& identity,
                                               const AgeStanza& stanza) {
  // The type is tested before anything else, so stanzas of other kinds are passed over and not
  // held to X25519's rules.
  if (stanza.args.empty() || stanza.args[0] != kX25519Type) return std::nullopt;
  if (stanza.args.size() != 2) bad_stanza("it needs exactly one argument");
  const std::optional<std::vector<uint8_t>> share = age_unbase64(stanza.args[1]);
  if (!share || share->size() != kAgeX25519Bytes) {
    bad_stanza("its ephemeral share is not canonical base64 of 32 bytes");
  }
  // This also bounds the decryption below: 32 bytes less the 16-byte tag just fill `file_key`.
  if (stanza.body.size() != kWrappedBytes) bad_stanza("its body is not 32 bytes");
  start_sodium();
  SecureBytes shared(kAgeX25519Bytes);
  // libsodium refuses a share that gives the all-zero secret (a low-order point).
  if (crypto_scalarmult(shared.data(), identity.secret.data(), share->data()) != 0) {
    bad_stanza("its ephemeral share gives the all-zero shared secret");
  }
  // The identity's public key takes the place of the recipient's key used in wrapping; a different
  // one would change the salt and so the wrap key.
  const SecureBytes key = wrap_key(shared, *share, identity.public_key);
  SecureBytes file_key(kAgeFileKeyBytes);
  // The stanza does not say whom it is for, so a failed tag is how a stanza for someone else shows
  // itself, and nullopt lets the caller try the next.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), nullptr, nullptr,
                                                stanza.body.data(), stanza.body.size(), nullptr, 0,
                                                kZeroNonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return file_key;
}

}  // namespace jorv
