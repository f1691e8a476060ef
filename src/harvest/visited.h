// SPDX-License-Identifier: Apache-2.0
// The set of walk indices drawn since the walk began.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/huge_pages.h"

namespace jorv {

// One bit per possible index, sized to the pixel count of the walk. Inserting
// is a single bit test-and-set, with no hashing and no allocation; the size
// is counted when asked for (once a walk, for the run report), so that
// inserts carry no counter from one to the next.
class VisitedSet {
 public:
  // Empties the set and makes room for indices below `universe`.
  void reset(uint64_t universe) {
    const uint64_t words = (universe + 63) / 64;
    if (!bits_ || words != words_) allocate(words);
    std::memset(bits_.get(), 0, words_ * sizeof(uint64_t));
  }
  void clear() { reset(0); }

  // Adds `index` (below the universe); returns true when it was not there yet.
  bool insert(uint32_t index) {
    uint64_t& word = words()[index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
  }

  // Starts fetching the word of `index` (below the universe) into the cache.
  void prefetch(uint32_t index) const { __builtin_prefetch(words() + (index >> 6)); }

  bool contains(uint32_t index) const {
    return index / 64 < words_ && (words()[index >> 6] >> (index & 63) & 1);
  }
  // Counts the indices in the set: one pass over its words.
  uint64_t size() const {
    uint64_t count = 0;
    for (uint64_t w = 0; w < words_; ++w) count += std::popcount(words()[w]);
    return count;
  }

 private:
  // A walk's inserts land all over the set, so its whole 2 MiB pieces take
  // huge pages: one page fault in place of hundreds. It is not rounded up to
  // a whole huge page, which would add to the run's peak memory.
  void allocate(uint64_t words) {
    auto memory = allocate_huge_pages(words * sizeof(uint64_t));
    const HugePagesDeleter pages = memory.get_deleter();
    bits_ = std::unique_ptr<uint64_t[], HugePagesDeleter>(
        reinterpret_cast<uint64_t*>(memory.release()), pages);
    words_ = words;
  }
  uint64_t* words() const { return bits_.get(); }

  std::unique_ptr<uint64_t[], HugePagesDeleter> bits_;
  uint64_t words_ = 0;
};

}  // namespace jorv
