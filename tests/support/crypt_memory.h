// SPDX-License-Identifier: Apache-2.0
// Crypt sources and sinks in memory, for tests that drive a crypt engine
// without files: a source that gives a string in short reads, a sink that
// keeps what it is given and whether it was committed, and a SHA-256 digest.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/encoding.h"
#include "crypt/streamed_output.h"

namespace jorv::testing {

// Gives `bytes`, at most `step` bytes a read, as a pipe may.
class StringSource : public CryptSource {
 public:
  explicit StringSource(std::string bytes, size_t step = size_t{1} << 30)
      : bytes_(std::move(bytes)), step_(step) {}
  size_t read(char* out, size_t max) override {
    const size_t n = std::min({max, step_, bytes_.size() - at_});
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t step_;
  size_t at_ = 0;
};

// Keeps what it is given. A file-like sink (in_place() false) shows it only
// once committed, as a file target does.
class MemorySink : public CryptSink {
 public:
  explicit MemorySink(bool in_place) : in_place_(in_place) {}
  void write(std::string_view bytes) override { written_.append(bytes); }
  void commit() override { committed_ = true; }
  bool in_place() const override { return in_place_; }

  // What a reader of the target sees: all that was written where it is in
  // place, else the result once committed and nothing before.
  std::string seen() const { return in_place_ || committed_ ? written_ : std::string(); }
  bool committed() const { return committed_; }

 private:
  bool in_place_;
  bool committed_ = false;
  std::string written_;
};

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
inline std::string sha256_hex(std::string_view bytes) {
  std::vector<uint8_t> digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return to_hex_string(digest);
}

}  // namespace jorv::testing
