// SPDX-License-Identifier: Apache-2.0
// Buffers for secrets: PINs, keys and decrypted plaintext. Their heap blocks
// are wiped when freed or moved by growth; wipe() clears the inline storage
// that short strings keep inside the object itself.
#pragma once

#include <cryptopp/misc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jorv {

// The standard allocator, but every block is overwritten with zeros before it
// is freed. Wiping goes through bytes whatever T is, which lets the library
// use its fast block wipe (per element it is several times slower).
template <class T>
struct WipingAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = WipingAllocator<U>;
  };
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  void deallocate(T* p, std::size_t n) {
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(p), n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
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
