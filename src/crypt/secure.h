// SPDX-License-Identifier: Apache-2.0
// Buffers for secrets: PINs, keys and decrypted plaintext. Their heap blocks
// are kept out of core dumps and wiped when freed or moved by growth; wipe() clears the inline
// storage that short strings keep inside the object itself.
#pragma once

#include <cryptopp/misc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jorv {

// Memory for secrets: whole pages of their own, left out of core dumps (a
// core piped to a handler is written whatever RLIMIT_CORE says). Throws
// std::bad_alloc.
void* secret_pages(std::size_t bytes);
// Overwrites the block with zeros and hands its pages back.
void free_secret_pages(void* block, std::size_t bytes) noexcept;

// Allocates from secret_pages, so that every block is kept out of core dumps
// and overwritten with zeros before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(secret_pages(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_secret_pages(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Overwrites every byte the string can hold with zeros and empties it.
inline void wipe(SecureString& s) {
  s.resize(s.capacity());
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(s.data()), s.size());
  s.clear();
}

// Overwrites the vector's bytes with zeros and empties it.
inline void wipe(SecureBytes& v) {
  CryptoPP::SecureWipeBuffer(v.data(), v.size());
  v.clear();
}

}  // namespace jorv
