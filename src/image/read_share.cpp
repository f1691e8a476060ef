// SPDX-License-Identifier: Apache-2.0

#include "image/read_share.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace jorv {

namespace {

// The lowest memory.max of the control group (version 2) this process is in
// and of the groups above it; none where no limit is set or none can be read.
std::optional<uint64_t> control_group_limit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  std::optional<uint64_t> lowest;
  while (std::getline(groups, line)) {
    if (!line.starts_with("0::/")) continue;
    // Climbs from the process's own group to the root by cutting one component a round: "/a/b",
    // "/a", then an empty path.
    for (std::string group = line.substr(3);; group.erase(group.rfind('/'))) {
      std::ifstream max("/sys/fs/cgroup" + group + "/memory.max");
      uint64_t bytes = 0;
      // A file that is missing or holds the word "max" yields no number, so that level leaves the
      // lowest limit as it was.
      if (max >> bytes) lowest = std::min(lowest.value_or(bytes), bytes);
      if (group.size() <= 1) break;
    }
  }
  return lowest;
}

}  // namespace

uint64_t side_by_side_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_bytes = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return 0;
  uint64_t usable = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes);
  struct rlimit address_space {};
  if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    usable = std::min<uint64_t>(usable, address_space.rlim_cur);
  }
  if (const auto limit = control_group_limit()) usable = std::min(usable, *limit);
  return usable / 4;
}

bool CoreShare::try_take() {
  int free = free_.load(std::memory_order_acquire);
  while (free > 0) {
    // A failed exchange reloads the count, so the loop tests it afresh and takes nothing once it
    // reaches zero.
    if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void MemoryShare::hold(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  // An oversized request can leave more held than the budget, and the clamp keeps the unsigned
  // subtraction from wrapping: with a budget of 100 and 150 held, the room is 0.
  released_.wait(lock, [&] { return held_ == 0 || bytes <= budget_ - std::min(held_, budget_); });
  held_ += bytes;
}

void MemoryShare::release(uint64_t bytes) {
  if (bytes == 0) return;
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  // Waiters want different amounts, so all wake and test again; a single wake could reach one that
  // still does not fit.
  released_.notify_all();
}

void ReadShare::hold_memory(uint64_t bytes) {
  memory_.hold(bytes);
  held_ += bytes;
}

}  // namespace jorv
