// SPDX-License-Identifier: Apache-2.0
// A second thread that runs work in order beside the caller: the cascade's
// second layer, so that both layers run at once, and the writing of results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace jorv {

// Runs the jobs posted to it one after another, in order, on a thread of its
// own (holding back the signals that remove unfinished files, as every helper
// thread does). Where no thread can be started, post() runs the job at once.
class LayerThread {
 public:
  LayerThread();
  // Waits for the job that runs; later ones are dropped.
  ~LayerThread();
  LayerThread(const LayerThread&) = delete;
  LayerThread& operator=(const LayerThread&) = delete;

  // Queues `job`.
  void post(std::function<void()> job);
  // Returns once every posted job has run. Throws the first failure of a
  // job, at this call and every later one; the jobs after it are dropped.
  void wait();

 private:
  void run_jobs();

  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;  // started last
};

// Bytes that a cascade hands from one layer to the other at a time: few
// enough that the two layers overlap, enough that handing over costs little.
inline constexpr size_t kLayerRun = size_t{256} << 10;

}  // namespace jorv
