#include "crypt/file_writing.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "files/path_error.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(std::string_view what, std::string_view name, int error) {
  throw path_error(what, name, reason(error));
}

// Writes all of `bytes`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The open descriptor that "/dev/stdout", "/dev/stderr" or "/dev/fd/N" names.
std::optional<int> standard_descriptor(std::string_view name) {
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  constexpr std::string_view kPrefix = "/dev/fd/";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size());
  unsigned fd = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      fd > static_cast<unsigned>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  return static_cast<int>(fd);
}

std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

bool is_link(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A link in a sticky folder that anyone may write is followed only when the
// caller or the folder's owner owns it: otherwise whoever planted it would
// choose where the result goes. The kernel has the same rule, but it may be
// switched off; it is kept here whatever the system's setting.
bool link_protected(const std::string& link) {
  struct stat status {
  }, folder{};
  if (::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
  if (::stat(folder_of(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return shared && status.st_uid != ::geteuid() && status.st_uid != folder.st_uid;
}

// Applies link_protected to each link of a chain that ends in `name`.
bool refused_link(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < 40 && is_link(path); ++hop) {
    if (link_protected(path)) return true;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return false;
    target.resize(static_cast<size_t>(n));
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  return false;
}

// The path of the file that `fd` is open on, as the kernel found it; `name`
// where /proc is missing.
std::string opened_path(int fd, const std::string& name) {
  std::string path(PATH_MAX, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || path.front() != '/') return name;
  path.resize(static_cast<size_t>(n));
  return path;
}

// Read access lets the folder be synced; search access is all the rest needs.
int open_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// ".NAME.XXXXXX" with six random letters and digits.
std::string temporary_name(const std::string& base) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(random, &now, sizeof random);
  }
  std::string name(".");
  name.append(base, 0, 200).append(".");
  for (const unsigned char r : random) name.push_back(kLetters[r % kLetters.size()]);
  return name;
}

// A file with no name can be linked into the folder only through /proc.
bool linkable(int fd) {
  return ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
}

void append_to_file(std::string_view bytes, const std::string& name) {
  if (name.empty()) fail("Unable to create ", name, ENOENT);
  if (refused_link(name)) fail("Unable to create ", name, EACCES);
  struct stat before {};
  const bool existed = ::stat(name.c_str(), &before) == 0;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) fail("Unable to create ", name, errno);
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && write_all(fd, bytes);
  int error = errno;
  if (!ok && S_ISREG(opened.st_mode)) {
    // Put the file back as it was: cut off what was appended, or remove it.
    if (!existed) ::unlink(name.c_str());
    [[maybe_unused]] const int ignored = ::ftruncate(fd, opened.st_size);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) fail("Unable to write ", name, error);
}

}  // namespace

OutputFile::OutputFile(std::string_view name, NewFileAccess access) : name_(name) {
  try {
    open(access);
  } catch (...) {
    discard();
    throw;
  }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::open(NewFileAccess access) {
  if (name_.empty()) fail_create(ENOENT);
  if (const auto fd = standard_descriptor(name_)) {
    return open_in_place(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
  }
  if (refused_link(name_)) fail_create(EACCES);
  const int probe = ::open(name_.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) {
    const int error = errno;
    // A dangling link is not written through: where it points is no file yet.
    if (error != ENOENT || is_link(name_)) fail_create(error);
    return open_replacement(name_, nullptr, access);
  }
  struct stat status {};
  const bool known = ::fstat(probe, &status) == 0;
  const std::string path = opened_path(probe, name_);
  ::close(probe);
  if (!known) fail_create(errno);
  if (!S_ISREG(status.st_mode)) {
    return open_in_place(::open(name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail_write(errno);
  open_replacement(path, &status, access);
}

void OutputFile::open_in_place(int fd) {
  if (fd < 0) fail_create(errno);
  fd_ = fd;
}

// A replaced file's copy starts as the caller's alone and gets the old
// file's owner and mode before anything is written to it.
void OutputFile::open_replacement(const std::string& path, const struct stat* existing,
                                  NewFileAccess access) {
  base_ = fs::path(path).filename().string();
  if (base_.empty() || base_ == "." || base_ == "..") fail_create(EISDIR);
  folder_ = open_folder(folder_of(path));
  if (folder_ < 0) fail_create(errno);
  const mode_t mode = existing || access == NewFileAccess::owner_only ? 0600 : 0666;
  fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ >= 0 && !linkable(fd_)) ::close(std::exchange(fd_, -1));
  if (fd_ < 0) open_named_temporary(mode);
  if (existing) keep_owner_and_mode(*existing);
}

void OutputFile::open_named_temporary(mode_t mode) {
  name_temporary(
      [&](const char* name) {
        fd_ = ::openat(folder_, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd_ >= 0;
      },
      false);
}

// Only root may give a file away; others keep at least the group where they
// belong to it, and the new file is theirs.
void OutputFile::keep_owner_and_mode(const struct stat& existing) {
  if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
  }
  if (::fchmod(fd_, existing.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) fail_create(errno);
}

// Gives the temporary a fresh name in the folder through `make`, which
// returns false with errno set when it fails. The name is watched for
// signals from the moment it exists; they are held until it is watched.
void OutputFile::name_temporary(const std::function<bool(const char*)>& make, bool writing) {
  const SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name(base_);
    if (make(candidate.c_str())) {
      temporary_ = std::move(candidate);
      removed_on_signal_ = std::make_unique<RemovedOnSignal>(folder_, temporary_);
      return;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  writing ? fail_write(error) : fail_create(error);
}

void OutputFile::link_unnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  name_temporary(
      [&](const char* name) {
        return ::linkat(AT_FDCWD, self.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0;
      },
      true);
}

void OutputFile::rename_into_place() {
  const SignalsHeld held;
  if (::renameat(folder_, temporary_.c_str(), folder_, base_.c_str()) != 0) fail_write(errno);
  removed_on_signal_.reset();
  temporary_.clear();
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) fail_write(EBADF);
  if (!write_all(fd_, bytes)) fail_write(errno);
  if (folder_ >= 0) write_behind(static_cast<off_t>(bytes.size()));
}

// Starts the disk writing what has been written so far, a few MiB at a
// time, so that commit()'s sync waits only for the last of it. Failures
// are left for that sync to report.
void OutputFile::write_behind(off_t added) {
  constexpr off_t kWindow = off_t{8} << 20;
  written_ += added;
  if (written_ - started_ < kWindow) return;
  ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
  started_ = written_;
}

// The file reaches the disk before its name does, and the name before the
// run reports success. A folder on a file system that cannot sync folders,
// or one the caller may not read, is left to the system.
void OutputFile::commit() {
  if (fd_ < 0) fail_write(EBADF);
  if (folder_ >= 0) {
    if (::fsync(fd_) != 0) fail_write(errno);
    if (temporary_.empty()) link_unnamed();
    rename_into_place();
    if (::fsync(folder_) != 0 && errno != EBADF && errno != EINVAL) fail_write(errno);
  }
  if (::close(std::exchange(fd_, -1)) != 0) fail_write(errno);
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  removed_on_signal_.reset();
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

void OutputFile::fail_create(int error) const { fail("Unable to create ", name_, error); }

void OutputFile::fail_write(int error) const { fail("Unable to write ", name_, error); }

void string_to_file(std::string_view bytes, std::string_view name, bool append) {
  if (append) return append_to_file(bytes, std::string(name));
  OutputFile file(name);
  file.write(bytes);
  file.commit();
}

void flush_standard_output() {
  if (!std::cout.flush()) fail("Unable to write ", "standard output", errno);
}

}  // namespace jorv
