// SPDX-License-Identifier: Apache-2.0
// A PIN or key read from a file: its first line, without the line end, and
// messages that name the file but never show what it holds.
#include "app/secret_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace jorv {
namespace {

const SecretName kPin{"PIN", "-pin-file"};

std::string read_or_message(const std::string& path) {
  try {
    const SecureString line = read_secret_file(kPin, path);
    return std::string(line.begin(), line.end());
  } catch (const std::invalid_argument& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(SecretFile, FirstLineWithoutItsLineEnd) {
  struct Case {
    std::string content, read;
  };
  const std::vector<Case> cases = {
      {"27182818\n", "27182818"},
      {"27182818\r\n", "27182818"},
      {"27182818", "27182818"},
      {"27182818\nsecond line\n", "27182818"},
      {" 2718 2818 \n", " 2718 2818 "},
      {"ab\xE9:314150\r\n", "ab\xE9:314150"},
      // The longest line taken: 4 KiB with its line end.
      {std::string(4095, '7') + "\n" + std::string(9000, '8'), std::string(4095, '7')},
      {std::string(4094, '7') + "\r\n", std::string(4094, '7')},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir.file("pin"), c.content);
    EXPECT_EQ(read_or_message(dir.file("pin")), c.read) << c.content;
  }
}

TEST(SecretFile, RefusalsNameTheFileNotItsContent) {
  testing::TempDir dir;
  testing::write_file(dir.file("empty"), "");
  testing::write_file(dir.file("blank"), "\n27182818\n");
  testing::write_file(dir.file("crlf"), "\r\n27182818\n");
  testing::write_file(dir.file("long"), std::string(4096, '2') + "\n");
  struct Case {
    std::string path, message;
  };
  const std::vector<Case> cases = {
      {dir.file("empty"), "The PIN file " + dir.file("empty") + " has an empty first line."},
      {dir.file("blank"), "The PIN file " + dir.file("blank") + " has an empty first line."},
      {dir.file("crlf"), "The PIN file " + dir.file("crlf") + " has an empty first line."},
      {dir.file("missing"),
       "Cannot read the PIN file " + dir.file("missing") + ": No such file or directory."},
      {dir.path().string(),
       "Cannot read the PIN file " + dir.path().string() + ": Is a directory."},
      {dir.file("long"),
       "The PIN file " + dir.file("long") + " has no line end within its first 4 KiB."},
      {"/dev/zero", "The PIN file /dev/zero has no line end within its first 4 KiB."},
  };
  for (const auto& c : cases) {
    const std::string got = read_or_message(c.path);
    EXPECT_EQ(got, "error: " + c.message) << c.path;
    EXPECT_EQ(got.find("27182818"), std::string::npos);
  }
}

// A script hands the PIN over a descriptor; only the first line is taken
// from the pipe, whatever follows stays for its other reader, even when the
// line comes in pieces.
TEST(SecretFile, ReadsADescriptorUpToTheFirstLineOnly) {
  const std::vector<std::vector<std::string>> cases = {
      {"27182818\nkept for the next reader\n"},
      {"2718", "2818\nkept for the next reader\n"},
  };
  for (const auto& pieces : cases) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::thread writer([&] {
      for (const auto& piece : pieces) {
        EXPECT_EQ(::write(pipe_ends[1], piece.data(), piece.size()),
                  static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(pipe_ends[1]);
    });
    EXPECT_EQ(read_or_message("/dev/fd/" + std::to_string(pipe_ends[0])), "27182818");
    writer.join();
    char rest[64] = {};
    EXPECT_EQ(::read(pipe_ends[0], rest, sizeof rest), 25);
    EXPECT_EQ(std::string(rest), "kept for the next reader\n");
    ::close(pipe_ends[0]);
  }
}

}  // namespace
}  // namespace jorv
