// SPDX-License-Identifier: Apache-2.0

#include "image/read_share.h"

#include <unistd.h>

#include <algorithm>

namespace jorv {

uint64_t side_by_side_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_bytes = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes) / 4;
}

bool CoreShare::try_take() {
  int free = free_.load(std::memory_order_acquire);
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void MemoryShare::hold(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return held_ == 0 || bytes <= budget_ - std::min(held_, budget_); });
  held_ += bytes;
}

void MemoryShare::release(uint64_t bytes) {
  if (bytes == 0) return;
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  released_.notify_all();
}

void ReadShare::hold_memory(uint64_t bytes) {
  memory_.hold(bytes);
  held_ += bytes;
}

}  // namespace jorv
