// SPDX-License-Identifier: Apache-2.0

#include "crypt/container.h"

#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/simple.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/fault.h"
#include "crypt/encoding.h"
#include "crypt/layer_thread.h"
#include "crypt/secure.h"

namespace jorv {
namespace {

// A key of `bytes` bytes, which `cipher` does not take.
[[noreturn]] void key_length_fault(std::string_view cipher, size_t bytes) {
  raise<std::invalid_argument>(Fault::key_length, {cipher, std::to_string(bytes)});
}

using CryptoPP::byte;

const byte* bytes_of(std::string_view text) { return reinterpret_cast<const byte*>(text.data()); }
const byte* bytes_of(const char* text) { return reinterpret_cast<const byte*>(text); }
byte* bytes_of(char* text) { return reinterpret_cast<byte*>(text); }

std::vector<uint8_t> random_iv(size_t size) {
  std::vector<uint8_t> iv;
  fill_random_iv(iv, size);
  return iv;
}

}  // namespace

const CipherChoice* find_cipher_choice(std::string_view word) {
  for (const auto& c : kCipherChoices) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

const CipherChoice& cipher_choice(CryptoChoice choice) {
  for (const auto& c : kCipherChoices) {
    if (c.choice == choice) return c;
  }
  throw std::invalid_argument("Unknown crypto choice: -crypto takes a, x or ax.");
}

void fill_random_iv(std::vector<uint8_t>& iv, size_t size) {
  iv.assign(size, 0);
  CryptoPP::OS_GenerateRandomBlock(false, iv.data(), iv.size());
}

void read_iv(std::string_view container, size_t size, std::vector<uint8_t>& iv) {
  iv.clear();
  from_hex_string(container.substr(0, 2 * size), iv);
  if (iv.size() < size) raise<std::invalid_argument>(Fault::no_iv);
}

// ---- Piece by piece ----

// A cipher of OpenSSL's EVP interface a piece at a time: its AES-NI,
// carry-less multiply and vector ChaCha20 code is the fastest on hand.
struct CipherPass::EvpState {
  EvpState(bool seal, const EVP_CIPHER* cipher, uint64_t most_bytes)
      : sealing(seal), kind(cipher), most(most_bytes) {
    context = EVP_CIPHER_CTX_new();
    if (!context) throw std::bad_alloc();
  }
  ~EvpState() { EVP_CIPHER_CTX_free(context); }  // wipes the cipher's state
  EvpState(const EvpState&) = delete;
  EvpState& operator=(const EvpState&) = delete;

  // Keys the cipher, or only sets a new nonce when `key` is null.
  void init(const uint8_t* key, const uint8_t* nonce) {
    if (EVP_CipherInit_ex(context, key ? kind : nullptr, nullptr, key, nonce, sealing ? 1 : 0) != 1)
      fail();
    text_size = 0;
  }

  void associate(std::string_view aad) {
    if (!aad.empty()) update(bytes_of(aad), nullptr, aad.size());
  }

  void process(const uint8_t* in, size_t n, uint8_t* out) {
    if (n > most - text_size) throw std::length_error("Message too long for one container.");
    text_size += n;
    for (size_t done = 0; done < n;) {  // the library counts in int
      const size_t piece = std::min(n - done, kMostPiece);
      update(in + done, out + done, piece);
      done += piece;
    }
  }

  void seal_tag(uint8_t* tag) {
    int written = 0;
    if (EVP_CipherFinal_ex(context, tag, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) != 1)
      fail();
  }

  bool verify_tag(const uint8_t* tag) {
    uint8_t expected[kTagSize];
    std::memcpy(expected, tag, kTagSize);
    int written = 0;
    return EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, kTagSize, expected) == 1 &&
           EVP_CipherFinal_ex(context, expected, &written) == 1;
  }

  void update(const uint8_t* in, uint8_t* out, size_t n) {
    int written = 0;
    if (EVP_CipherUpdate(context, out, &written, in, static_cast<int>(n)) != 1) fail();
  }

  [[noreturn]] static void fail() { throw std::runtime_error("Cipher failed."); }

  static constexpr size_t kMostPiece = size_t{1} << 30;
  bool sealing;
  const EVP_CIPHER* kind;
  uint64_t most;
  EVP_CIPHER_CTX* context = nullptr;
  uint64_t text_size = 0;
};

namespace {

// AES-GCM with a 96-bit nonce: the first 12 bytes of the IV field.
const EVP_CIPHER* gcm_of(ByteView key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: key_length_fault("AES", key.size());
  }
}

// AES-GCM's keystream alone: AES in counter mode.
const EVP_CIPHER* ctr_of(ByteView key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: key_length_fault("AES", key.size());
  }
}

