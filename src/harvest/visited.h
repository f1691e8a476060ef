// The set of walk indices drawn since the walk began.
#pragma once

#include <cstdint>
#include <vector>

namespace jorv {

// One bit per possible index, sized to the pixel count of the walk. Inserting
// is a single bit test-and-set, with no hashing and no allocation.
class VisitedSet {
 public:
  // Empties the set and makes room for indices below `universe`.
  void reset(uint64_t universe) {
    bits_.assign((universe + 63) / 64, 0);
    count_ = 0;
  }
  void clear() { reset(0); }

  // Adds `index` (below the universe); returns true when it was not there yet.
  bool insert(uint32_t index) {
    uint64_t& word = bits_[index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (word & bit) return false;
    word |= bit;
    ++count_;
    return true;
  }

  bool contains(uint32_t index) const {
    return index / 64 < bits_.size() && (bits_[index >> 6] >> (index & 63) & 1);
  }
  uint64_t size() const { return count_; }

 private:
  std::vector<uint64_t> bits_;
  uint64_t count_ = 0;
};

}  // namespace jorv
