// SPDX-License-Identifier: Apache-2.0

#include "crypt/file_writing.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "crypt/output_target.h"
#include "files/path_error.h"
#include "files/pipes.h"

namespace jorv {
namespace {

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

// The folder open for reading, so that it can be synced, where the caller
// may read it; else as it is (a descriptor that only finds names).
int readable_folder(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder;
  ::close(folder);
  return fd;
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

void append_to_file(std::string_view bytes, const std::string& name, const WriteSeams& seams) {
  if (name.empty()) fail("Unable to create ", name, ENOENT);
  const OutputTarget target(name, seams.after_target_found);
  const int fd = target.open(O_WRONLY | O_APPEND);
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && write_all(fd, bytes);
  int error = errno;
  if (!ok && S_ISREG(opened.st_mode)) {
    // Put the file back as it was: cut off what was appended, or remove it.
    if (!target.descriptor() && !target.status()) {
      ::unlinkat(target.folder(), target.name().c_str(), 0);
    }
    [[maybe_unused]] const int ignored = ::ftruncate(fd, opened.st_size);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) fail("Unable to write ", name, error);
}

}  // namespace

OutputFile::OutputFile(std::string_view name, NewFileAccess access, WriteSeams seams)
    : seams_(std::move(seams)), name_(name) {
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
  OutputTarget target(name_, seams_.after_target_found);
  if (target.descriptor()) return open_in_place(target.open(O_WRONLY));
  const auto& found = target.status();
  if (found && !S_ISREG(found->st_mode)) return open_in_place(target.open(O_WRONLY | O_TRUNC));
  if (found && ::faccessat(target.folder(), target.name().c_str(), W_OK,
                           AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    fail_write(errno);
  }
  open_replacement(target, access);
}

void OutputFile::open_in_place(int fd) {
  if (fd < 0) fail_create(errno);
  fd_ = fd;
  widen_pipe(fd_);
}

OutputFile::OutputFile(const OutputFile& first, Sibling)
    : seams_(first.seams_),
      name_(first.name_),
      base_(first.base_),
      existing_(first.existing_),
      mode_(first.mode_) {
  try {
    folder_ = ::fcntl(first.folder_, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) fail_create(errno);
    open_temporary();
  } catch (...) {
    discard();
    throw;
  }
}

std::unique_ptr<OutputFile> OutputFile::another() const {
  if (folder_ < 0) fail_create(EINVAL);
  return std::make_unique<OutputFile>(*this, Sibling{});
}

// A replaced file's copy is the caller's alone until commit() gives it the
// old file's owner and mode, once it holds the whole result.
void OutputFile::open_replacement(OutputTarget& target, NewFileAccess access) {
  base_ = target.name();
  folder_ = readable_folder(target.release_folder());
  existing_ = target.status();
  mode_ = existing_ || access == NewFileAccess::owner_only ? 0600 : 0666;
  open_temporary();
}

void OutputFile::open_temporary() {
  if (!seams_.named_temporaries_only) {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_);
    if (fd_ >= 0 && !linkable(fd_)) ::close(std::exchange(fd_, -1));
  }
  if (fd_ < 0) open_named_temporary();
}

void OutputFile::open_named_temporary() {
  name_temporary(
      [&](const char* name) {
        fd_ = ::openat(folder_, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode_);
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
// time, and syncs it on a second thread every few tens of MiB, so that
// commit()'s sync waits only for the last of it. Only whole MiB are started:
// a page still being filled would make the next write wait for the disk.
void OutputFile::write_behind(off_t added) {
  constexpr off_t kWindow = off_t{8} << 20, kWhole = off_t{1} << 20;
  written_ += added;
  const off_t end = written_ / kWhole * kWhole;
  if (end - started_ < kWindow) return;
  ::sync_file_range(fd_, started_, end - started_, SYNC_FILE_RANGE_WRITE);
  started_ = end;
  sync_behind();
}

// A sync made while the file is still written; at most one waits at a
// time. Its failure is kept for commit(): a failed write is reported to one
// sync only, so it must not be lost here.
void OutputFile::sync_behind() {
  constexpr off_t kSyncWindow = off_t{32} << 20;
  if (written_ - synced_ < kSyncWindow || syncing_) return;
  if (!syncer_) syncer_.emplace();
  synced_ = written_;
  syncing_ = true;
  syncer_->post([this] {
    const int result = ::fdatasync(fd_);
    const int error = errno;
    syncing_ = false;
    if (result != 0) fail_write(error);
  });
}

// The file reaches the disk before its name does, and the name before the
// run reports success. A folder on a file system that cannot sync folders,
// or one the caller may not read, is left to the system. Every failure
// before the rename leaves the old file; only the folder's sync comes after.
void OutputFile::commit() {
  if (fd_ < 0) fail_write(EBADF);
  if (syncer_) syncer_->wait();
  if (folder_ >= 0) {
    if (existing_) keep_owner_and_mode(*existing_);
    if (::fsync(fd_) != 0) fail_write(errno);
    if (temporary_.empty()) link_unnamed();
  }
  if (::close(std::exchange(fd_, -1)) != 0) fail_write(errno);
  if (folder_ < 0) return;
  rename_into_place();
  if (::fsync(folder_) != 0 && errno != EBADF && errno != EINVAL) fail_folder_sync(errno);
}

void OutputFile::discard() {
  syncer_.reset();  // before its file is closed
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  removed_on_signal_.reset();
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

void OutputFile::fail_create(int error) const { fail("Unable to create ", name_, error); }

void OutputFile::fail_write(int error) const { fail("Unable to write ", name_, error); }

void OutputFile::fail_folder_sync(int error) const {
  throw std::invalid_argument(name_ +
                              " holds the new result, but its folder could not be synced (" +
                              reason(error) + "): it may not survive a power cut.");
}

void string_to_file(std::string_view bytes, std::string_view name, bool append,
                    const WriteSeams& seams) {
  if (append) return append_to_file(bytes, std::string(name), seams);
  OutputFile file(name, NewFileAccess::umask, seams);
  file.write(bytes);
  file.commit();
}

void flush_standard_output() {
  if (!std::cout.flush()) fail("Unable to write ", "standard output", errno);
}

}  // namespace jorv
