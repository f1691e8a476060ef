// SPDX-License-Identifier: Apache-2.0

#include "crypt/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/descriptor.h"
#include "files/path_error.h"
#include "files/standard_streams.h"

namespace jorv {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows

[[noreturn]] void refuse(std::string_view path, std::string_view reason) {
  throw path_error("Unable to create ", path, reason);
}

[[noreturn]] void refuse(std::string_view path, int error) {
  refuse(path, std::generic_category().message(error));
}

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
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISSOCK(mode)) return "socket";
  return "entry";
}

// In a sticky folder that others may write, anyone can plant an entry that
// the caller then writes through or into: a folder, a link that sends the
// result elsewhere, a file or FIFO that its owner reads. So once the walk has
// passed such a folder, an entry is used only when the caller, root or that
// first folder's owner owns it, whatever this system's own settings for
// sticky folders, as long as the folder holding it may be written by anyone
// else (by its mode or by its owner). A folder that only those users can
// write makes what it holds trusted again: nobody else can have put it there.
// A sticky folder further down adds no owner: whoever could plant it could
// plant the rest.
bool shared_sticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

// "alice (uid 1000)", or "uid 1000" for a user with no name.
std::string user_shown(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    text = std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
}

// The shared sticky folder a walk has passed first.
struct StickyFolder {
  uid_t owner;
  std::string shown;
};

