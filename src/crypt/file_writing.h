// Writing results to files without ever leaving half of one behind.
#pragma once

#include <string>
#include <string_view>

namespace jorv {

// A file result written in pieces and shown at once. A regular or missing
// target is written to a temporary file in its folder and renamed over it by
// commit(), keeping an existing file's permissions; a target that exists and is
// not a regular file (a terminal, /dev/null, a FIFO) is written in place.
// An uncommitted OutputFile removes its temporary and leaves the target as it was.
class OutputFile {
 public:
  // Throws std::invalid_argument "Unable to create <name>" (also for an empty
  // name or a directory).
  explicit OutputFile(std::string_view name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all of `bytes`. Throws std::invalid_argument "Unable to write <name>".
  void write(std::string_view bytes);
  // Closes the file and puts it in place of the target. Throws like write().
  void commit();

 private:
  [[noreturn]] void fail_write() const;

  std::string name_;  // as the user gave it, for messages
  std::string target_;
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
};

// Writes `bytes` to the file `name`, replacing its contents (append false,
// through an OutputFile) or after them (append true; a failed append cuts the
// file back to its former length). Throws std::invalid_argument "Unable to
// create <name>" or "Unable to write <name>".
void string_to_file(std::string_view bytes, std::string_view name, bool append);

}  // namespace jorv
