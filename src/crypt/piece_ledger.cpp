#include "crypt/piece_ledger.h"

#include <sodium.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace jorv {
namespace {

constexpr size_t kKeySize = crypto_generichash_KEYBYTES;

void put_le64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

PieceLedger::PieceLedger() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  key_ = static_cast<uint8_t*>(sodium_malloc(kKeySize));
  if (!key_) throw std::bad_alloc();
  randombytes_buf(key_, kKeySize);
}

PieceLedger::~PieceLedger() { sodium_free(key_); }

void PieceLedger::note(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("Piece too long to check.");
  }
  Entry entry{static_cast<uint32_t>(bytes.size()), {}};
  tag(total_, bytes, entry.tag);
  entries_.push_back(entry);
  total_ += bytes.size();
}

bool PieceLedger::matches(size_t piece, uint64_t offset, std::string_view bytes) const {
  const Entry& entry = entries_.at(piece);
  if (bytes.size() != entry.length) return false;
  uint8_t now[kTagSize];
  tag(offset, bytes, now);
  return sodium_memcmp(now, entry.tag, kTagSize) == 0;
}

// Keyed BLAKE2b over the piece's offset and length gives a key used for this
// piece alone, and Poly1305 under that key checks its bytes: a one-time
// authenticator, several times faster over bulk bytes than BLAKE2b itself.
void PieceLedger::tag(uint64_t offset, std::string_view bytes, uint8_t* out) const {
  uint8_t place[16];
  put_le64(offset, place);
  put_le64(bytes.size(), place + 8);
  uint8_t once[crypto_onetimeauth_KEYBYTES];
  crypto_generichash(once, sizeof once, place, sizeof place, key_, kKeySize);
  crypto_onetimeauth(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), once);
  sodium_memzero(once, sizeof once);
}

}  // namespace jorv
