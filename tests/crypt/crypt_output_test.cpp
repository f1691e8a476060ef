// SPDX-License-Identifier: Apache-2.0
// Where crypt results go, as whole processes: refused settings, signals,
// syncing, links, owners and permissions, and descriptors that are already
// open. An existing output is either left byte for byte or replaced whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;
using testing::run_tessaret;
using testing::shell_quote;
using testing::TempDir;
using testing::tessaret_command;
using testing::write_file;
using namespace std::string_literals;

using testing::kKey;
const std::string kPrecious = "precious\0bytes\xff\n"s;
constexpr uid_t kNobody = 65534;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> with_key(std::vector<std::string> args) {
  args.insert(args.begin(), {"-k", kKey});
  return args;
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// What a test can tell of the entry `path`: its inode, owner and mode, and
// the file's content or the link's target.
std::string state_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  std::ostringstream state;
  state << status.st_ino << " " << status.st_uid << " " << std::oct << status.st_mode << " ";
  if (S_ISREG(status.st_mode)) state << read_file(path);
  if (S_ISLNK(status.st_mode)) state << fs::read_symlink(path).string();
  return state.str();
}

TEST(CryptOutput, RefusedSettingsLeaveAnExistingOutputAlone) {
  TempDir dir;
  const auto in = dir.file("in"), out = dir.file("out");
  write_file(in, "plaintext");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-e", "-x", "Ff", "-t", in, "-u", out}, "Bad switch: -x"},
      {{"-e", "-x", "fF", "-t", in, "-u", out}, "Bad switch: -x"},
      {{"-d", "-x", "Ff", "-t", in, "-u", out}, "Bad switch: -x"},
      {{"-e", "-x", "f", "-t", in, "-u", out}, "Bad switch: -x"},
      {{"-e", "-io-config", "0F:END", "-u", out}, "Bad switch: -io-config"},
      {{"-e", "-ff", "-t", in, "-u", out, "-x", "ff1"}, "Bad switch: -x"},
      {{"-e", "-ff", "-c", "xa", "-t", in, "-u", out},
       "Unknown crypto choice: -crypto takes a, x or ax."},
      {{"-d", "-ff", "-c", "A", "-t", in, "-u", out},
       "Unknown crypto choice: -crypto takes a, x or ax."},
      {{"-e", "-ff", "-t", in, "-u", out + "/"}, "Unable to create " + out + "/: Not a directory"},
  };
  for (const auto& c : cases) {
    write_file(out, kPrecious);
    const auto r = run_tessaret(with_key(c.args));
    SCOPED_TRACE(c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Exception: " + c.err + "\n");
    EXPECT_EQ(read_file(out), kPrecious);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in", "out"}));
  }
}

// The file is synced before it takes the target's name, and the folder
// after, so that a power cut leaves the old file or the whole new one.
TEST(CryptOutput, FileIsSyncedBeforeTheRenameAndTheFolderAfter) {
  if (run_shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  write_file(dir.file("in"), "plaintext");
  write_file(dir.file("out"), kPrecious);
  for (const std::string operation : {"-e", "-d"}) {
    // A sanitizer build's leak check cannot run under a tracer, so it is off here.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -o " +
        shell_quote(dir.file("trace")) +
        " -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat " +
        tessaret_command(
            with_key({operation, "-ff", "-t", dir.file("in"), "-u", dir.file("out")})) +
        " 2>/dev/null";
    if (operation == "-d") {
      ASSERT_EQ(run_shell(tessaret_command(
                    with_key({"-e", "-ff", "-t", dir.file("in"), "-u", dir.file("in")}))),
                0);
    }
    ASSERT_EQ(run_shell(command), 0) << operation;
    std::vector<std::string> order;
    std::istringstream trace(read_file(dir.file("trace")));
    for (std::string line; std::getline(trace, line);) {
      for (const std::string call : {"fsync", "fdatasync", "linkat", "rename"}) {
        if (line.find(" " + call) != std::string::npos) order.push_back(call);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"fsync", "linkat", "rename", "fsync"})) << operation;
  }
  EXPECT_EQ(read_file(dir.file("out")), "plaintext");
}