// The folders from `here` up to the root, `here` first, reached by "..":
// the folders a relative path starts below, however the caller got there.
std::vector<struct stat> folders_above(int here) {
  std::vector<struct stat> chain;
  Descriptor folder(::openat(here, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (;;) {
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0) return chain;
    if (!chain.empty() && chain.back().st_dev == status.st_dev &&
        chain.back().st_ino == status.st_ino) {
      return chain;  // the root is its own parent
    }
    chain.push_back(status);
    folder = Descriptor(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
}

// The paths of `count` folders from the current folder up, as messages show
// them: taken from the current folder's path where it has as many parts,
// else "." and "..", "../..", and so on.
std::vector<std::string> shown_folders_above(size_t count) {
  std::error_code ignored;
  const std::filesystem::path current = std::filesystem::current_path(ignored);
  std::vector<std::string> shown{current.root_path().string()};
  for (const auto& part : current.relative_path()) shown.push_back(joined(shown.back(), part));
  std::reverse(shown.begin(), shown.end());
  if (shown.size() == count && current.is_absolute()) return shown;
  shown.assign(1, ".");
  for (std::string up = ".."; shown.size() < count; up += "/..") shown.push_back(up);
  return shown;
}

// A number in decimal, as descriptors and process IDs are named in /proc:
// "1", "01"; none for anything else.
std::optional<int> decimal_number(std::string_view name) {
  int number = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (name.empty() || name.front() == '-' || error != std::errc() ||
      end != name.data() + name.size()) {
    return std::nullopt;
  }
  return number;
}

// Takes the last name off `path` and returns it.
std::string_view pop_name(std::string_view& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::exchange(path, std::string_view());
  const std::string_view name = path.substr(slash + 1);
  path = path.substr(0, slash);
  return name;
}

// Whether `folder` is this process's own list of descriptors, however it was
// reached: /proc/PID/fd or /proc/PID/task/TID/fd of a /proc mounted anywhere.
// Its entries are links that the system resolves to the open file itself, so
// they are never walked as text.
bool own_descriptors(int folder) {
  struct statfs mounted {};
  if (::fstatfs(folder, &mounted) != 0 || mounted.f_type != PROC_SUPER_MAGIC) return false;
  std::string self("/proc/self/fd/");
  self.append(std::to_string(folder));
  char where[PATH_MAX];
  const ssize_t n = ::readlink(self.c_str(), where, sizeof where);
  if (n <= 0) return false;
  std::string_view rest(where, static_cast<size_t>(n));
  if (pop_name(rest) != "fd") return false;
  const auto id = decimal_number(pop_name(rest));  // the process's, or a thread's
  if (id == ::getpid()) return true;
  return id && pop_name(rest) == "task" && decimal_number(pop_name(rest)) == ::getpid();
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
  // nothing has the name), or when it names one of this process's
  // descriptors, then in `descriptor`.
  bool step(std::optional<struct stat>& found, std::optional<int>& descriptor) {
    if (names_.empty()) refuse(path_, EISDIR);
    name_ = std::move(names_.front());
    names_.pop_front();
    if (in_own_descriptors_) return take_descriptor(descriptor);
    Descriptor entry(::openat(folder_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return missing(found);
    struct stat status {};
    if (::fstat(entry.get(), &status) != 0) refuse(path_, errno);
    check(status, joined(shown_, name_));
    if (S_ISLNK(status.st_mode)) return follow(entry);
    if (S_ISDIR(status.st_mode)) return enter(std::move(entry));
    if (!names_.empty() || wants_folder_) refuse(path_, ENOTDIR);
    found = status;
    return true;
  }

  const std::string& name() const { return name_; }
  int release_folder() { return folder_.release(); }

 private:
  void start(bool from_root) {
    shown_.assign(from_root ? 1 : 0, '/');
    Descriptor folder(::open(from_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) refuse(path_, errno);
    if (!from_root) judge_folders_above(folder.get());
    reach(std::move(folder));
  }

  // A relative path is judged as its absolute spelling is: the folders from
  // the root down to the current folder are walked first, by their
  // descriptors, so that a shared sticky folder above counts however the
  // caller got below it. Where none is above (a bind mount of a folder in
  // one, say), only the caller and root are trusted in folders others may
  // write.
  void judge_folders_above(int here) {
    const std::vector<struct stat> chain = folders_above(here);
    const std::vector<std::string> shown = shown_folders_above(chain.size());
    for (size_t i = chain.size(); i-- > 1;) {
      note(chain[i], shown[i]);
      check(chain[i - 1], shown[i - 1]);
    }
    guarded_ = true;
  }

  // Makes `folder` the folder reached, noting the first shared sticky one.
  void reach(Descriptor folder) {
    if (folder.get() < 0) refuse(path_, errno);
    folder_ = std::move(folder);
    in_own_descriptors_ = own_descriptors(folder_.get());
    struct stat status {};
    if (::fstat(folder_.get(), &status) != 0) refuse(path_, errno);
    note(status, shown_folder());
  }

  // Takes in the folder `status` reached, shown as `shown`: whether it is the
  // first shared sticky folder, and whether what it holds is suspect.
  void note(const struct stat& status, const std::string& shown) {
    if (!sticky_ && shared_sticky(status)) sticky_ = StickyFolder{status.st_uid, shown};
    guarded_ = guarded_ || sticky_;
    suspect_ = guarded_ && (!trusted(status.st_uid) || (status.st_mode & (S_IWGRP | S_IWOTH)));
    holder_shown_ = shown;
  }

  bool trusted(uid_t user) const {
    return user == ::geteuid() || user == 0 || (sticky_ && user == sticky_->owner);
  }

  // The folder reached, as messages name it: the current folder by its path.
  std::string shown_folder() const {
    if (!shown_.empty()) return shown_;
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
  }

  bool take_descriptor(std::optional<int>& descriptor) {
    descriptor = decimal_number(name_);
    if (!descriptor) refuse(path_, ENOENT);
    if (!names_.empty() || wants_folder_) refuse(path_, ENOTDIR);
    return true;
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
    shown_ = joined(shown_, name_);
    reach(std::move(entry));
    return false;
  }

  bool follow(const Descriptor& link) {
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

  // Refuses `entry`, shown as `shown`, of a suspect folder unless a trusted
  // user owns it.
  void check(const struct stat& entry, const std::string& shown) const {
    if (!suspect_ || trusted(entry.st_uid)) return;
    const std::string what = "the " + std::string(kind_of(entry.st_mode)) + " " + shown +
                             " belongs to " + user_shown(entry.st_uid) + "; ";
    if (!sticky_) {
      refuse(path_, what + "in the folder " + holder_shown_ +
                        ", which others may write, only what you or root own is used");
    }
    refuse(path_, what + "past the sticky folder " + sticky_->shown +
                      ", which others may write, only what you, root or its owner own is used");
  }

  std::string path_;
  std::deque<std::string> names_;  // still to walk
  Descriptor folder_;              // the folder reached so far
  std::string shown_;              // its path as walked, for messages
  std::string name_;               // the name taken last
  std::optional<StickyFolder> sticky_;
  bool guarded_ = false;      // entries of folders others may write are checked
  bool suspect_ = false;      // the folder reached is one of those
  std::string holder_shown_;  // the folder reached, as messages show it
  int links_ = 0;
  bool from_link_ = false;           // the last name comes from a link
  bool wants_folder_ = false;        // the last name ended with "/"
  bool in_own_descriptors_ = false;  // the folder is /proc/self/fd, however reached
};

}  // namespace

OutputTarget::OutputTarget(std::string_view path, const std::function<void()>& after_found)
    : path_(path) {
  Walk walk(path);
  while (!walk.step(status_, descriptor_)) {
  }
  name_ = walk.name();
  folder_ = walk.release_folder();
  if (descriptor_) check_descriptor(*descriptor_);
  if (after_found) after_found();
}

// Only what the caller handed over is written through: a descriptor the
// program opened itself (an input, a spool) carries close-on-exec, which no
// inherited one can, and a standard stream closed at start is /dev/null now.
void OutputTarget::check_descriptor(int fd) const {
  if (const auto closed = closed_at_start(fd)) refuse(path_, *closed);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) refuse(path_, errno);
  if (flags & FD_CLOEXEC) refuse(path_, "it is none of the descriptors the program was given");
}

OutputTarget::~OutputTarget() {
  if (folder_ >= 0) ::close(folder_);
}

int OutputTarget::open(int flags, mode_t mode) const {
  if (descriptor_) {
    const int fd = ::fcntl(*descriptor_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) refuse(path_, errno);
    return fd;
  }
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
