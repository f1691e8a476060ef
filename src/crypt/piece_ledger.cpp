// SPDX-License-Identifier: Apache-2.0

#include "crypt/piece_ledger.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <new>
#include <stdexcept>

namespace jorv {
namespace {

constexpr size_t kKeySize = 32;

void put_le64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[noreturn]] void fail() { throw std::runtime_error("The input check failed."); }

}  // namespace

PieceLedger::PieceLedger() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  auto* key = static_cast<uint8_t*>(sodium_malloc(kKeySize));
  if (!key) throw std::bad_alloc();
  randombytes_buf(key, kKeySize);
  context_ = EVP_CIPHER_CTX_new();
  const bool keyed =
      context_ && EVP_EncryptInit_ex(context_, EVP_aes_256_gcm(), nullptr, key, nullptr) == 1;
  sodium_free(key);  // wiped: the context keeps the key schedule alone
  if (!keyed) {
    EVP_CIPHER_CTX_free(context_);
    fail();
  }
}

PieceLedger::~PieceLedger() { EVP_CIPHER_CTX_free(context_); }

void PieceLedger::note(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) fail();
  Entry entry{static_cast<uint32_t>(bytes.size()), {}};
  tag(entries_.size(), total_, bytes, entry.tag);
  entries_.push_back(entry);
  total_ += bytes.size();
}

bool PieceLedger::matches(size_t piece, uint64_t offset, std::string_view bytes) {
  const Entry& entry = entries_.at(piece);
  if (bytes.size() != entry.length) return false;
  uint8_t now[kTagSize];
  tag(piece, offset, bytes, now);
  return sodium_memcmp(now, entry.tag, kTagSize) == 0;
}

// GMAC: AES-256-GCM under the ledger's key, with the piece's number as the
// nonce (never used twice) and its offset, length and bytes as the data it
// authenticates. With AES-NI and carry-less multiplication it checks bytes
// several times faster than the hashes, so a second reading costs little.
void PieceLedger::tag(uint64_t number, uint64_t offset, std::string_view bytes, uint8_t* out) {
  uint8_t nonce[12] = {};
  put_le64(number, nonce);
  uint8_t place[16];
  put_le64(offset, place);
  put_le64(bytes.size(), place + 8);
  int written = 0;
  if (EVP_EncryptInit_ex(context_, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_EncryptUpdate(context_, nullptr, &written, place, sizeof place) != 1) {
    fail();
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t done = 0; done < bytes.size();) {  // the library counts in int
    const size_t n = std::min<size_t>(bytes.size() - done, INT_MAX / 2);
    if (EVP_EncryptUpdate(context_, nullptr, &written, data + done, static_cast<int>(n)) != 1) {
      fail();
    }
    done += n;
  }
  uint8_t none[16];
  if (EVP_EncryptFinal_ex(context_, none, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out) != 1) {
    fail();
  }
}

}  // namespace jorv
