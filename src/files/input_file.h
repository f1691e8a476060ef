// SPDX-License-Identifier: Apache-2.0
// Reading input files: one file opened once, sized, and read front to back in
// pieces or whole, with the fixed messages for what goes wrong.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jorv {

// An input file open for reading. Closed when destroyed.
class InputFile {
 public:
  // Opens `path` for reading. Throws std::invalid_argument "No file to read."
  // for an empty path, "Unable to open <path>: <the system's reason>" when it
  // cannot be opened, "Unable to open <path>: standard input is closed" when
  // it leads to standard input and that was closed at start.
  explicit InputFile(std::string_view path);
  // Reads standard input, named "standard input" in messages.
  struct StandardInput {};
  explicit InputFile(StandardInput);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The path as given, for messages.
  const std::string& path() const { return path_; }

  // The size of a regular file when it was opened; nothing for a pipe, a
  // terminal, a device or a folder.
  std::optional<uint64_t> size() const { return size_; }

  // The size of a regular file. For anything else throws
  // std::invalid_argument "Unable to read <path>: Is a directory" for a
  // folder, or "...: it is not a regular file, so it cannot be read whole".
  uint64_t regular_size() const;

  // Reads at most `max` bytes at the current position into `out`; 0 only at
  // the end, and from then on for anything but a regular file. Throws std::invalid_argument "Unable
  // to read <path>: <the system's reason>".
  size_t read_some(char* out, size_t max);

  // As read_some, but a failed read returns nothing instead of throwing; the
  // failure is kept for check_reads().
  std::optional<size_t> try_read(char* out, size_t max) noexcept;

  // Fills out[0, count). Throws "Unable to read <path>: <reason>" when
  // reading fails or the file ends first ("it ended early").
  void read_exactly(char* out, size_t count);

  // Reads at most `max` bytes from `offset` past where reading began, in a
  // regular file, without moving the position or counting as a read;
  // nothing on failure.
  std::optional<size_t> read_at(uint64_t offset, char* out, size_t max) const noexcept;

  // Goes back to where reading began, for a regular file; false for anything
  // else, which cannot be read twice.
  bool rewind();

  // Bytes read so far at the current position.
  uint64_t bytes_read() const { return done_; }

  // Throws "Unable to read <path>: <reason>" if a read failed (the system's
  // reason), or if a regular file ended before the size it had when opened
  // ("the file changed while it was read").
  void check_reads() const;

  // Throws std::invalid_argument "Unable to read <path>", followed by
  // ": <reason>" when a reason is given.
  [[noreturn]] void fail_read(std::string_view reason = {}) const;

 private:
  void adopt(int fd);

  std::string path_;
  int fd_ = -1;
  std::optional<uint64_t> size_;
  off_t start_ = 0;  // where reading began
  bool folder_ = false;
  uint64_t done_ = 0;
  bool ended_ = false;
  int error_ = 0;  // errno of a failed read, kept for check_reads()
};

// The number of bytes a whole read of `file` takes: `count`, or the size of
// the regular file when `count` is 0. Throws as InputFile::regular_size(), or
// "Unable to read <path>: it is too large to read whole" beyond what one
// buffer can hold.
size_t whole_read_size(const InputFile& file, uint64_t count);

// Returns the first `count` bytes of the file at `path` exactly as stored, or
// the whole file when `count` is 0. `String` is std::string or SecureString
// (for plaintext). Throws the errors of InputFile: "No file to read.",
// "Unable to open <path>: <reason>", "Unable to read <path>: <reason>" (also
// when the file holds fewer bytes than asked, or the whole of something
// other than a regular file is asked for).
template <typename String = std::string>
String string_from_file(std::string_view path, uint64_t count = 0) {
  InputFile file(path);
  String bytes(whole_read_size(file, count), '\0');
  file.read_exactly(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace jorv
