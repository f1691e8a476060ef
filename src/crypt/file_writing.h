// SPDX-License-Identifier: Apache-2.0
// Writing results to files without ever leaving half of one behind.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/layer_thread.h"
#include "crypt/signal_cleanup.h"

namespace jorv {

class OutputTarget;

// Who may read a file that a result newly creates: whoever the umask lets, or
// the caller alone (mode 0600, for decrypted plaintext).
enum class NewFileAccess { umask, owner_only };

// Where a caller may step into the writing of a result; the defaults are
// the program's.
struct WriteSeams {
  // Called once the target has been found, before it is opened or replaced.
  std::function<void()> after_target_found;
  // Makes named temporaries, as on file systems that have no unnamed ones.
  bool named_temporaries_only = false;
};

// A file result written in pieces and shown at once.
// - A regular or missing target is written to a file in its folder that has
//   no name (or, where the file system cannot do that, a ".NAME.XXXXXX" name
//   removed on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE; SIGKILL leaves
//   it). It is the caller's alone (mode 0600) unless it makes a new file for
//   whoever the umask lets read it. commit() syncs it to
//   disk, renames it over the target and syncs the folder, so a crash at any
//   moment leaves the old file or the whole new one. While a large file is
//   written, a second thread syncs what it holds so far, so that the disk
//   works while the result is still being made and commit() waits only for
//   the last of it. A replaced file keeps
//   its mode (less set-user-ID and set-group-ID), owner and group as far as
//   the caller may set them, given only by commit(); other hard links to it
//   keep the old content.
// - The target is found once, as OutputTarget walks its path: symbolic links
//   are followed and the file they lead to is replaced, but nothing another
//   user planted in or below a shared sticky folder (such as /tmp) is
//   walked, written through or into. What is checked is what is written.
// - A path that leads to one of the program's own descriptors, however
//   spelled ("/dev/stdout", "/dev//stdout", "/dev/fd/N",
//   "/proc/thread-self/fd/N", a link to one), is written through the
//   descriptor already open (a ">>" redirection appends), never replaced;
//   any other target that is not a regular file (a terminal,
//   /dev/null, a FIFO) is written in place.
// An uncommitted OutputFile leaves the target as it was and nothing beside it.
class OutputFile {
 public:
  // Throws std::invalid_argument "Unable to create <name>: <reason>" (also
  // for an empty name, a directory, a dangling symbolic link, or an entry
  // refused in a shared sticky folder) or "Unable to write <name>:
  // <reason>" for a file the caller may not write.
  explicit OutputFile(std::string_view name, NewFileAccess access = NewFileAccess::umask,
                      WriteSeams seams = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`. Throws std::invalid_argument "Unable to write
  // <name>: <reason>".
  void write(std::string_view bytes);
  // Puts the file in place of the target, as above. Throws like write()
  // while the old file stays; once the new one has its name, a failed sync
  // of the folder throws std::invalid_argument "<name> holds the new result,
  // but its folder could not be synced (<reason>): it may not survive a power
  // cut."
  void commit();
  // True when write() reaches the target at once (a descriptor, a terminal,
  // a FIFO, a device), so that what is written cannot be taken back.
  bool in_place() const { return folder_ < 0; }
  // Another result for the same target, in the folder found when this one
  // was opened (the path is not walked again): whichever of them is
  // committed replaces the target. Not for a result written in place.
  // Throws as the constructor does.
  std::unique_ptr<OutputFile> another() const;

  // Only another() makes one this way.
  struct Sibling {};
  OutputFile(const OutputFile& first, Sibling);

 private:
  void open(NewFileAccess access);
  void open_in_place(int fd);
  void open_replacement(OutputTarget& target, NewFileAccess access);
  void open_temporary();
  void open_named_temporary();
  void keep_owner_and_mode(const struct stat& existing);
  void name_temporary(const std::function<bool(const char*)>& make, bool writing);
  void link_unnamed();
  void rename_into_place();
  void write_behind(off_t added);
  void sync_behind();
  void discard();  // closes everything and removes the temporary
  [[noreturn]] void fail_create(int error) const;
  [[noreturn]] void fail_write(int error) const;
  [[noreturn]] void fail_folder_sync(int error) const;

  WriteSeams seams_;
  std::string name_;                     // as the user gave it, for messages
  int fd_ = -1;                          // the file being written
  int folder_ = -1;                      // the target's folder; -1 when writing in place
  std::string base_;                     // the target's name in its folder
  std::string temporary_;                // the temporary's name in the folder, once it has one
  std::optional<struct stat> existing_;  // the file replaced, if there is one
  mode_t mode_ = 0600;                   // the temporary's mode while it is written
  std::unique_ptr<RemovedOnSignal> removed_on_signal_;
  off_t written_ = 0;  // bytes written so far
  off_t started_ = 0;  // bytes the disk has been asked to write
  off_t synced_ = 0;   // bytes a background sync has been asked for
  std::atomic<bool> syncing_ = false;
  std::optional<LayerThread> syncer_;  // the background syncs, once needed
};

// Writes `bytes` to the file `name`, replacing its contents (append false,
// through an OutputFile) or after them (append true, to the target found as
// OutputFile finds it; a failed append cuts the file back to its former
// length). Throws std::invalid_argument "Unable to create <name>: <reason>"
// or "Unable to write <name>: <reason>".
void string_to_file(std::string_view bytes, std::string_view name, bool append,
                    const WriteSeams& seams = {});

// Flushes standard output. Throws std::invalid_argument "Unable to write
// standard output: <reason>" if any write to it has failed (a full disk, a
// closed descriptor).
void flush_standard_output();

}  // namespace jorv