// The command that encrypts dir/in to dir/out under strace, with the system
// call `call` failing with EIO at the calls `when` names; standard error goes
// to dir/err.
std::string encrypt_failing(const TempDir& dir, const std::string& call, const std::string& when) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
         "strace -f -o /dev/null -e trace=" +
         call + " -e inject=" + call + ":error=EIO:" + when + " " +
         tessaret_command(with_key({"-e", "-ff", "-t", dir.file("in"), "-u", dir.file("out")})) +
         " 2>" + shell_quote(dir.file("err"));
}

// Once the new file has the target's name, a failed sync of the folder says
// so: the run fails, but not as though the old file were still there.
TEST(CryptOutput, FailedFolderSyncSaysTheResultIsInPlace) {
  if (run_shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  write_file(dir.file("in"), "plaintext");
  write_file(dir.file("out"), kPrecious);
  // The second fsync is the folder's, after the rename.
  EXPECT_EQ(run_shell(encrypt_failing(dir, "fsync", "when=2")), 1);
  EXPECT_EQ(read_file(dir.file("err")),
            "Exception: " + dir.file("out") +
                " holds the new result, but its folder could not be synced (Input/output error): "
                "it may not survive a power cut.\n");
  EXPECT_EQ(read_file(dir.file("out")).size(), 32 + 9 + 16u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in", "out"}));
}

// A large result is synced on a second thread while it is written; a failed
// sync there fails the run and leaves the old file, as a failed last sync
// does (a write error is reported to one sync only, so none may be lost).
TEST(CryptOutput, FailedSyncWhileWritingLeavesTheOldFile) {
  if (run_shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  write_file(dir.file("in"), "");
  std::filesystem::resize_file(dir.file("in"), 48u << 20);  // 48 MiB of zeros
  write_file(dir.file("out"), kPrecious);
  EXPECT_EQ(run_shell(encrypt_failing(dir, "fdatasync", "when=1+")), 1);
  EXPECT_EQ(read_file(dir.file("err")),
            "Exception: Unable to write " + dir.file("out") + ": Input/output error\n");
  EXPECT_EQ(read_file(dir.file("out")), kPrecious);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in", "out"}));
}

// "/dev/stdout" and friends, however spelled, are the descriptors the shell
// opened: a ">>" redirection appends after what the file held, and the file
// stays the same file. Descriptors the program was not given are refused.
TEST(CryptOutput, OpenDescriptorsAreWrittenWhereTheyStand) {
  TempDir dir;
  write_file(dir.file("in"), "plaintext");
  fs::create_symlink("/dev/stdout", dir.file("to-stdout"));
  fs::create_symlink("/proc/self/fd", dir.file("to-fds"));
  const auto log = dir.file("log");
  struct Case {
    std::string output, redirection;
    std::string refusal;  // the reason of a refusal, or empty
  };
  const std::string appended = ">>" + shell_quote(log);
  const std::vector<Case> cases = {
      {"/dev/stdout", appended, ""},
      {"/dev/stderr", "2>>" + shell_quote(log), ""},
      {"/dev/fd/7", "7>>" + shell_quote(log), ""},
      {"/dev//stdout", appended, ""},
      {"/dev/./stdout", appended, ""},
      {"/dev/fd/./1", appended, ""},
      {"/dev/fd/01", appended, ""},
      {"/proc/self/fd/1", appended, ""},
      {"/proc/thread-self/fd/1", appended, ""},
      {"/proc/self/task/../fd/1", appended, ""},
      {dir.file("to-stdout"), appended, ""},
      {dir.file("to-fds") + "/1", appended, ""},
      {"/dev/fd/9", appended, "Bad file descriptor"},
      {"/dev/fd/1/x", appended, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    write_file(log, "earlier\n");
    const ino_t inode = status_of(log).st_ino;
    const std::string args = " -k " + kKey + " -e -ff -t " + shell_quote(dir.file("in")) + " -u ";
    const int status = run_shell(tessaret_command({}) + args + shell_quote(c.output) + " 2>" +
                                 shell_quote(dir.file("err")) + " " + c.redirection);
    EXPECT_EQ(status_of(log).st_ino, inode);
    if (!c.refusal.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(read_file(dir.file("err")),
                "Exception: Unable to create " + c.output + ": " + c.refusal + "\n");
      EXPECT_EQ(read_file(log), "earlier\n");
      continue;
    }
    ASSERT_EQ(status, 0) << read_file(dir.file("err"));
    // The earlier line, then the 57-byte container (and on standard error
    // the timing line after it).
    const std::string written = read_file(log);
    EXPECT_TRUE(written.starts_with("earlier\n"));
    EXPECT_GE(written.size(), 8 + 32 + 9 + 16u);
    const std::string after = written.substr(std::min<size_t>(written.size(), 8 + 32 + 9 + 16));
    EXPECT_EQ(after.empty() ? "" : after.substr(0, 21),
              c.output == "/dev/stderr" ? "File encryption time=" : "");
  }
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"err", "in", "log", "to-fds", "to-stdout"}));
}

// Standard streams closed at start are opened to placeholders, so nothing
// the program opens takes their numbers; a run that reads or writes one of
// them, by name or by a path that leads to it, is refused rather than sent
// nowhere or given an empty input, and other runs go on.
TEST(CryptOutput, StandardStreamsClosedAtStart) {
  TempDir dir;
  const auto in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
  write_file(in, "plaintext");
  const std::string sealed = dir.file("sealed");
  ASSERT_EQ(run_tessaret(with_key({"-e", "-t", in, "-u", sealed})).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string closing;  // the redirections that close streams
    std::string refusal;  // the message, or empty for a run that succeeds
  };
  const std::string output_closed = "Unable to write standard output: standard output is closed";
  const std::string input_closed = "Unable to read standard input: standard input is closed";
  const std::vector<Case> cases = {
      {{"-d", "-t", sealed, "-u", "-"}, "<&- >&-", output_closed},
      {{"-d", "-t", sealed}, ">&-", output_closed},
      {{"-e", "-t", in, "-s", "0:1h", "-u", out}, ">&-", output_closed},
      {{"-e", "-t", in, "-u", "/dev/stdout"},
       ">&-",
       "Unable to create /dev/stdout: standard output is closed"},
      {{"-e", "-t", in, "-u", "/proc/self/fd/2"},
       "2>&-",
       "Unable to create /proc/self/fd/2: standard error is closed"},
      {{"-e", "-u", out}, "<&-", input_closed},
      {{"-d", "-t", "-", "-u", out}, "<&-", input_closed},
      {{"-e", "-t", "/dev/stdin", "-u", out},
       "<&-",
       "Unable to open /dev/stdin: standard input is closed"},
      {{"-d", "-t", "/proc/self/fd/0", "-u", out},
       "<&-",
       "Unable to open /proc/self/fd/0: standard input is closed"},
      {{"-key-file", "/dev/stdin", "-e", "-t", in, "-u", out},
       "<&-",
       "Cannot read the key file /dev/stdin: standard input is closed."},
      {{"-e", "-t", in, "-u", out}, "<&- >&-", ""},
      {{"-e", "-t", "/dev/null", "-u", out}, "<&-", ""},
      {{"-d", "-t", sealed, "-u", out}, "<&- >&-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing + " " + c.args.back());
    fs::remove(out);
    const int status =
        run_shell(tessaret_command(with_key(c.args)) + " 2>" + shell_quote(err) + " " + c.closing);
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << read_file(err);
      EXPECT_TRUE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(status, 1);
    if (!c.closing.starts_with("2>&-")) {
      EXPECT_EQ(read_file(err), "Exception: " + c.refusal + "\n");
    }
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in", "out", "sealed"}));
}

// Starts the program with `args`, its standard streams on /dev/null.
pid_t start(const std::vector<std::string>& args) {
  std::vector<std::string> words = {TESSARET_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) ::dup2(null, fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// True while `pid` has a file open in `folder` that is neither `input` nor
// yet `target`: its result, not yet in place.
bool writing_result(pid_t pid, const std::string& folder, const std::string& input,
                    const std::string& target) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* listing = ::opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    std::error_code error;
    const std::string open = fs::read_symlink(fds + entry->d_name, error).string();
    found |= !error && open.starts_with(folder + "/") && open != input && open != target;
  }
  ::closedir(listing);
  return found;
}

// Runs the program and sends `signal_number` while it is writing its result,
// holding it stopped meanwhile so that the moment is sure. Returns the wait
// status, or -1 if the run ended before it was caught writing.
int interrupted_run(const std::vector<std::string>& args, int signal_number,
                    const std::string& folder, const std::string& input,
                    const std::string& target) {
  const pid_t pid = start(args);
  int status = 0;
  bool caught = false;
  while (!caught && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (!writing_result(pid, folder, input, target)) continue;
    ::kill(pid, SIGSTOP);
    ::waitpid(pid, &status, WUNTRACED);
    caught = writing_result(pid, folder, input, target);
    ::kill(pid, caught ? signal_number : SIGCONT);
    if (caught) ::kill(pid, SIGCONT);
  }
  if (!caught) {
    ::waitpid(pid, &status, 0);
    return -1;
  }
  ::waitpid(pid, &status, 0);
  return status;
}

// Each signal, delivered while an encryption or a decryption writes its
// result over an existing file, leaves that file as it was and nothing else.
// Inputs grow until a run is caught in the act.
TEST(CryptOutput, SignalsWhileWritingLeaveTheOldFileAndNoTemporary) {
  TempDir dir;
  const auto plain = dir.file("plain"), sealed = dir.file("sealed"), out = dir.file("out");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (const std::string operation : {"-e", "-d"}) {
      const std::string input = operation == "-e" ? plain : sealed;
      int status = -1;
      for (size_t size = 4 << 20; status == -1 && size <= 128 << 20; size *= 2) {
        write_file(plain, std::string(size, 'p'));
        ASSERT_EQ(run_tessaret(with_key({"-e", "-ff", "-t", plain, "-u", sealed})).status, 0);
        write_file(out, kPrecious);
        status = interrupted_run(with_key({operation, "-ff", "-t", input, "-u", out}),
                                 signal_number, dir.path().string(), input, out);
      }
      SCOPED_TRACE(operation + " " + std::to_string(signal_number));
      ASSERT_NE(status, -1) << "never caught writing";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
      EXPECT_EQ(read_file(out), kPrecious);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out", "plain", "sealed"}));
    }
  }
}

// A sticky folder that anyone may write, like the system's temporary
// folder, where the runs below happen as root and as the user nobody.
class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    if (run_shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    program_ = testing::program_for_any_user();
    if (program_.empty()) {
      GTEST_SKIP() << "no folder that every user may enter could hold a copy of the program";
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
    write_file(file("plain"), "plaintext");
    write_file(file("sealed"), "");
    ASSERT_EQ(run(0, {"-e", "-ff", "-t", file("plain"), "-u", file("sealed")}), 0);
    ::chmod(file("sealed").c_str(), 0644);
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // Runs the program (a copy nobody can reach, if need be) as `user` (0 or
  // nobody) with umask 022; its exit status, with standard error in `err_`.
  // With `from`, the run starts in that folder.
  int run(uid_t user, const std::vector<std::string>& args, const std::string& from = "") {
    return run_after(from.empty() ? "" : "cd " + shell_quote(from), user, args);
  }

  // The same, in a mount namespace of its own where `folder` is also seen at
  // /mnt, a place with no sticky folder above it, and from there. Status 99
  // when no such namespace can be made.
  int run_in_bind_mount(const std::string& folder, uid_t user,
                        const std::vector<std::string>& args) {
    const std::string inside = "mount --bind " + shell_quote(folder) + " /mnt || exit 99; cd /mnt";
    return run_after(inside, user, args, [](const std::string& command) {
      return "unshare --mount true 2>/dev/null || exit 99; "
             "unshare --mount --propagation private sh -c " +
             shell_quote(command);
    });
  }

  int run_after(const std::string& before, uid_t user, const std::vector<std::string>& args,
                const std::function<std::string(const std::string&)>& wrap = nullptr) {
    const std::string as = user == 0 ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string command = (before.empty() ? "" : before + " && ") + "umask 022; " + as +
                                tessaret_command(with_key(args), program_) +
                                " </dev/null >/dev/null 2>" + shell_quote(file("err"));
    fs::remove(file("err"));
    const int status = run_shell(wrap ? wrap(command) : command);
    err_ = fs::exists(file("err")) ? read_file(file("err")) : "";
    return status;
  }

  // Makes `name` hold `bytes`, owned by `owner` with `mode`.
  void make(const std::string& name, const std::string& bytes, uid_t owner, mode_t mode) {
    write_file(file(name), bytes);
    ASSERT_EQ(::chown(file(name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(file(name).c_str(), mode), 0);
  }

  TempDir dir_;
  std::string program_;
  std::string err_;
};

TEST_F(SharedFolder, TargetsTheCallerMayNotWriteAreRefused) {
  struct Case {
    uid_t owner;
    mode_t mode;
  };
  for (const auto& c : {Case{kNobody, 0444}, Case{0, 0644}, Case{0, 0666 & ~0002}}) {
    for (const std::string operation : {"-e", "-d"}) {
      make("out", kPrecious, c.owner, c.mode);
      const std::string input = operation == "-e" ? file("plain") : file("sealed");
      EXPECT_EQ(run(kNobody, {operation, "-ff", "-t", input, "-u", file("out")}), 1);
      EXPECT_EQ(err_, "Exception: Unable to write " + file("out") + ": Permission denied\n");
      EXPECT_EQ(read_file(file("out")), kPrecious);
      EXPECT_EQ(status_of(file("out")).st_uid, c.owner);
    }
  }
  // Root may write a read-only file of its own, as the kernel has it.
  make("out", kPrecious, 0, 0444);
  EXPECT_EQ(run(0, {"-d", "-ff", "-t", file("sealed"), "-u", file("out")}), 0);
  EXPECT_EQ(read_file(file("out")), "plaintext");
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"err", "out", "plain", "sealed"}));
}

TEST_F(SharedFolder, ReplacedFilesKeepOwnerGroupAndModeWithoutSetId) {
  struct Case {
    uid_t caller, owner;
    mode_t before, after;
  };
  // Root writing over another user's file here is refused (see below).
  const std::vector<Case> cases = {
      {0, 0, 06755, 0755},
      {0, 0, 0640, 0640},
      {kNobody, kNobody, 0604, 0604},
      {kNobody, kNobody, 04700, 0700},
  };
  for (const auto& c : cases) {
    make("out", kPrecious, c.owner, c.before);
    ASSERT_EQ(run(c.caller, {"-d", "-ff", "-t", file("sealed"), "-u", file("out")}), 0) << err_;
    const struct stat status = status_of(file("out"));
    EXPECT_EQ(read_file(file("out")), "plaintext");
    EXPECT_EQ(status.st_uid, c.owner);
    EXPECT_EQ(status.st_gid, c.owner);
    EXPECT_EQ(status.st_mode & 07777, c.after) << std::oct << c.before;
  }
}

TEST_F(SharedFolder, NewPlaintextIsTheCallersAloneNewContainersFollowTheUmask) {
  for (const uid_t caller : {uid_t{0}, kNobody}) {
    fs::remove(file("opened"));
    fs::remove(file("resealed"));
    ASSERT_EQ(run(caller, {"-d", "-ff", "-t", file("sealed"), "-u", file("opened")}), 0) << err_;
    ASSERT_EQ(run(caller, {"-e", "-ff", "-t", file("plain"), "-u", file("resealed")}), 0) << err_;
    EXPECT_EQ(status_of(file("opened")).st_mode & 07777, 0600u);
    EXPECT_EQ(status_of(file("opened")).st_uid, caller);
    EXPECT_EQ(status_of(file("resealed")).st_mode & 07777, 0644u);
  }
}

// "name (uid N)", as a refusal names an entry's owner.
std::string user_shown(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  const std::string number = "uid " + std::to_string(uid);
  return entry ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

// What another user plants below the shared folder, where the program is
// told to write, would hand them the result or send it elsewhere: a file or
// FIFO they read, a link, a folder holding any of these (or a sticky folder
// of their own) on the way. Past the shared folder only the caller's, root's
// (here the folder's owner) entries are used, at any depth, and a refused
// entry is left as it was.
TEST_F(SharedFolder, PlantedEntriesAreUsedOnlyWhenTheCallerOrRootOwnsThem) {
  constexpr uid_t kStranger = 1, kCaller = 12345;  // kCaller: the caller of the run
  enum class Planted { nothing, file, fifo, link, link_to_folder };
  enum class Outcome { written, refused, not_replaceable };
  struct Case {
    Planted planted;                    // at "out", or in the folder "d"
    uid_t owner;                        // of what is planted
    std::optional<uid_t> folder_owner;  // of the folder "d" that holds it, if any
    mode_t folder_mode;
    Outcome outcome;
    std::optional<Outcome> for_nobody = std::nullopt;  // when it differs
  };
  const std::vector<Case> cases = {
      {Planted::file, kStranger, std::nullopt, 0, Outcome::refused},
      {Planted::fifo, kStranger, std::nullopt, 0, Outcome::refused},
      {Planted::link, kStranger, std::nullopt, 0, Outcome::refused},
      {Planted::link_to_folder, kStranger, std::nullopt, 0, Outcome::refused},
      // Only a file's owner may replace it in a sticky folder, as the kernel has it.
      {Planted::file, 0, std::nullopt, 0, Outcome::written, Outcome::not_replaceable},
      {Planted::fifo, 0, std::nullopt, 0, Outcome::written},
      {Planted::link, 0, std::nullopt, 0, Outcome::written},
      {Planted::link_to_folder, 0, std::nullopt, 0, Outcome::written},
      {Planted::nothing, 0, kStranger, 0755, Outcome::refused},
      {Planted::file, kStranger, kStranger, 0755, Outcome::refused},
      {Planted::fifo, kStranger, kStranger, 0755, Outcome::refused},
      {Planted::link, kStranger, kStranger, 0755, Outcome::refused},
      {Planted::link, kStranger, kStranger, 01777, Outcome::refused},
      {Planted::link, kStranger, 0, 0777, Outcome::refused},
      {Planted::fifo, kStranger, 0, 01777, Outcome::refused},
      {Planted::nothing, 0, kCaller, 0755, Outcome::written},
      {Planted::file, kCaller, kCaller, 0755, Outcome::written},
      {Planted::link, kCaller, kCaller, 0755, Outcome::written},
  };
  const std::string sticky = testing::first_shared_sticky(dir_.path());
  const auto victim = file("victim"), elsewhere = file("elsewhere"), d = file("d");
  for (const uid_t caller : {uid_t{0}, kNobody}) {
    for (Case c : cases) {
      if (c.owner == kCaller) c.owner = caller;
      if (c.folder_owner == kCaller) c.folder_owner = caller;
      if (caller == kNobody && c.for_nobody) c.outcome = *c.for_nobody;
      fs::remove_all(d);
      fs::remove_all(elsewhere);
      fs::remove(file("out"));
      make("victim", kPrecious, caller, 0600);
      fs::create_directory(elsewhere);
      ASSERT_EQ(::chown(elsewhere.c_str(), caller, caller), 0);
      if (c.folder_owner) {
        fs::create_directory(d);
        ASSERT_EQ(::chown(d.c_str(), *c.folder_owner, *c.folder_owner), 0);
        ASSERT_EQ(::chmod(d.c_str(), c.folder_mode), 0);
      }
      const std::string planted = c.folder_owner                         ? d + "/out"
                                  : c.planted == Planted::link_to_folder ? d
                                                                         : file("out");
      const std::string target =
          c.folder_owner || c.planted == Planted::link_to_folder ? d + "/out" : file("out");
      std::string kind = "symbolic link";
      int reader = -1;
      switch (c.planted) {
        case Planted::nothing: break;
        case Planted::file:
          write_file(planted, kPrecious);
          kind = "file";
          break;
        case Planted::fifo:
          ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
          reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
          kind = "FIFO";
          break;
        case Planted::link: fs::create_symlink(victim, planted); break;
        case Planted::link_to_folder: fs::create_symlink(elsewhere, planted); break;
      }
      if (c.planted == Planted::file || c.planted == Planted::fifo) {
        ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
      }
      if (c.planted != Planted::nothing) {
        ASSERT_EQ(::lchown(planted.c_str(), c.owner, c.owner), 0);
      }
      const std::string before = c.planted == Planted::nothing ? "" : state_of(planted);
      const std::string folder_before = c.folder_owner ? state_of(d) : "";
      const int status = run(caller, {"-d", "-ff", "-t", file("sealed"), "-u", target});
      SCOPED_TRACE(kind + " " + planted + " of " + std::to_string(c.owner) + " in a folder of " +
                   std::to_string(c.folder_owner.value_or(-1)) + " for " + std::to_string(caller));
      std::string through_fifo;
      if (reader >= 0) {
        char buffer[64];
        through_fifo.assign(buffer, static_cast<size_t>(std::max<ssize_t>(
                                        ::read(reader, buffer, sizeof buffer), 0)));
        ::close(reader);
      }
      if (c.outcome == Outcome::written) {
        EXPECT_EQ(status, 0) << err_;
        const std::string reached = c.planted == Planted::fifo   ? through_fifo
                                    : c.planted == Planted::link ? read_file(victim)
                                                                 : read_file(target);
        EXPECT_EQ(reached, "plaintext");
        continue;
      }
      const bool folder_refused =
          c.folder_owner && *c.folder_owner != 0 && *c.folder_owner != caller;
      const std::string refused_entry = folder_refused ? d : planted;
      const uid_t refused_owner = folder_refused ? *c.folder_owner : c.owner;
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err_, c.outcome == Outcome::refused
                          ? "Exception: Unable to create " + target + ": the " +
                                (folder_refused ? "folder" : kind) + " " + refused_entry +
                                " belongs to " + user_shown(refused_owner) +
                                "; past the sticky folder " + sticky +
                                ", which others may write, only what you, root or its owner "
                                "own is used\n"
                          : "Exception: Unable to write " + target + ": Operation not permitted\n");
      if (c.planted != Planted::nothing) {
        EXPECT_EQ(state_of(planted), before);
      }
      if (c.folder_owner) {
        EXPECT_EQ(state_of(d), folder_before);
        EXPECT_EQ(entries(d).size(), c.planted == Planted::nothing ? 0u : 1u);
      }
      EXPECT_EQ(through_fifo, "");
      EXPECT_EQ(read_file(victim), kPrecious);
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
}

// The owner of the first shared sticky folder (here one owned by a third user
// and seen where no sticky folder is above it) may plant for others; a
// sticky folder further down adds nobody.
TEST_F(SharedFolder, FirstStickyFolderOwnersEntriesServeOthers) {
  constexpr uid_t kFolderOwner = 2, kStranger = 1;
  const auto shared = file("shared");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  make("victim", kPrecious, kNobody, 0600);
  fs::create_symlink(file("victim"), shared + "/out");
  ASSERT_EQ(::lchown((shared + "/out").c_str(), kFolderOwner, kFolderOwner), 0);
  fs::create_directory(shared + "/s");
  ASSERT_EQ(::chmod((shared + "/s").c_str(), 01777), 0);
  ASSERT_EQ(::chown((shared + "/s").c_str(), kFolderOwner, kFolderOwner), 0);
  fs::create_symlink(file("victim"), shared + "/s/out");
  ASSERT_EQ(::lchown((shared + "/s/out").c_str(), kStranger, kStranger), 0);
  const int status =
      run_in_bind_mount(shared, kNobody, {"-d", "-ff", "-t", file("sealed"), "-u", "s/out"});
  if (status == 99) GTEST_SKIP() << "no mount namespace: " << err_;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err_, "Exception: Unable to create s/out: the symbolic link s/out belongs to " +
                      user_shown(kStranger) +
                      "; past the sticky folder /mnt, which others may write, only what you, "
                      "root or its owner own is used\n");
  EXPECT_EQ(read_file(file("victim")), kPrecious);
  EXPECT_EQ(run_in_bind_mount(shared, kNobody, {"-d", "-ff", "-t", file("sealed"), "-u", "out"}), 0)
      << err_;
  EXPECT_EQ(read_file(file("victim")), "plaintext");
}

// A relative path is judged as its absolute spelling is, however the caller
// came to the folder it starts from: a folder another user planted in the
// shared folder, entered by its name or through a link, is refused with what
// it holds. Where the folder is seen with no sticky folder above it (a bind
// mount), only the caller's and root's entries are used in it.
TEST_F(SharedFolder, RelativePathsAreJudgedFromTheRoot) {
  constexpr uid_t kStranger = 1;
  const auto planted = file("planted");
  fs::create_directory(planted);
  ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(planted.c_str(), kStranger, kStranger), 0);
  fs::create_symlink(planted, file("way-in"));
  fs::create_symlink(file("victim"), planted + "/out");
  ASSERT_EQ(::lchown((planted + "/out").c_str(), kStranger, kStranger), 0);
  make("planted/secret.txt", "", kStranger, 0666);
  const std::string sticky = testing::first_shared_sticky(dir_.path());
  const std::string past_sticky = " belongs to " + user_shown(kStranger) +
                                  "; past the sticky folder " + sticky +
                                  ", which others may write, only what you, root or its owner "
                                  "own is used\n";
  for (const uid_t caller : {uid_t{0}, kNobody}) {
    SCOPED_TRACE(caller);
    make("victim", kPrecious, caller, 0600);
    const std::vector<std::string> to_out = {"-d", "-ff", "-t", file("sealed"), "-u", "out"};
    const std::vector<std::string> to_secret = {"-d",           "-ff", "-t",
                                                file("sealed"), "-u",  "secret.txt"};
    for (const auto& from : {planted, file("way-in")}) {
      EXPECT_EQ(run(caller, to_out, from), 1);
      EXPECT_EQ(err_, "Exception: Unable to create out: the folder " + planted + past_sticky);
      EXPECT_EQ(run(caller, to_secret, from), 1);
      EXPECT_EQ(err_,
                "Exception: Unable to create secret.txt: the folder " + planted + past_sticky);
    }
    EXPECT_EQ(run(caller, {"-d", "-ff", "-t", file("sealed"), "-u", planted + "/out"}), 1);
    EXPECT_EQ(err_, "Exception: Unable to create " + planted + "/out: the folder " + planted +
                        past_sticky);
    const int status = run_in_bind_mount(planted, caller, to_out);
    if (status == 99) GTEST_SKIP() << "no mount namespace: " << err_;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_, "Exception: Unable to create out: the symbolic link out belongs to " +
                        user_shown(kStranger) +
                        "; in the folder /mnt, which others may write, only what you or root "
                        "own is used\n");
    EXPECT_EQ(run_in_bind_mount(planted, caller, to_secret), 1);
    EXPECT_EQ(read_file(file("victim")), kPrecious);
    EXPECT_EQ(read_file(planted + "/secret.txt"), "");
    EXPECT_EQ(status_of(planted + "/secret.txt").st_mode & 07777, 0666u);
    // The caller's own new file, named from the shared folder itself.
    fs::remove(file("mine"));
    EXPECT_EQ(run(caller, {"-d", "-ff", "-t", file("sealed"), "-u", "mine"}, dir_.path()), 0)
        << err_;
    EXPECT_EQ(read_file(file("mine")), "plaintext");
  }
}

// A folder that only root may write, inside the shared one, makes what it
// holds trusted again: root restores onto a file it gave to a user there,
// by either spelling.
TEST_F(SharedFolder, RootsPrivateFolderIsTrustedAgain) {
  const auto restore = file("restore");
  fs::create_directory(restore);
  ASSERT_EQ(::chmod(restore.c_str(), 0700), 0);
  for (const std::string& from : {std::string(), restore}) {
    SCOPED_TRACE(from);
    make("restore/out", kPrecious, kNobody, 0600);
    const std::string target = from.empty() ? restore + "/out" : "out";
    ASSERT_EQ(run(0, {"-d", "-ff", "-t", file("sealed"), "-u", target}, from), 0) << err_;
    EXPECT_EQ(read_file(restore + "/out"), "plaintext");
    EXPECT_EQ(status_of(restore + "/out").st_uid, kNobody);
  }
  // Where another user may write, their entries stay refused.
  ASSERT_EQ(::chmod(restore.c_str(), 0777), 0);
  make("restore/out", kPrecious, kNobody, 0600);
  EXPECT_EQ(run(0, {"-d", "-ff", "-t", file("sealed"), "-u", restore + "/out"}), 1);
  EXPECT_EQ(read_file(restore + "/out"), kPrecious);
}

}  // namespace
}  // namespace jorv
