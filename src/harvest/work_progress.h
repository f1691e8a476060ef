// SPDX-License-Identifier: Apache-2.0
// A progress line for the work factor on the PIN, which runs for seconds at
// the higher levels in one call that tells nothing of how far it is.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace jorv {

// Shows "<what>: <seconds> s" on standard error while it lives, the time
// updated a few times a second, and erases the line when destroyed. Shows
// nothing unless `shown` and standard error is a terminal.
class WorkProgress {
 public:
  WorkProgress(std::string what, bool shown);
  ~WorkProgress();
  WorkProgress(const WorkProgress&) = delete;
  WorkProgress& operator=(const WorkProgress&) = delete;

 private:
  void show_until(std::stop_token stop);

  std::string what_;
  std::mutex mutex_;
  std::condition_variable_any tick_;
  std::jthread ticker_;  // last: it starts once the members it uses exist
};

}  // namespace jorv
