// SPDX-License-Identifier: Apache-2.0

#include "harvest/survey_trials.h"

#include <system_error>
#include <utility>

namespace jorv {

// Worker threads and the caller of take() draw trial numbers from one counter under one mutex, run
// the callback unlocked, and post a result or an exception in that trial's slot. take() waits for
// its slot, then moves the window on, which lets further trials be claimed. Counting starts at 1
// because the caller is itself one of the threads.
SurveyTrials::SurveyTrials(size_t count, size_t threads, Prepare prepare)
    : count_(count),
      window_(2 * std::max<size_t>(threads, 1)),
      prepare_(std::move(prepare)),
      prepared_(count),
      errors_(count) {
  for (size_t n = 1; n < threads && n < count; ++n) {
    try {
      threads_.emplace_back(&SurveyTrials::serve, this);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer of them
    }
  }
}

SurveyTrials::~SurveyTrials() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<size_t> SurveyTrials::claim() {
  // With 4 threads the window is 8: before the first take, trials 0 to 7 can be claimed, and 8
  // only once trial 0 is taken.
  if (claimed_ == count_ || claimed_ >= taken_ + window_) return std::nullopt;
  return claimed_++;
}

void SurveyTrials::prepare(size_t trial, std::unique_lock<std::mutex>& lock) {
  DrawnWalk spare;
  if (!spares_.empty()) {
    spare = std::move(spares_.back());
    spares_.pop_back();
  }
  lock.unlock();
  std::optional<PreparedTrial> outcome;
  std::exception_ptr error;
  try {
    outcome = prepare_(trial, std::move(spare));
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  prepared_[trial] = std::move(outcome);
  errors_[trial] = error;
  changed_.notify_all();
}

void SurveyTrials::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<size_t> trial;
    // The predicate itself claims, so stopping_ is tested first.
    changed_.wait(lock, [&] { return stopping_ || (trial = claim()); });
    if (stopping_) return;
    prepare(*trial, lock);
  }
}

PreparedTrial SurveyTrials::take(size_t trial) {
  std::unique_lock lock(mutex_);
  // Without workers, this loop prepares the trial itself.
  while (!prepared_[trial] && !errors_[trial]) {
    if (const auto other = claim()) {
      prepare(*other, lock);
    } else {
      changed_.wait(lock);
    }
  }
  // Advances before the rethrow, so a failed trial still frees its place.
  taken_ = trial + 1;
  changed_.notify_all();
  if (errors_[trial]) std::rethrow_exception(errors_[trial]);
  PreparedTrial taken = std::move(*prepared_[trial]);
  prepared_[trial].reset();
  return taken;
}

void SurveyTrials::give_back(DrawnWalk spare) {
  const std::lock_guard lock(mutex_);
  spares_.push_back(std::move(spare));
}

}  // namespace jorv
