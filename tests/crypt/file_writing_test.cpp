// SPDX-License-Identifier: Apache-2.0
// Writing result files: all or nothing for regular files, in place for others.
#include "crypt/file_writing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypt/output_target.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Drives string_to_file and OutputFile against real files, links, FIFOs and devices, then checks
// content, permissions, folder listing and the exact failure message. The helpers list a folder,
// catch the message and read the mode bits, so a test can show that a failed or uncommitted write
// left nothing behind. WriteSeams lets a test step in between finding a target and opening it, or
// force named temporaries. Tests that change the umask, the file size limit or a signal's handling
// put it back, because that state belongs to the whole process.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The message of the std::invalid_argument that `write` throws, or "" if none.
template <class Write>
std::string failure(Write write) {
  try {
    write();
  } catch (const std::invalid_argument& e) {
    // Any other exception type passes through and fails the calling test.
    return e.what();
  }
  return "";
}

// Follows symbolic links, and the mask keeps the set-id and sticky bits along with the
// permissions.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Regular files larger than `limit` bytes cannot be written while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which a
    // test sees as "File too large".
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // The soft limit alone is lowered, because a process without privileges could not raise a
    // lowered hard limit again.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(StringToFile, ReplacesContentsAndKeepsPermissions) {
  TempDir dir;
  const auto target = dir.file("out");
  // The old text is the longer one, so a write that did not drop the old content would leave its
  // tail visible.
  write_file(target, "old contents, longer than the new");
  ::chmod(target.c_str(), 0640);
  string_to_file("new", target, false);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  // The listing would also show a temporary file left over from the replacement.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(StringToFile, NewFilesGetOrdinaryPermissions) {
  TempDir dir;
  // A fixed mask makes the expected mode certain: 0666 without 022 is 0644.
  const mode_t mask = ::umask(022);
  string_to_file("", dir.file("empty"), false);
  ::umask(mask);
  EXPECT_EQ(read_file(dir.file("empty")), "");
  EXPECT_EQ(mode_of(dir.file("empty")), 0644u);
}

TEST(StringToFile, AppendsAndCreates) {
  TempDir dir;
  const auto target = dir.file("log");
  // Appending nothing still creates the file, while the empty append further down leaves existing
  // content alone.
  string_to_file("", target, true);
  EXPECT_TRUE(fs::exists(target));
  string_to_file("abc", target, true);
  string_to_file("", target, true);
  string_to_file("def", target, true);
  EXPECT_EQ(read_file(target), "abcdef");
}

TEST(StringToFile, WritesThroughASymbolicLink) {
  TempDir dir;
  write_file(dir.file("real"), "old");
  fs::create_symlink("real", dir.path() / "link");
  string_to_file("new", dir.file("link"), false);
  // Replacing by rename on the given path would turn the link itself into a regular file, so both
  // the link and the file behind it are checked.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.file("real")), "new");
}

