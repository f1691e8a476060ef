// SPDX-License-Identifier: Apache-2.0
#include "files/cut_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace jorv {

CutBack::CutBack(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Under O_APPEND every write goes to the end, wherever the position is;
  // otherwise a result written over the middle of a file cannot be taken back.
  const int flags = ::fcntl(fd, F_GETFL);
  const bool append = flags >= 0 && (flags & O_APPEND) != 0;
  if (!append && ::lseek(fd, 0, SEEK_CUR) != status.st_size) return;
  start_ = status.st_size;
  fd_ = fd;
}

CutBack::~CutBack() {
  // Nothing more can be done about a file that cannot be cut back.
  if (fd_ >= 0) [[maybe_unused]]
    const int ignored = ::ftruncate(fd_, start_);
}

bool CutBack::keep() {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::fsync(fd) == 0) return true;
  return errno == EINVAL || errno == EROFS;
}

}  // namespace jorv
