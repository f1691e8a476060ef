// SPDX-License-Identifier: Apache-2.0

#include "harvest/work_progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace jorv {

WorkProgress::WorkProgress(std::string what, bool shown) : what_(std::move(what)) {
  if (shown && ::isatty(STDERR_FILENO) == 1) {
    ticker_ = std::jthread([this](std::stop_token stop) { show_until(stop); });
  }
}

WorkProgress::~WorkProgress() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

// Shown at once: the work is known to take a while, and the first line
// tells what the wait is for.
void WorkProgress::show_until(std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\r%s: %.1f s\033[K", what_.c_str(), seconds);
    std::fflush(stderr);
    tick_.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
  }
}

}  // namespace jorv
