// SPDX-License-Identifier: Apache-2.0

#include "crypt/layer_thread.h"

#include <system_error>
#include <utility>

#include "crypt/signal_cleanup.h"

namespace jorv {

LayerThread::LayerThread() {
  try {
    // A new thread inherits its creator's signal mask, so the signals must be held before it
    // starts.
    const SignalsHeld held;
    thread_ = std::thread(&LayerThread::run_jobs, this);
  } catch (const std::system_error&) {
    // No thread to be had: post() runs each job in place.
  }
}

LayerThread::~LayerThread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, or the worker could miss the wake-up between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LayerThread::post(std::function<void()> job) {
  if (!thread_.joinable()) {
    // A failure is kept for wait() to throw, just as with a thread; post() itself doesn't pass it
    // on.
    if (!failure_) {
      try {
        job();
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void LayerThread::wait() {
  std::unique_lock lock(mutex_);
  // An empty queue isn't enough: a job leaves it before it runs.
  changed_.wait(lock, [this] { return jobs_.empty() && !running_; });
  if (failure_) std::rethrow_exception(failure_);
}

void LayerThread::run_jobs() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    // After a failure, jobs are still taken off but not run, so the queue empties and wait() can
    // return.
    const bool skip = failure_ != nullptr;
    lock.unlock();
    std::exception_ptr failure;
    if (!skip) {
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    lock.lock();
    running_ = false;
    if (failure && !failure_) failure_ = failure;
    changed_.notify_all();
  }
}

}  // namespace jorv
