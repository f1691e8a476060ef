// SPDX-License-Identifier: Apache-2.0
// A file descriptor owned: closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <utility>

namespace jorv {

// Owns `fd` (none when negative) and closes it when destroyed or replaced.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // Gives up ownership: the caller closes what this returns.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace jorv
