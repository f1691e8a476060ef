// Buffers for secrets: PINs, keys and decrypted plaintext. Their heap blocks
// are wiped when freed or moved by growth; wipe() clears the inline storage
// that short strings keep inside the object itself.
#pragma once

#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jorv {

using SecureString =
    std::basic_string<char, std::char_traits<char>, CryptoPP::AllocatorWithCleanup<char>>;
using SecureBytes = std::vector<uint8_t, CryptoPP::AllocatorWithCleanup<uint8_t>>;

// Overwrites every byte the string can hold with zeros and empties it.
inline void wipe(SecureString& s) {
  s.resize(s.capacity());
  CryptoPP::SecureWipeBuffer(s.data(), s.size());
  s.clear();
}

// Overwrites the vector's bytes with zeros and empties it.
inline void wipe(SecureBytes& v) {
  CryptoPP::SecureWipeBuffer(v.data(), v.size());
  v.clear();
}

}  // namespace jorv