TEST(StringToFile, WritesDevicesAndFifosInPlace) {
  EXPECT_NO_THROW(string_to_file("discarded", "/dev/null", false));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  TempDir dir;
  const auto fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing blocks until someone opens it for reading, so the reader needs its
  // own thread. The received text may be looked at after the join and not before.
  std::thread reader([&] { received = read_file(fifo); });
  string_to_file("through the pipe", fifo, false);
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(StringToFile, ReportsFailuresWithTheName) {
  TempDir dir;
  const auto folder = dir.path().string();
  // "Unable to create" stands for a target that could not be opened and "Unable to write" for one
  // that failed later: /dev/full opens normally, then refuses the data.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { string_to_file("x", "", false); }, "Unable to create : No such file or directory"},
      {[] { string_to_file("x", "", true); }, "Unable to create : No such file or directory"},
      {[&] { string_to_file("x", folder, false); },
       "Unable to create " + folder + ": Is a directory"},
      {[&] { string_to_file("x", folder + "/no/such", false); },
       "Unable to create " + folder + "/no/such: No such file or directory"},
      {[] { string_to_file("x", "/dev/full", false); },
       "Unable to write /dev/full: No space left on device"},
      {[] { string_to_file("x", "/dev/full", true); },
       "Unable to write /dev/full: No space left on device"},
  };
  for (const auto& [write, message] : cases) EXPECT_EQ(failure(write), message);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(StringToFile, FailedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  const auto target = dir.file("out");
  write_file(target, "precious");
  {
    // With 16 bytes allowed, the 64-byte text cannot fit. A plain append to the 8 bytes of
    // "precious" could place 8 more before failing, so the content check below also covers a
    // partly done append.
    FileSizeLimit limit(16);
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), target, false); }),
              "Unable to write " + target + ": File too large");
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), target, true); }),
              "Unable to write " + target + ": File too large");
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), dir.file("new"), true); }),
              "Unable to write " + dir.file("new") + ": File too large");
  }
  EXPECT_EQ(read_file(target), "precious");
  // The failed append to "new" must not leave that file behind either, not even empty.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(OutputFile, ShowsNothingUntilCommitted) {
  TempDir dir;
  const auto target = dir.file("out");
  write_file(target, "before");
  {
    // This object goes out of scope without a commit, which must discard its bytes and leave no
    // extra name in the folder.
    OutputFile file(target);
    file.write("half of a ");
    EXPECT_EQ(read_file(target), "before");
  }
  EXPECT_EQ(read_file(target), "before");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
  OutputFile file(target);
  file.write("piece one, ");
  file.write("piece two");
  file.commit();
  EXPECT_EQ(read_file(target), "piece one, piece two");
}

// Serves as both user and group id. It has to differ from root's, since a file that root creates
// would otherwise show the same owner.
constexpr uid_t kNobody = 65534;

// Reports a symbolic link itself, where mode_of reports the file it leads to.
struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(OutputFile, NewFilesForTheOwnerAloneReplacedFilesKeepTheirMode) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  const std::vector<std::pair<NewFileAccess, mode_t>> cases = {{NewFileAccess::umask, 0644},
                                                               {NewFileAccess::owner_only, 0600}};
  for (const auto& [access, mode] : cases) {
    const auto target = dir.file("new");
    // The round before leaves a file with mode 0664, and replacing that would keep its mode
    // instead of showing the one for new files.
    fs::remove(target);
    OutputFile file(target, access);
    file.commit();
    EXPECT_EQ(mode_of(target), mode);
    write_file(target, "old");
    ::chmod(target.c_str(), 0664);
    OutputFile replacement(target, access);
    replacement.commit();
    // Group write is a bit that umask 022 would remove, so 0664 can come from the old file but not
    // from a newly created one.
    EXPECT_EQ(mode_of(target), 0664u);
  }
  ::umask(mask);
}

// Outside shared sticky folders such as /tmp, where another user's file on
// the way is refused.
TEST(OutputFile, ReplacedFileKeepsOwnerAndGroupButNoSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  const fs::path dir = fs::path(TESSARET_BUILD_DIR) / "owner-kept";
  if (!testing::first_shared_sticky(fs::absolute(dir)).empty()) {
    GTEST_SKIP() << "the build folder lies in a shared sticky folder";
  }
  // Clears what an earlier run left behind if one of its assertions returned before the removal at
  // the end.
  fs::remove_all(dir);
  fs::create_directory(dir);
  const auto target = (dir / "tool").string();
  write_file(target, "old");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  // Set after chown, because a change of owner can clear the set-id bits.
  ASSERT_EQ(::chmod(target.c_str(), 06755), 0);
  string_to_file("new", target, false);
  const struct stat status = status_of(target);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  // Of 06755, the set-user-ID and set-group-ID bits (06000) are dropped and 0755 stays.
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(target), "new");
  fs::remove_all(dir);
}

