#include "crypt/file_writing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace jorv {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view what, std::string_view name) {
  std::string message(what);
  message.append(name);
  throw std::invalid_argument(message);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file that `name` finally names: through a symbolic link the linked file
// is replaced and the link stays.
std::string resolve(const std::string& name) {
  std::error_code error;
  if (!fs::is_symlink(name, error)) return name;
  const fs::path real = fs::canonical(name, error);
  return error ? name : real.string();
}

// The permissions an ordinary new file would get.
mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A fresh temporary beside `target`, opened for writing with `mode`; -1 on
// failure. Its name is stored in `temporary`.
int open_temporary(const fs::path& target, mode_t mode, std::string& temporary) {
  const std::string base = target.filename().string();
  if (base.empty()) return -1;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern(".");
  pattern.append(base, 0, 200).append(".XXXXXX");
  temporary = (folder / pattern).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    temporary.clear();
  } else if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    temporary.clear();
    return -1;
  }
  return fd;
}

void append_to_file(std::string_view bytes, const std::string& name) {
  if (name.empty()) fail("Unable to create ", name);
  struct stat before {};
  const bool existed = ::stat(name.c_str(), &before) == 0;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) fail("Unable to create ", name);
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && write_all(fd, bytes);
  if (!ok && S_ISREG(opened.st_mode)) {
    // Put the file back as it was: cut off what was appended, or remove it.
    if (!existed) ::unlink(name.c_str());
    [[maybe_unused]] const int ignored = ::ftruncate(fd, opened.st_size);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) fail("Unable to write ", name);
}

}  // namespace

OutputFile::OutputFile(std::string_view name) : name_(name) {
  if (name_.empty()) fail("Unable to create ", name_);
  target_ = resolve(name_);
  struct stat status {};
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  } else {
    const mode_t mode = exists ? status.st_mode & 07777 : creation_mode();
    fd_ = open_temporary(target_, mode, temporary_);
  }
  if (fd_ < 0) fail("Unable to create ", name_);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0 || !write_all(fd_, bytes)) fail_write();
}

void OutputFile::commit() {
  if (fd_ < 0 || ::close(std::exchange(fd_, -1)) != 0) fail_write();
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail_write();
  temporary_.clear();
}

void OutputFile::fail_write() const { fail("Unable to write ", name_); }

BackgroundWriter::BackgroundWriter(OutputFile& file) : file_(file) {
  try {
    thread_ = std::thread(&BackgroundWriter::write_queued, this);
  } catch (const std::system_error&) {
    // No thread to be had: write() writes in place.
  }
}

BackgroundWriter::~BackgroundWriter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundWriter::write(std::string_view piece) {
  if (!thread_.joinable()) return file_.write(piece);
  {
    const std::lock_guard lock(mutex_);
    rethrow_failure();
    queue_.push_back(piece);
  }
  changed_.notify_all();
}

void BackgroundWriter::finish() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !writing_); });
  rethrow_failure();
}

void BackgroundWriter::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_ || failure_) return;
    const std::string_view piece = queue_.front();
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      file_.write(piece);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    failure_ = failure;
    changed_.notify_all();
  }
}

void string_to_file(std::string_view bytes, std::string_view name, bool append) {
  if (append) return append_to_file(bytes, std::string(name));
  OutputFile file(name);
  file.write(bytes);
  file.commit();
}

}  // namespace jorv
