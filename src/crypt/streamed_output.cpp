// SPDX-License-Identifier: Apache-2.0

#include "crypt/streamed_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/fault.h"

namespace jorv {
namespace {

// A spool keeps this much in memory before it moves to a temporary file.
constexpr size_t kSpoolMemory = size_t{2} << 20;

}  // namespace

PieceWriter::PieceWriter(CryptSink& sink, size_t capacity, size_t depth) : sink_(sink) {
  for (size_t i = 0; i < std::max<size_t>(depth, 1); ++i) {
    buffers_.emplace_back(capacity);
    free_.push_back(i);
  }
}

char* PieceWriter::buffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
  if (failed_) {
    lock.unlock();
    writer_.wait();  // throws the write's failure, once it is recorded
  }
  current_ = free_.front();
  free_.pop_front();
  return buffers_[current_].data();
}

void PieceWriter::push(size_t n) {
  writer_.post([this, index = current_, n] { write_piece(index, n); });
}

void PieceWriter::finish() { writer_.wait(); }

// On the writer's thread. The buffer comes back whether or not the write
// failed; after a failure, buffer() hands none out but throws it.
void PieceWriter::write_piece(size_t index, size_t length) {
  std::exception_ptr failure;
  try {
    sink_.write(std::string_view(buffers_[index].data(), length));
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    failed_ = failed_ || failure;
    free_.push_back(index);
  }
  changed_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

// An unnamed file where the system can make one; otherwise a name that is
// removed the moment the file is open. Only in the one folder: a spool that
// cannot be made there says so rather than fill another.
bool Spool::open_file() {
  const char* named = std::getenv("TMPDIR");
  folder_named_ = named && *named;
  folder_ = folder_named_ ? named : "/tmp";
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return give_up(errno), false;
  std::string path = folder_ + "/.tessaret.XXXXXX";
  fd_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) return give_up(errno), false;
  ::unlink(path.c_str());
  return true;
}

void Spool::fail(std::string_view what, int error) const {
  const std::string chosen = folder_named_ ? "the folder TMPDIR names" : "TMPDIR is not set";
  const std::string needed = (what == "write" ? "" : "at least ") + std::to_string(size_);
  raise<std::invalid_argument>(Fault::spool_failed,
                               {what, folder_, chosen, std::strerror(error), needed});
}

void Spool::write(std::string_view bytes) {
  size_ += bytes.size();
  if (write_error_ != 0) return;
  if (fd_ < 0 && memory_.size() + bytes.size() <= kSpoolMemory) {
    memory_.append(bytes);
    return;
  }
  if (fd_ < 0 && !open_file()) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// What was kept is of no use now: its room goes back at once.
void Spool::give_up(int error) {
  write_error_ = error;
  memory_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Spool::commit() {
  if (write_error_ != 0) fail("write", write_error_);
  read_from_memory_ = 0;
  file_read_ = 0;
}

size_t Spool::read(char* out, size_t max) {
  if (read_from_memory_ < memory_.size()) {
    const size_t n = std::min(max, memory_.size() - read_from_memory_);
    std::copy_n(memory_.data() + read_from_memory_, n, out);
    read_from_memory_ += n;
    return n;
  }
  if (fd_ < 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, out, max, static_cast<off_t>(file_read_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", errno);
    file_read_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

void pump(CryptSource& source, CryptSink& sink, size_t slack,
          const std::function<size_t(std::string_view, char*)>& step,
          const std::function<size_t(char*)>& last, const std::function<void(uint64_t)>& progress) {
  const BulkBuffer input(kCryptPiece);
  PieceWriter writer(sink, kCryptPiece + slack);
  uint64_t done = 0;
  for (;;) {
    const size_t got = source.read(input.data(), input.size());
    if (got == 0) break;
    char* out = writer.buffer();
    writer.push(step(std::string_view(input.data(), got), out));
    done += got;
    if (progress) progress(done);
  }
  char* out = writer.buffer();
  writer.push(last(out));
  writer.finish();
}

}  // namespace jorv
