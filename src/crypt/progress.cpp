// SPDX-License-Identifier: Apache-2.0

#include "crypt/progress.h"

#include <unistd.h>

#include <cstdio>

namespace jorv {
namespace {

using Clock = std::chrono::steady_clock;

double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

Progress::Progress(std::optional<uint64_t> total, bool shown)
    : terminal_(shown && ::isatty(STDERR_FILENO) == 1), total_(total), start_(Clock::now()) {}

Progress::~Progress() {
  // Erases only if update() drew a line, so a short run leaves the terminal untouched.
  if (showing_) std::fputs("\r\033[K", stderr);
}

void Progress::update(uint64_t done) {
  if (!terminal_) return;
  const auto now = Clock::now();
  // The first second is skipped, which also keeps the divisor of the rate below at one or more.
  // shown_ starts at the clock's epoch, so the 250 ms gap matters only between redraws.
  if (now - start_ < std::chrono::seconds(1) || now - shown_ < std::chrono::milliseconds(250)) {
    return;
  }
  shown_ = now;
  showing_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r%.1f MiB", mebibytes(done));
  if (total_) std::fprintf(stderr, " of %.1f MiB", mebibytes(*total_));
  // Clearing to the line's end removes leftovers when the new text is shorter than the last.
  std::fprintf(stderr, ", %.1f MiB/s\033[K", mebibytes(done) / seconds);
  std::fflush(stderr);
}

}  // namespace jorv
