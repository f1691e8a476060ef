// Whole-file reading: exact bytes, counts and the three failures.
#include "image/file_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "crypt/secure.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::TempDir;

// Files written to a temporary directory are read back whole, in part and into a SecureString, and
// each failure is compared by its message. This helper catches only `Error`, so an exception of
// another type escapes and fails the test.
template <typename Error>
std::string message_of(const std::string& path, uint64_t count = 0) {
  try {
    string_from_file(path, count);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(StringFromFile, ReturnsTheBytesExactlyAsStored) {
  TempDir dir;
  // The length is given because a plain literal would end at the zero byte. Text-mode reading
  // could alter the CR LF or stop at 0x1a.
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
  EXPECT_EQ(message_of<std::invalid_argument>(""), "No file to read.");
  EXPECT_EQ(message_of<std::invalid_argument>(dir.file("missing")),
            "Unable to open " + dir.file("missing"));
  // Asking for 4 bytes of a 3-byte file throws instead of returning the 3.
  EXPECT_EQ(message_of<std::invalid_argument>(dir.file("short"), 4),
            "Unable to read " + dir.file("short"));
  // A directory opens but has no file size: the platform's error passes through.
  EXPECT_NE(message_of<std::filesystem::filesystem_error>(dir.path().string()), "no error");
}

}  // namespace
}  // namespace jorv
