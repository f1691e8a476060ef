// SPDX-License-Identifier: Apache-2.0
// Telling whether an input read a second time gives the very bytes it gave
// the first time, piece by piece, without keeping a copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace jorv {

// A keyed check of each piece of an input, noted as the input is read the
// first time and compared as it is read again. The key is random, made anew
// for each ledger, and never leaves it, so whoever can change the input
// cannot make a changed piece pass. About 10 bytes per MiB of input.
class PieceLedger {
 public:
  // Throws std::runtime_error when no key can be made or used.
  PieceLedger();
  ~PieceLedger();  // wipes the key
  PieceLedger(const PieceLedger&) = delete;
  PieceLedger& operator=(const PieceLedger&) = delete;

  // Notes the next piece, which follows those noted so far.
  void note(std::string_view bytes);

  // The pieces noted, their lengths, and the bytes they hold together.
  size_t pieces() const { return entries_.size(); }
  size_t length(size_t piece) const { return entries_[piece].length; }
  uint64_t total() const { return total_; }

  // True if `bytes`, read at `offset`, are what piece `piece` held there.
  bool matches(size_t piece, uint64_t offset, std::string_view bytes);

 private:
  static constexpr size_t kTagSize = 16;
  struct Entry {
    uint32_t length;
    uint8_t tag[kTagSize];
  };

  void tag(uint64_t number, uint64_t offset, std::string_view bytes, uint8_t* out);

  evp_cipher_ctx_st* context_ = nullptr;  // keyed with the ledger's random key
  std::vector<Entry> entries_;
  uint64_t total_ = 0;
};

}  // namespace jorv
