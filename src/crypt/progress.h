// SPDX-License-Identifier: Apache-2.0
// A progress line for long crypt operations at a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace jorv {

// Shows "done of total, rate" on standard error once an operation has run
// for a second, updated a few times a second, and erases it when destroyed.
// Shows nothing when standard error is not a terminal, or unless `shown`.
class Progress {
 public:
  explicit Progress(std::optional<uint64_t> total, bool shown = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` bytes of the input are through.
  void update(uint64_t done);

 private:
  bool terminal_;
  std::optional<uint64_t> total_;
  std::chrono::steady_clock::time_point start_, shown_;
  bool showing_ = false;
};

}  // namespace jorv
