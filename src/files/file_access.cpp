// SPDX-License-Identifier: Apache-2.0

#include "files/file_access.h"

#include <sys/stat.h>

#include <string>

namespace jorv {
namespace {

// Both overloads of others_may_read end here, so a path and a descriptor are judged alike: mode
// 0640 yields 0640, while 0600 yields nothing.
std::optional<unsigned> readable_bits(const struct stat& status) {
  if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
  return static_cast<unsigned>(status.st_mode & 07777);
}

}  // namespace

std::optional<unsigned> others_may_read(std::string_view path) {
  struct stat status {};
  // The view need not end in a null byte, so stat gets a terminated copy.
  if (::stat(std::string(path).c_str(), &status) != 0) return std::nullopt;
  return readable_bits(status);
}

std::optional<unsigned> others_may_read(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return readable_bits(status);
}

}  // namespace jorv
