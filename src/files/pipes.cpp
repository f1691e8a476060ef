// SPDX-License-Identifier: Apache-2.0

#include "files/pipes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace jorv {

void widen_pipe(int fd) {
  constexpr int kPipeBytes = 1 << 20;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  // A failed query gives -1 and is skipped; a larger pipe is skipped too, since this call could
  // shrink it.
  if (size >= 0 && size < kPipeBytes) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

}  // namespace jorv
