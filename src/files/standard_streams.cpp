// SPDX-License-Identifier: Apache-2.0

#include "files/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "files/path_error.h"

namespace jorv {
namespace {

constexpr std::array<std::string_view, 3> kClosed = {
    "standard input is closed", "standard output is closed", "standard error is closed"};

// Which standard descriptors were closed at start; set once, before anything
// else runs.
std::array<bool, 3> g_closed = {};

}  // namespace

// Standard input closed at start reads as an empty pipe of its own, whose
// writing end is closed: unlike /dev/null, a path that leads to it
// (/dev/stdin) can be told from any other file.
int open_placeholder_input() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

void open_closed_standard_streams() noexcept {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened in order, the lowest free number is `fd` itself.
    const int placeholder = fd == 0 ? open_placeholder_input() : ::open("/dev/null", O_WRONLY);
    g_closed[static_cast<size_t>(fd)] = true;
    if (placeholder >= 0 && placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

std::optional<std::string_view> closed_at_start(int fd) {
  if (fd < 0 || fd > 2 || !g_closed[static_cast<size_t>(fd)]) return std::nullopt;
  return kClosed[static_cast<size_t>(fd)];
}

std::optional<std::string_view> reaches_closed_standard_input(int fd) {
  if (!g_closed[STDIN_FILENO]) return std::nullopt;
  struct stat opened {
  }, input{};
  if (::fstat(fd, &opened) != 0 || ::fstat(STDIN_FILENO, &input) != 0) return std::nullopt;
  if (!S_ISFIFO(opened.st_mode) || opened.st_dev != input.st_dev || opened.st_ino != input.st_ino) {
    return std::nullopt;
  }
  return kClosed[STDIN_FILENO];
}

void require_standard_input() {
  if (const auto closed = closed_at_start(STDIN_FILENO)) {
    throw path_error("Unable to read ", "standard input", *closed);
  }
}

void require_standard_output() {
  if (const auto closed = closed_at_start(STDOUT_FILENO)) {
    throw path_error("Unable to write ", "standard output", *closed);
  }
}

void end_as_closed_pipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached
}

}  // namespace jorv
