// SPDX-License-Identifier: Apache-2.0

#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "files/path_error.h"
#include "files/pipes.h"
#include "files/standard_streams.h"

namespace jorv {
namespace {

std::string system_reason(int error) { return std::system_category().message(error); }

}  // namespace

InputFile::InputFile(std::string_view path) : path_(path) {
  if (path_.empty()) throw std::invalid_argument("No file to read.");
  // A failed open is passed on as -1; adopt reads errno for the reason, so nothing may run between
  // the two calls.
  adopt(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand
  // here, as adopt does on its own failure.
  if (const auto closed = reaches_closed_standard_input(fd_)) {
    ::close(fd_);
    throw path_error("Unable to open ", path_, *closed);
  }
}

InputFile::InputFile(StandardInput) : path_("standard input") {
  // A duplicate lets the destructor close fd_ without closing descriptor 0; the two still share
  // one file position.
  adopt(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
}

// A regular file may already be partly read (standard input redirected from
// one): what is left of it counts.
void InputFile::adopt(int fd) {
  fd_ = fd;
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    throw path_error("Unable to open ", path_, system_reason(error));
  }
  if (S_ISREG(status.st_mode)) {
    // With 30 bytes of a 100-byte file already read, start_ is 30 and size_ 70; a position past
    // the end gives size 0, not a negative number.
    start_ = std::max<off_t>(::lseek(fd_, 0, SEEK_CUR), 0);
    size_ = static_cast<uint64_t>(std::max<off_t>(status.st_size - start_, 0));
  }
  folder_ = S_ISDIR(status.st_mode);
  if (S_ISFIFO(status.st_mode)) widen_pipe(fd_);
}

InputFile::~InputFile() { ::close(fd_); }

uint64_t InputFile::regular_size() const {
  if (size_) return *size_;
  fail_read(folder_ ? system_reason(EISDIR)
                    : "it is not a regular file, so it cannot be read whole");
}

size_t InputFile::read_some(char* out, size_t max) {
  const auto got = try_read(out, max);
  if (!got) fail_read(system_reason(error_));
  return *got;
}

std::optional<size_t> InputFile::try_read(char* out, size_t max) noexcept {
  // A terminal's Ctrl-D ends the input for good, as a pipe's end does:
  // reading on would wait for another.
  if (ended_ && !size_) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, out, max);
    if (n >= 0) {
      done_ += static_cast<uint64_t>(n);
      // Asking for zero bytes also returns 0, which says nothing about the end.
      if (n == 0 && max > 0) ended_ = true;
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) {
      // Later successful reads and rewind() leave this set, so check_reads() still reports the
      // failure.
      error_ = errno;
      return std::nullopt;
    }
  }
}

void InputFile::read_exactly(char* out, size_t count) {
  for (size_t done = 0; done < count;) {
    // A pipe may hand over fewer bytes than asked, so the loop goes on until the count is met.
    const size_t got = read_some(out + done, count - done);
    if (got == 0) fail_read("it ended early");
    done += got;
  }
}

std::optional<size_t> InputFile::read_at(uint64_t offset, char* out, size_t max) const noexcept {
  for (;;) {
    // pread leaves the shared position alone; offsets count from start_, not from the beginning of
    // the file.
    const ssize_t n = ::pread(fd_, out, max, start_ + static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool InputFile::rewind() {
  if (!size_ || ::lseek(fd_, start_, SEEK_SET) != start_) return false;
  done_ = 0;
  ended_ = false;
  return true;
}

void InputFile::check_reads() const {
  if (error_ != 0) fail_read(system_reason(error_));
  // A caller that stopped before the end is not blamed, because ended_ is set only by a read that
  // found no more.
  if (ended_ && size_ && done_ < *size_) fail_read("the file changed while it was read");
}

void InputFile::fail_read(std::string_view reason) const {
  throw path_error("Unable to read ", path_, reason);
}

size_t whole_read_size(const InputFile& file, uint64_t count) {
  // Only a count of 0 needs a known size; with an explicit count a pipe can be read too.
  if (count == 0) count = file.regular_size();
  if (count > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    file.fail_read("it is too large to read whole");
  }
  return static_cast<size_t>(count);
}

}  // namespace jorv
