// SPDX-License-Identifier: Apache-2.0
// Pipes grown for a crypt run's stream, and everything else left as it is.
#include "files/pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::kKey;
using testing::run_shell;
using testing::TempDir;

constexpr int kMiB = 1 << 20;

// A new pipe grows to 1 MiB; one that holds more already keeps its size;
// a regular file is not touched and nothing fails.
TEST(PipeSize, GrowsPipesAndOnlyPipes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_LT(::fcntl(ends[1], F_GETPIPE_SZ), kMiB);
  widen_pipe(ends[1]);
  EXPECT_EQ(::fcntl(ends[0], F_GETPIPE_SZ), kMiB);
  if (::fcntl(ends[0], F_SETPIPE_SZ, 2 * kMiB) >= 0) {  // beyond the default, only root may
    widen_pipe(ends[0]);
    EXPECT_EQ(::fcntl(ends[0], F_GETPIPE_SZ), 2 * kMiB);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  TempDir dir;
  const int file = ::open(dir.file("f").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  widen_pipe(file);
  EXPECT_EQ(::fcntl(file, F_GETFL) & O_ACCMODE, O_RDWR);
  ::close(file);
}

// The pipes of a crypt run, before and after the program, in every output
// form that writes to standard output: what reads or writes at the other end
// finds them grown.
TEST(PipeSize, CryptRunsGrowTheirStandardPipes) {
  const std::string size =
      "python3 -c 'import fcntl, sys; sys.stdin.buffer.read(); "
      "print(fcntl.fcntl(0, 1032))'";  // F_GETPIPE_SZ
  for (const std::string output : {"-u -", "-x f1", "-u /dev/stdout"}) {
    TempDir dir;
    const std::string command =
        "echo plaintext | " + testing::tessaret_command({"-k", kKey, "-e"}) + " -t - " + output +
        " 2>/dev/null | " + size + " >" + testing::shell_quote(dir.file("size"));
    ASSERT_EQ(run_shell(command), 0) << output;
    EXPECT_EQ(testing::read_file(dir.file("size")), std::to_string(kMiB) + "\n") << output;
  }
  TempDir dir;
  // The writer at the other end of the input pipe sees it grown once the
  // program has opened it.
  const std::string command =
      "python3 -c 'import fcntl, sys, time; time.sleep(0.5); print(fcntl.fcntl(1, 1032), "
      "file=sys.stderr)' 2>" +
      testing::shell_quote(dir.file("size")) + " | " +
      testing::tessaret_command({"-k", kKey, "-e", "-t", "-", "-x", "f_"}) + " >/dev/null 2>&1";
  ASSERT_EQ(run_shell(command), 0);
  EXPECT_EQ(testing::read_file(dir.file("size")), std::to_string(kMiB) + "\n");
}

}  // namespace
}  // namespace jorv