// GCM's counter is 32 bits and starts at 2 for the message.
constexpr uint64_t kMostGcmBytes = ((uint64_t{1} << 32) - 2) * 16;
// ChaCha20's 32-bit block counter starts at 1 for the message.
constexpr uint64_t kMostChaChaBytes = ((uint64_t{1} << 32) - 1) * 64;

}  // namespace

// XChaCha20-Poly1305 (draft-irtf-cfrg-xchacha): HChaCha20 (libsodium) turns
// the key and the IV's first 16 bytes into a subkey, and ChaCha20-Poly1305 of
// RFC 8439 runs under that subkey and the nonce of 4 zero bytes and the IV's
// last 8. The key is kept for the subkey of each message.
struct CipherPass::XChaChaKey {
  explicit XChaChaKey(ByteView k) : key(k.begin(), k.end()) {
    if (k.size() != crypto_core_hchacha20_KEYBYTES) {
      key_length_fault("XChaCha20", k.size());
    }
  }
  XChaChaKey(const XChaChaKey&) = delete;
  XChaChaKey& operator=(const XChaChaKey&) = delete;

  // With `tags`, the nonce of ChaCha20-Poly1305; without, ChaCha20's
  // counter block at block 1, where the message starts.
  void start(EvpState& state, ByteView iv, bool tags) const {
    uint8_t subkey[crypto_core_hchacha20_OUTPUTBYTES];
    uint8_t block[16] = {1};
    uint8_t* nonce = tags ? block : block + 4;
    std::memset(nonce, 0, 12);
    crypto_core_hchacha20(subkey, iv.data(), key.data(), nullptr);
    std::memcpy(nonce + 4, iv.data() + 16, 8);
    try {
      state.init(subkey, block);
    } catch (...) {
      sodium_memzero(subkey, sizeof subkey);
      throw;
    }
    sodium_memzero(subkey, sizeof subkey);
  }

  SecureBytes key;
};

// Keys are checked before a context is taken: a refused key leaves nothing
// to free. AES-GCM and ChaCha20-Poly1305 are keyed once; XChaCha20 at each
// start().
CipherPass::CipherPass(Cipher cipher, bool sealing, ByteView key, bool tags) : tags_(tags) {
  if (cipher == Cipher::xchacha) {
    xchacha_ = std::make_unique<XChaChaKey>(key);
    state_ = std::make_unique<EvpState>(sealing, tags ? EVP_chacha20_poly1305() : EVP_chacha20(),
                                        kMostChaChaBytes);
    return;
  }
  if (cipher == Cipher::chacha20_poly1305) {
    if (!tags) throw std::logic_error("ChaCha20-Poly1305 runs with tags");
    if (key.size() != crypto_core_hchacha20_KEYBYTES) key_length_fault("ChaCha20", key.size());
    state_ = std::make_unique<EvpState>(sealing, EVP_chacha20_poly1305(), kMostChaChaBytes);
  } else {
    state_ = std::make_unique<EvpState>(sealing, tags ? gcm_of(key) : ctr_of(key), kMostGcmBytes);
  }
  state_->init(key.data(), nullptr);
}

