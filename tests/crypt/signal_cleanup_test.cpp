// SPDX-License-Identifier: Apache-2.0
// Unfinished files are removed when a signal stops the program.
#include "crypt/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs `body` in a child process and returns its wait status.
template <class Body>
int in_child(Body body) {
  // The child leaves through _exit, so it never unwinds the parent's objects, such as the TempDir
  // that the body captures by reference. A body that returns gives exit status 0, which
  // WIFSIGNALED rejects, so a signal that failed to end the child shows up in the caller's checks.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(RemovedOnSignal, EachSignalRemovesTheFileAndEndsTheProgram) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    TempDir dir;
    const int status = in_child([&] {
      const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
      ::close(::openat(folder, ".out.tmp", O_CREAT | O_WRONLY, 0600));
      RemovedOnSignal removed(folder, ".out.tmp");
      ::raise(signal_number);
    });
    SCOPED_TRACE(signal_number);
    // WIFSIGNALED is true only for death by the signal itself; a handler that cleaned up and then
    // called exit would not pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(RemovedOnSignal, ReleasedFilesStayAndIgnoredSignalsStayIgnored) {
  TempDir dir;
  const int status = in_child([&] {
    // Set before either RemovedOnSignal is built, so the ignored state is already in place when
    // they are.
    std::signal(SIGHUP, SIG_IGN);
    const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ::close(::openat(folder, "done", O_CREAT | O_WRONLY, 0600));
    ::close(::openat(folder, "watched", O_CREAT | O_WRONLY, 0600));
    { RemovedOnSignal released(folder, "done"); }
    // Still in scope when the signals are raised, whereas the guard on "done" has ended with its
    // block.
    RemovedOnSignal watched(folder, "watched");
    ::raise(SIGHUP);  // ignored, as under nohup
    ::raise(SIGTERM);
  });
  // SIGTERM as the cause of death shows that the earlier SIGHUP was survived.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(fs::exists(dir.path() / "done"));
  EXPECT_FALSE(fs::exists(dir.path() / "watched"));
}

TEST(SignalsHeld, SignalWaitsUntilReleased) {
  TempDir dir;
  const int status = in_child([&] {
    const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ::close(::openat(folder, "watched", O_CREAT | O_WRONLY, 0600));
    RemovedOnSignal watched(folder, "watched");
    {
      // While this lives, the raised SIGTERM stays pending and "reached" is still created. The end
      // of the block lets the signal through, which ends the child before "never" is made.
      const SignalsHeld held;
      ::raise(SIGTERM);
      ::close(::openat(folder, "reached", O_CREAT | O_WRONLY, 0600));
    }
    ::close(::openat(folder, "never", O_CREAT | O_WRONLY, 0600));
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(fs::exists(dir.path() / "reached"));
  EXPECT_FALSE(fs::exists(dir.path() / "never"));
  EXPECT_FALSE(fs::exists(dir.path() / "watched"));
}

}  // namespace
}  // namespace jorv
