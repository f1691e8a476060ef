// SPDX-License-Identifier: Apache-2.0

#include "crypt/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <system_error>
#include <utility>

#include "files/path_error.h"

namespace jorv {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows

[[noreturn]] void refuse(std::string_view path, std::string_view reason) {
  throw path_error("Unable to create ", path, reason);
}

[[noreturn]] void refuse(std::string_view path, int error) {
  refuse(path, std::generic_category().message(error));
}

// A descriptor closed when it goes out of scope.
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
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The names of `path` in order, without empty ones and ".".
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    const std::string_view name = path.substr(0, end);
    if (!name.empty() && name != ".") names.emplace_back(name);
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string_view kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISSOCK(mode)) return "socket";
  return "entry";
}

// In a sticky folder that others may write, anyone can plant an entry that
// the caller then writes through or into: a link that sends the result
// elsewhere, a file or FIFO that its owner reads. Such entries are used only
// when the caller or the folder's owner owns them: the kernel's strictest
// rules for links, files and FIFOs in sticky folders, applied to every type
// and kept whether or not the system enforces them itself.
bool shared_sticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

// A path walked one name at a time, with the folder reached so far held open.
class Walk {
 public:
  explicit Walk(std::string_view path) : path_(path), names_(names_of(path)) {
    if (path.empty()) refuse(path_, ENOENT);
    start(path.front() == '/');
    wants_folder_ = path.back() == '/';
  }

  // Takes the next name: a folder is entered, a link followed. True when the
  // name was the last and not a link, with its status in `found` (none when
  // nothing has the name).
  bool step(std::optional<struct stat>& found) {
    if (names_.empty()) refuse(path_, EISDIR);
    name_ = std::move(names_.front());
    names_.pop_front();
    Descriptor entry(::openat(folder_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return missing(found);
    struct stat status {};
    if (::fstat(entry.get(), &status) != 0) refuse(path_, errno);
    if (S_ISLNK(status.st_mode)) return follow(entry, status);
    if (S_ISDIR(status.st_mode)) return enter(std::move(entry));
    if (!names_.empty() || wants_folder_) refuse(path_, ENOTDIR);
    check(status);
    found = status;
    return true;
  }

  const std::string& name() const { return name_; }
  int release_folder() { return folder_.release(); }

 private:
  void start(bool from_root) {
    folder_ = Descriptor(::open(from_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) refuse(path_, errno);
    shown_.clear();
    if (from_root) shown_.push_back('/');
  }

  bool missing(std::optional<struct stat>& found) {
    // A link that points nowhere is not written through: where it points
    // is no file yet.
    if (errno != ENOENT || !names_.empty() || from_link_) refuse(path_, errno);
    if (wants_folder_) refuse(path_, EISDIR);
    found.reset();
    return true;
  }

  bool enter(Descriptor entry) {
    if (names_.empty()) refuse(path_, EISDIR);
    folder_ = std::move(entry);
    shown_ = joined(shown_, name_);
    return false;
  }

  bool follow(const Descriptor& link, const struct stat& status) {
    check(status);
    if (++links_ > kMaxLinks) refuse(path_, ELOOP);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n <= 0) refuse(path_, n < 0 ? errno : ENOENT);
    target.resize(static_cast<size_t>(n));
    if (names_.empty()) {
      from_link_ = true;
      wants_folder_ = wants_folder_ || target.back() == '/';
    }
    if (target.front() == '/') start(true);
    const auto more = names_of(target);
    names_.insert(names_.begin(), more.begin(), more.end());
    return false;
  }

  void check(const struct stat& entry) const {
    struct stat folder {};
    if (::fstat(folder_.get(), &folder) != 0) refuse(path_, errno);
    if (!shared_sticky(folder) || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid) {
      return;
    }
    refuse(path_, "the " + std::string(kind_of(entry.st_mode)) + " " + joined(shown_, name_) +
                      " belongs to neither you nor the folder's owner, in a sticky folder that "
                      "others may write");
  }

  std::string path_;
  std::deque<std::string> names_;  // still to walk
  Descriptor folder_;              // the folder reached so far
  std::string shown_;              // its path as walked, for messages
  std::string name_;               // the name taken last
  int links_ = 0;
  bool from_link_ = false;     // the last name comes from a link
  bool wants_folder_ = false;  // the last name ended with "/"
};

}  // namespace

OutputTarget::OutputTarget(std::string_view path) : path_(path) {
  Walk walk(path);
  while (!walk.step(status_)) {
  }
  name_ = walk.name();
  folder_ = walk.release_folder();
  if (g_after_target_found) g_after_target_found();
}

OutputTarget::~OutputTarget() {
  if (folder_ >= 0) ::close(folder_);
}

int OutputTarget::open(int flags, mode_t mode) const {
  const int create = status_ ? 0 : O_CREAT | O_EXCL;
  const int fd =
      ::openat(folder_, name_.c_str(), flags | create | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
  const int error = errno;
  struct stat now {};
  const bool same =
      fd >= 0 && (!status_ || (::fstat(fd, &now) == 0 && now.st_dev == status_->st_dev &&
                               now.st_ino == status_->st_ino));
  if (same) return fd;
  if (fd >= 0) ::close(fd);
  if (fd >= 0 || error == EEXIST || error == ELOOP || (status_ && error == ENOENT)) {
    refuse(path_, "it changed while it was being opened");
  }
  refuse(path_, error);
}

int OutputTarget::release_folder() { return std::exchange(folder_, -1); }

}  // namespace jorv
