// SPDX-License-Identifier: Apache-2.0
// The cores and the memory that images read side by side share: a run reads
// its images as many at a time as there are cores, each reader's helper
// thread (the hashing beside the decoder) takes a core only when one is
// free, and the readers together stay within a memory budget.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace jorv {

// Memory that work done side by side may hold at once (images read, PIN
// works computed): a quarter of what the process may use (the machine's, or
// less where its address-space limit or its control group's memory.max
// says so), so that it never crowds out the walk or the rest of the system.
// 0 when the machine does not say.
uint64_t side_by_side_memory_budget();

// Cores lent out to helper threads, counted. Thread-safe.
class CoreShare {
 public:
  explicit CoreShare(unsigned free_cores) : free_(static_cast<int>(free_cores)) {}

  // Takes a free core if there is one; returns whether it did.
  bool try_take();
  // Returns a core taken with try_take().
  void give_back() { free_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<int> free_;
};

// Memory that readers hold while they decode, within a budget. Thread-safe.
class MemoryShare {
 public:
  explicit MemoryShare(uint64_t budget) : budget_(budget) {}

  // Waits until `bytes` more fit within the budget, or nothing is held at
  // all (so that an image larger than the budget is still read, alone), and
  // holds them.
  void hold(uint64_t bytes);
  // Gives back `bytes` held with hold().
  void release(uint64_t bytes);

 private:
  const uint64_t budget_;
  uint64_t held_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
};

// What one reader borrows while other images are read beside it. The reader
// holds memory once, before it allocates, until this object is destroyed.
class ReadShare {
 public:
  ReadShare(CoreShare& cores, MemoryShare& memory) : cores_(cores), memory_(memory) {}
  ~ReadShare() { memory_.release(held_); }
  ReadShare(const ReadShare&) = delete;
  ReadShare& operator=(const ReadShare&) = delete;

  // Waits until `bytes` fit within the budget and holds them. Call once:
  // a reader that waited for more while holding some could wait forever.
  void hold_memory(uint64_t bytes);
  CoreShare& cores() { return cores_; }

 private:
  CoreShare& cores_;
  MemoryShare& memory_;
  uint64_t held_ = 0;
};

}  // namespace jorv