TEST(OutputFile, OtherHardLinksKeepTheOldContent) {
  TempDir dir;
  write_file(dir.file("name"), "old");
  fs::create_hard_link(dir.file("name"), dir.file("other"));
  // The name gets a new file and the old one lives on under its other link. Writing in place would
  // have changed both.
  string_to_file("new", dir.file("name"), false);
  EXPECT_EQ(read_file(dir.file("name")), "new");
  EXPECT_EQ(read_file(dir.file("other")), "old");
}

// Paths are walked a name at a time: links to files and folders, relative
// and absolute, in chains, and ".." all lead where the kernel would.
TEST(OutputFile, PathsLeadWhereTheKernelWouldTakeThem) {
  TempDir dir;
  const auto root = dir.path().string();
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_symlink("a/b", dir.path() / "to_b");
  fs::create_symlink(root + "/a", dir.path() / "to_a");
  // A relative link is resolved from the folder that holds it: "../to_b/file" inside "a" goes up
  // to the root, through to_b into a/b, and ends at a/b/file.
  fs::create_symlink("../to_b/file", dir.path() / "a" / "up");
  fs::create_symlink("up", dir.path() / "a" / "chain");
  fs::create_symlink("loop", dir.path() / "loop");
  struct Case {
    std::string target, written, message;
  };
  // In to_a/b/../new the link is followed before "..", so the path passes a/b, returns to a and
  // writes a/new. A trailing slash or a final ".." asks for a folder and is refused.
  const std::vector<Case> cases = {
      {root + "/to_b/file", "a/b/file", ""},
      {root + "/to_a/b/../new", "a/new", ""},
      {root + "/a/./chain", "a/b/file", ""},
      {root + "/to_a/up", "a/b/file", ""},
      {root + "/loop", "", "Too many levels of symbolic links"},
      {root + "/to_b/missing/file", "", "No such file or directory"},
      {root + "/a/b/file/", "", "Not a directory"},
      {root + "/to_b/", "", "Is a directory"},
      {root + "/a/..", "", "Is a directory"},
  };
  for (const auto& c : cases) {
    // Each case starts from the old content and without a/new, so finding "new" proves that this
    // case wrote it.
    write_file(dir.file("a/b/file"), "old");
    fs::remove(dir.file("a/new"));
    const std::string message = failure([&] { string_to_file("new", c.target, false); });
    EXPECT_EQ(message, c.message.empty() ? "" : "Unable to create " + c.target + ": " + c.message);
    if (!c.written.empty()) {
      EXPECT_EQ(read_file(dir.file(c.written)), "new") << c.target;
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "chain"));
}

// What is written is what was checked: a link planted between the check and
// the open, as the target or in place of a folder on the way, is never
// written through.
TEST(OutputFile, ALinkPlantedAfterTheCheckIsNotFollowed) {
  struct Case {
    std::string what, target;
    bool append;
    std::string message;  // the failure, or "" when the result lands in `lands`
    std::string lands;
  };
  const std::vector<Case> cases = {
      {"link at a missing target", "dir/out", false, "", "dir/out"},
      {"link at a missing target, appending", "dir/out", true,
       "it changed while it was being opened", ""},
      {"link in place of a folder", "dir/sub/out", false, "", "dir/moved/out"},
      {"link in place of a folder, appending", "dir/sub/out", true, "", "dir/moved/out"},
      {"link in place of a FIFO", "dir/fifo", false, "it changed while it was being opened", ""},
  };
  for (const auto& c : cases) {
    // A new folder per case, since the change made below moves or replaces what the case was set
    // up with.
    TempDir dir;
    fs::create_directories(dir.path() / "dir" / "sub");
    fs::create_directory(dir.path() / "victims");
    ASSERT_EQ(::mkfifo(dir.file("dir/fifo").c_str(), 0600), 0);
    write_file(dir.file("victim"), "kept");
    const auto target = dir.file(c.target);
    // The change to the folders, made between finding the target and opening it.
    WriteSeams change;
    change.after_target_found = [&] {
      // The real folder moves away and a link to "victims" takes its name. The result must land in
      // dir/moved, which shows that the folder found first is used and not looked up by name
      // again.
      if (c.target == "dir/sub/out") {
        fs::rename(dir.file("dir/sub"), dir.file("dir/moved"));
        fs::create_symlink(dir.file("victims"), dir.file("dir/sub"));
      } else {
        // For a missing target there is nothing to remove and the call does no harm. For the FIFO
        // it makes room for the link.
        fs::remove(target);
        fs::create_symlink(dir.file("victim"), target);
      }
    };
    const std::string message = failure([&] { string_to_file("new", target, c.append, change); });
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message, c.message.empty() ? "" : "Unable to create " + target + ": " + c.message);
    // In the first case dir/out reads "new" while the victim stays "kept", so the planted link was
    // replaced and not followed.
    if (!c.lands.empty()) {
      EXPECT_EQ(read_file(dir.file(c.lands)), "new");
    }
    EXPECT_EQ(read_file(dir.file("victim")), "kept");
    EXPECT_TRUE(fs::is_empty(dir.path() / "victims"));
  }
}

