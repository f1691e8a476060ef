// SPDX-License-Identifier: Apache-2.0
// The trials of a survey prepared side by side: the W of each trial's PIN
// and the first pixels of its walk are the costly part of a trial, and one
// trial's do not depend on another's, so threads prepare them while this one
// harvests and prints the trials, in their order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "crypt/secure.h"
#include "harvest/drawn_walk.h"

namespace jorv {

// What a trial needs before its harvest: W (empty without a work level), the
// time W took, and the walk drawn ahead (none when it could not be).
struct PreparedTrial {
  SecureBytes work;
  std::chrono::nanoseconds work_time{0};
  std::optional<DrawnWalk> walk;
};

// Prepares trials 0 to count - 1 on up to `threads` threads, this one
// included, a few trials ahead of the one taken last.
class SurveyTrials {
 public:
  // Prepares trial `trial` into the buffers of `spare`. Called on any of the
  // threads, for several trials at once.
  using Prepare = std::function<PreparedTrial(size_t trial, DrawnWalk spare)>;

  SurveyTrials(size_t count, size_t threads, Prepare prepare);
  // Lets the threads finish the trial each is preparing, and joins them.
  ~SurveyTrials();
  SurveyTrials(const SurveyTrials&) = delete;
  SurveyTrials& operator=(const SurveyTrials&) = delete;

  // The preparation of `trial`, taken in order 0, 1, 2...; this thread
  // prepares later trials while it waits. Rethrows what preparing it threw.
  PreparedTrial take(size_t trial);
  // Buffers of a walk done with, for a later trial.
  void give_back(DrawnWalk spare);

 private:
  // The next trial to prepare, if one may be prepared now: within the
  // window past the trial taken last, which bounds the memory of the walks
  // waiting. Requires the lock.
  std::optional<size_t> claim();
  // Prepares `trial` without the lock, and stores the outcome under it.
  void prepare(size_t trial, std::unique_lock<std::mutex>& lock);
  void serve();

  const size_t count_;
  const size_t window_;
  const Prepare prepare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<PreparedTrial>> prepared_;
  std::vector<std::exception_ptr> errors_;
  std::vector<DrawnWalk> spares_;
  size_t claimed_ = 0;  // trials [0, claimed_) are prepared or being prepared
  size_t taken_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // started last, once every other member is set
};

}  // namespace jorv