CipherPass::~CipherPass() = default;
CipherPass::CipherPass(CipherPass&&) noexcept = default;

// Without tags, AES-GCM's message starts at counter 2 after the 12-byte
// nonce (counter 1 masks the tag).
void CipherPass::start(ByteView iv, std::string_view aad) {
  if (!tags_ && !aad.empty()) throw std::logic_error("associated data needs tags");
  if (xchacha_) {
    xchacha_->start(*state_, iv, tags_);
  } else if (tags_) {
    state_->init(nullptr, iv.data());
  } else {
    uint8_t counter[16] = {};
    std::memcpy(counter, iv.data(), kGcmNonceSize);
    counter[15] = 2;
    state_->init(nullptr, counter);
  }
  state_->associate(aad);
}

void CipherPass::process(const char* in, size_t n, char* out) {
  if (n > 0) state_->process(bytes_of(in), n, bytes_of(out));
}

void CipherPass::seal_tag(char* tag) { state_->seal_tag(bytes_of(tag)); }

bool CipherPass::verify_tag(const char* tag) {
  if (!tags_) throw std::logic_error("no tag to verify");
  return state_->verify_tag(bytes_of(tag));
}

ContainerSealer::ContainerSealer(const CipherChoice& choice, ByteView key, ByteView outer_key)
    : inner_(choice.cascade ? std::make_optional<CipherPass>(Cipher::aes_gcm, true, key)
                            : std::nullopt),
      outer_(choice.outer, true, choice.cascade ? outer_key : key) {
  if (choice.cascade) inner_iv_ = random_iv(kGcmIvSize);
  outer_iv_ = random_iv(choice.iv_size);
  outer_.start(outer_iv_);
  if (inner_) inner_->start(inner_iv_);
  if (inner_) outer_thread_ = std::make_unique<LayerThread>();
}

ContainerSealer::~ContainerSealer() = default;

// The outer IV text, and in the cascade the inner IV text sealed by the outer
// layer: what every container starts with.
size_t ContainerSealer::start(char* out) {
  started_ = true;
  const std::string outer_text = to_hex_string(outer_iv_);
  std::memcpy(out, outer_text.data(), outer_text.size());
  if (!inner_) return outer_text.size();
  const std::string inner_text = to_hex_string(inner_iv_);
  char* sealed = out + outer_text.size();
  outer_.process(inner_text.data(), inner_text.size(), sealed);
  return outer_text.size() + inner_text.size();
}

// In the cascade each run of plaintext is sealed by the inner layer here
// while the outer layer seals the run before it on the other thread.
size_t ContainerSealer::update(std::string_view plain, char* out) {
  const size_t head = started_ ? 0 : start(out);
  char* payload = out + head;
  if (!inner_) {
    outer_.process(plain.data(), plain.size(), payload);
    return head + plain.size();
  }
  for (size_t at = 0; at < plain.size(); at += kLayerRun) {
    const size_t n = std::min(kLayerRun, plain.size() - at);
    char* run = payload + at;
    inner_->process(plain.data() + at, n, run);
    outer_thread_->post([this, run, n] { outer_.process(run, n, run); });
  }
  outer_thread_->wait();
  return head + plain.size();
}

size_t ContainerSealer::finish(char* out) {
  size_t written = started_ ? 0 : start(out);
  if (inner_) {
    inner_->seal_tag(out + written);
    outer_.process(out + written, kTagSize, out + written);
    written += kTagSize;
  }
  outer_.seal_tag(out + written);
  return written + kTagSize;
}

// One layer of a container being opened: the IV text, then the payload, of
// which the last 16 bytes seen so far are held back as the possible tag.
// Bad content is noted, not thrown, so that an outer layer is verified before
// an inner layer's complaint is heard.
class LayerOpener {
 public:
  LayerOpener(Cipher cipher, size_t iv_size, ByteView key, bool tags)
      : iv_size_(iv_size), tags_(tags), pass_(cipher, false, key, tags) {}

