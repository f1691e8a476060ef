// SPDX-License-Identifier: Apache-2.0
// Input files: exact bytes, sizes, pieces, and the fixed messages of every
// failure, each ending with its reason.
#include "files/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "crypt/secure.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::TempDir;

// Gives the text of the Error that the action throws, or "no error" when it returns normally, so a
// missing failure appears as a plain mismatch. An exception of another type passes through and
// fails the test.
template <typename Error>
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// The four-byte buffer forces several reads even for short files: ten bytes need at least three. A
// read of 0 bytes ends the loop.
std::string read_all(InputFile& file) {
  std::string text;
  char piece[4];
  while (const size_t got = file.read_some(piece, sizeof piece)) text.append(piece, got);
  return text;
}

// A Unix socket at `path`, which exists but cannot be opened for reading.
int bind_socket(const std::string& path) {
  // The caller must close the returned descriptor. The address starts zeroed and the copy stops
  // one byte short of sun_path, so the path stays terminated.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(StringFromFile, ReturnsTheBytesExactlyAsStored) {
  TempDir dir;
  // The length is given because the literal holds a zero byte at index 4, where a plain C string
  // would end.
  const std::string bytes("P6\r\n\0\xff\x1a tail\n", 12);
  testing::write_file(dir.file("f.bin"), bytes);
  EXPECT_EQ(string_from_file(dir.file("f.bin")), bytes);
  EXPECT_EQ(string_from_file(dir.file("f.bin"), 3), "P6\r");
  EXPECT_EQ(string_from_file<SecureString>(dir.file("f.bin")),
            SecureString(bytes.begin(), bytes.end()));
  testing::write_file(dir.file("empty"), "");
  EXPECT_EQ(string_from_file(dir.file("empty")), "");
}

TEST(StringFromFile, FailsWithFixedMessages) {
  TempDir dir;
  testing::write_file(dir.file("short"), "abc");
  // The returned action keeps its own copies of the path and count, so it can run after this call
  // has returned.
  const auto read = [](const std::string& path, uint64_t count = 0) {
    return [=] { string_from_file(path, count); };
  };
  EXPECT_EQ(message_of<std::invalid_argument>(read("")), "No file to read.");
  EXPECT_EQ(message_of<std::invalid_argument>(read(dir.file("missing"))),
            "Unable to open " + dir.file("missing") + ": No such file or directory");
  // Four bytes are asked of a file that holds three.
  EXPECT_EQ(message_of<std::invalid_argument>(read(dir.file("short"), 4)),
            "Unable to read " + dir.file("short") + ": it ended early");
  // A folder opens, but has no file size and cannot be read.
  const std::string folder = dir.path().string();
  EXPECT_EQ(message_of<std::invalid_argument>(read(folder)),
            "Unable to read " + folder + ": Is a directory");
  EXPECT_EQ(message_of<std::invalid_argument>(read(folder, 1)),
            "Unable to read " + folder + ": Is a directory");
}

TEST(InputFile, OpeningFailsWithFixedMessages) {
  TempDir dir;
  const std::string socket = dir.file("socket");
  // Binding creates the socket's entry in the folder, so opening it fails with a different reason
  // from a missing path.
  const int fd = bind_socket(socket);
  const auto open = [](const std::string& path) { return [=] { InputFile file(path); }; };
  EXPECT_EQ(message_of<std::invalid_argument>(open("")), "No file to read.");
  EXPECT_EQ(message_of<std::invalid_argument>(open(dir.file("missing"))),
            "Unable to open " + dir.file("missing") + ": No such file or directory");
  EXPECT_EQ(message_of<std::invalid_argument>(open(socket)),
            "Unable to open " + socket + ": No such device or address");
  ::close(fd);
}

TEST(InputFile, ReadingAFolderFails) {
  TempDir dir;
  InputFile folder(dir.path().string());
  // Opening a folder for reading succeeds; the error comes only with the first read.
  EXPECT_FALSE(folder.size());
  char byte;
  EXPECT_EQ(message_of<std::invalid_argument>([&] { folder.read_some(&byte, 1); }),
            "Unable to read " + dir.path().string() + ": Is a directory");
  // Called after the failed read, the check reports that same reason, while fail_read below puts
  // the caller's own words after the path.
  EXPECT_EQ(message_of<std::invalid_argument>([&] { folder.check_reads(); }),
            "Unable to read " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(message_of<std::invalid_argument>([&] { folder.fail_read("why"); }),
            "Unable to read " + dir.path().string() + ": why");
}

TEST(InputFile, PipesHaveNoSizeAndAreReadToTheirEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Eleven bytes fit in the pipe's buffer, so the write returns although nobody is reading yet.
  // The write end is then closed, since read_all would otherwise wait for more instead of meeting
  // the end.
  ASSERT_EQ(::write(ends[1], "piped bytes", 11), 11);
  ::close(ends[1]);
  // Opening through /dev/fd gives the InputFile a descriptor of its own, so ends[0] can be closed
  // afterwards but not before.
  InputFile pipe("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  EXPECT_FALSE(pipe.size());
  // Where size() merely comes back empty, regular_size() throws. It consumes nothing: all eleven
  // bytes are still there for read_all.
  EXPECT_EQ(
      message_of<std::invalid_argument>([&] { pipe.regular_size(); }),
      "Unable to read " + pipe.path() + ": it is not a regular file, so it cannot be read whole");
  EXPECT_EQ(read_all(pipe), "piped bytes");
  EXPECT_EQ(pipe.bytes_read(), 11u);
  EXPECT_NO_THROW(pipe.check_reads());
}

TEST(InputFile, FileCutWhileReadFailsTheCheck) {
  TempDir dir;
  testing::write_file(dir.file("f"), "0123456789");
  InputFile file(dir.file("f"));
  EXPECT_EQ(file.regular_size(), 10u);
  // Cuts the same file that is already open, so the descriptor sees the new end. Reading then
  // stops at 6 of the 10 bytes without an error, and only check_reads reports the change.
  std::filesystem::resize_file(dir.file("f"), 6);
  EXPECT_EQ(read_all(file), "012345");
  EXPECT_EQ(message_of<std::invalid_argument>([&] { file.check_reads(); }),
            "Unable to read " + dir.file("f") + ": the file changed while it was read");
}

TEST(InputFile, ReadAtLeavesThePositionAlone) {
  TempDir dir;
  testing::write_file(dir.file("f"), "0123456789");
  InputFile file(dir.file("f"));
  char piece[4];
  ASSERT_EQ(file.read_some(piece, 2), 2u);
  // Offset 7 of ten bytes leaves three to read, so a request for four comes back short. The next
  // read_some goes on from position 2, not 10, and check_reads still passes: 2 and 8 bytes read in
  // order make up the whole file.
  EXPECT_EQ(file.read_at(7, piece, 4), 3u);
  EXPECT_EQ(std::string(piece, 3), "789");
  EXPECT_EQ(read_all(file), "23456789");
  EXPECT_NO_THROW(file.check_reads());
}

}  // namespace
}  // namespace jorv
