// SPDX-License-Identifier: Apache-2.0

#include "files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "files/path_error.h"

namespace jorv {
namespace {

constexpr std::array<std::string_view, 3> kClosed = {
    "standard input is closed", "standard output is closed", "standard error is closed"};

// Which standard descriptors were closed at start; set once, before anything
// else runs.
std::array<bool, 3> g_closed = {};

}  // namespace

void open_closed_standard_streams() noexcept {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened in order, the lowest free number is `fd` itself.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    g_closed[static_cast<size_t>(fd)] = true;
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

std::optional<std::string_view> closed_at_start(int fd) {
  if (fd < 0 || fd > 2 || !g_closed[static_cast<size_t>(fd)]) return std::nullopt;
  return kClosed[static_cast<size_t>(fd)];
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

}  // namespace jorv