  size_t update(std::string_view in, char* out) {
    if (no_iv_) return 0;
    take_head(in);
    if (head_.size() < 2 * iv_size_ || no_iv_) return 0;
    const size_t total = held_ + in.size();
    if (total <= kTagSize) {
      std::memcpy(tail_ + held_, in.data(), in.size());
      held_ = total;
      return 0;
    }
    const size_t freed = total - kTagSize;
    const size_t from_held = std::min(held_, freed);
    pass_.process(tail_, from_held, out);
    pass_.process(in.data(), freed - from_held, out + from_held);
    // What stays held: the rest of the old tail, then the end of `in`.
    const size_t old_rest = held_ - from_held;
    std::memmove(tail_, tail_ + from_held, old_rest);
    const size_t from_in = kTagSize - old_rest;
    std::memcpy(tail_ + old_rest, in.data() + in.size() - from_in, from_in);
    held_ = kTagSize;
    return freed;
  }

  void finish() {
    if (no_iv_ || head_.size() < 2 * iv_size_) {
      std::vector<uint8_t> iv;
      read_iv(head_, iv_size_, iv);  // throws for a head that is short or bad
    }
    if (held_ < kTagSize) throw std::invalid_argument("Encrypted data too short.");
    if (tags_ && !pass_.verify_tag(tail_)) {
      raise<std::runtime_error>(Fault::tag_mismatch);
    }
  }

 private:
  // Moves the IV text from the front of `in` into head_, and starts the pass
  // once it is whole.
  void take_head(std::string_view& in) {
    if (head_.size() >= 2 * iv_size_) return;
    const size_t wanted = std::min(2 * iv_size_ - head_.size(), in.size());
    head_.append(in.substr(0, wanted));
    in.remove_prefix(wanted);
    if (head_.size() < 2 * iv_size_) return;
    std::vector<uint8_t> iv;
    from_hex_string(head_, iv);
    if (iv.size() < iv_size_) {
      no_iv_ = true;
      return;
    }
    pass_.start(iv);
  }

  size_t iv_size_;
  bool tags_;
  CipherPass pass_;
  std::string head_;
  bool no_iv_ = false;
  char tail_[kTagSize] = {};
  size_t held_ = 0;
};

ContainerOpener::ContainerOpener(const CipherChoice& choice, ByteView key, ByteView outer_key,
                                 bool tags)
    : outer_(std::make_unique<LayerOpener>(choice.outer, choice.iv_size,
                                           choice.cascade ? outer_key : key, tags)) {
  if (!choice.cascade) return;
  inner_ = std::make_unique<LayerOpener>(Cipher::aes_gcm, kGcmIvSize, key, tags);
  inner_thread_ = std::make_unique<LayerThread>();
}

ContainerOpener::~ContainerOpener() = default;

// In the cascade each run is opened by the outer layer here while the inner
// layer opens the run before it on the other thread. The outer layer's
// output runs follow one another in middle_, never ahead of its input.
size_t ContainerOpener::update(std::string_view in, char* out) {
  if (!inner_) return outer_->update(in, out);
  if (middle_.size() < in.size() + kTagSize) middle_ = BulkBuffer(in.size() + kTagSize);
  inner_produced_ = 0;
  size_t middle = 0;
  for (size_t at = 0; at < in.size(); at += kLayerRun) {
    char* run = middle_.data() + middle;
    const size_t n = outer_->update(in.substr(at, kLayerRun), run);
    middle += n;
    inner_thread_->post([this, run, n, out] {
      inner_produced_ += inner_->update(std::string_view(run, n), out + inner_produced_);
    });
  }
  inner_thread_->wait();
  return inner_produced_;
}

void ContainerOpener::finish() {
  if (!outer_checked_) finish_outer();
  if (inner_) inner_->finish();
}

void ContainerOpener::finish_outer() {
  outer_->finish();
  outer_checked_ = true;
}

}  // namespace jorv
