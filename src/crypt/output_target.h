// SPDX-License-Identifier: Apache-2.0
// Finding the file a result goes to: the path walked one name at a time from
// folders held open, so that what is checked is what is then written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jorv {

// Where a path leads: the folder that holds the target, held open, and the
// target's name in it.
class OutputTarget {
 public:
  // Walks `path` one name at a time, reading and following each symbolic
  // link by hand (40 at most). Once the walk has passed a shared sticky
  // folder (sticky, and writable by others or by a group), every later entry
  // of any type, folders and links included, must belong to the caller, to
  // root or to that first folder's owner, whatever this system's own
  // settings for such folders. A link that points nowhere, or a folder as
  // the target, is refused too. A path that leads into this process's own
  // /proc/PID/fd, in any spelling (/dev/stdout, /dev/fd/N, links to them),
  // names that descriptor, which must be one the program was started with
  // and open then. Throws std::invalid_argument "Unable to create <path>:
  // <reason>". `after_found`, when given, is called once the target has been
  // found, before anything is opened or replaced.
  explicit OutputTarget(std::string_view path, const std::function<void()>& after_found = {});
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  int folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // The target as it was found; none when nothing had its name or when it is
  // a descriptor.
  const std::optional<struct stat>& status() const { return status_; }
  // The descriptor the path names, if it names one.
  std::optional<int> descriptor() const { return descriptor_; }

  // Opens the target for writing with `flags` (O_TRUNC, O_APPEND): the very
  // file found or, if there was none, a new one with `mode` less the umask.
  // A descriptor is duplicated as it stands, its flags unchanged.
  // Throws std::invalid_argument "Unable to create <path>: <reason>", also
  // when the name has come to hold something else.
  int open(int flags, mode_t mode = 0666) const;
  // Hands the folder over to the caller, who must close it.
  int release_folder();

 private:
  void check_descriptor(int fd) const;

  std::string path_;  // as the user gave it, for messages
  int folder_ = -1;
  std::string name_;
  std::optional<struct stat> status_;
  std::optional<int> descriptor_;
};

}  // namespace jorv