TEST(OutputFile, DanglingLinkIsNotWrittenThrough) {
  TempDir dir;
  fs::create_symlink("missing", dir.path() / "link");
  EXPECT_EQ(failure([&] { string_to_file("new", dir.file("link"), false); }),
            "Unable to create " + dir.file("link") + ": No such file or directory");
  // Neither the missing file was created nor the link replaced by a regular file.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"link"});
}

// "/dev/fd/N" is the open descriptor, so a file opened for appending is
// appended to, and a file opened at its start is written from there.
TEST(OutputFile, DescriptorNamesWriteThroughTheOpenDescriptor) {
  TempDir dir;
  const auto log = dir.file("log");
  write_file(log, "earlier\n");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // Although append is false, the earlier line survives: the bytes go through the descriptor, and
  // its O_APPEND flag puts them at the end.
  string_to_file("appended\n", "/dev/fd/" + std::to_string(fd), false);
  ::close(fd);
  EXPECT_EQ(read_file(log), "earlier\nappended\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"log"});
  EXPECT_EQ(failure([] { string_to_file("x", "/dev/fd/999", false); }),
            "Unable to create /dev/fd/999: Bad file descriptor");
}

// Where the file system has no unnamed temporaries, the named one is the
// caller's alone while unverified bytes go into it, takes the old file's
// mode only when committed, and goes away with SIGQUIT as with the others.
TEST(OutputFile, NamedTemporaryIsPrivateUntilCommittedAndGoesOnSigquit) {
  TempDir dir;
  const std::string target = dir.file("report.txt");
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  WriteSeams named;
  // Forces the named temporary even where the file system offers unnamed ones, so its mode and its
  // removal can be observed.
  named.named_temporaries_only = true;
  {
    OutputFile file(target, NewFileAccess::umask, named);
    file.write("new");
    const auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // Of the two names in the folder, the one that is not the target is the temporary.
    EXPECT_EQ(mode_of(dir.file(names[0] == "report.txt" ? names[1] : names[0])), 0600u);
    file.commit();
  }
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0644u);

  // The child sends a byte through this pipe once its temporary exists, so the parent neither
  // looks nor sends the signal too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // SIGQUIT normally dumps core, and a limit of zero keeps the child from doing so.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    OutputFile file(target, NewFileAccess::umask, named);
    file.write("unverified");
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // Confirms that there is a temporary to clean up, without which the listing after the signal
  // would prove nothing.
  EXPECT_EQ(entries(dir.path()).size(), 2u);
  ::kill(child, SIGQUIT);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must still die of SIGQUIT itself after the cleanup, so that whoever waits for it
  // sees the true cause and not an ordinary exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.txt"});
  // The target keeps the text committed earlier, because the child's bytes were not committed.
  EXPECT_EQ(read_file(target), "new");
}

}  // namespace
}  // namespace jorv
