// SPDX-License-Identifier: Apache-2.0
// The PIN and key off the command line: asked on the terminal with echo off,
// read from a file or descriptor, and, when they are typed on the command
// line after all, wiped from the process's argument memory. No core file, and
// no report line that tells anything derived from the PIN.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harvest/harvest_support.h"
#include "support/session.h"

namespace jorv {
namespace {

using testing::fixture_path;
using testing::run_in_session;
using testing::run_tessaret;

// PIN 314150 over a.ppm, three 96-bit keys: key index 154 mod 3 selects key 1.
const std::string kPin = "314150";
const std::string kSelectedKey = "3985ba8f18bfecebb04a14e1\n";
const std::string kKey = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";

std::vector<std::string> harvest_args(std::vector<std::string> more) {
  std::vector<std::string> args = {fixture_path("a.ppm"), "-a", "96", "-o", "3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class SecretSources : public ::testing::Test {
 protected:
  SecretSources() { testing::write_file(plain, "attack at dawn\n"); }
  testing::TempDir dir;
  std::string plain = dir.file("plain.txt");
};

TEST_F(SecretSources, TerminalPromptWithEchoOff) {
  struct Case {
    std::string name;
    std::vector<std::string> args, answers;
    int status, signal;
    std::string shown;  // expected on the terminal
  };
  const std::vector<Case> cases = {
      {"harvest asks once", harvest_args({"-pin", "-"}), {kPin + "\n"}, 0, 0, "PIN: \r\n"},
      {"encryption asks twice",
       harvest_args({"-p", "-", "-e", "-f_", "-t", plain, "-a", "128"}),
       {kPin + "\n", kPin + "\n"},
       0,
       0,
       "PIN: \r\nRepeat PIN: \r\n"},
      {"mismatch refused",
       harvest_args({"-pin", "-", "-e", "-f_", "-t", plain, "-a", "128"}),
       {kPin + "\n", "314151\n"},
       1,
       0,
       "Exception: The two entries of the PIN differ: nothing was done."},
      {"key asked twice",
       {"-key", "-", "-e", "-f_", "-t", plain},
       {kKey + "\n", kKey + "\n"},
       0,
       0,
       "Key: \r\nRepeat key: \r\n"},
      {"key of the wrong size",
       {"-a", "128", "-k", "-", "-d", "-f_", "-t", plain},
       {kKey + "\n"},
       1,
       0,
       "Exception: The key read is not 32 hexadecimal digits: it has 64 characters."},
      {"Ctrl-C at the prompt", harvest_args({"-pin", "-"}), {"\x03"}, -1, SIGINT, "PIN: "},
      {"Ctrl-C at the confirmation",
       harvest_args({"-pin", "-", "-e", "-f_", "-t", plain, "-a", "128"}),
       {kPin + "\n", "\x03"},
       -1,
       SIGINT,
       "Repeat PIN: "},
  };
  for (const auto& c : cases) {
    const auto r = run_in_session(c.args, c.answers);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.terminal;
    EXPECT_EQ(r.signal, c.signal) << c.name;
    EXPECT_NE(r.terminal.find(c.shown), std::string::npos) << c.name << "\n" << r.terminal;
    EXPECT_EQ(r.echo_off_at_prompt, std::vector<bool>(c.answers.size(), true)) << c.name;
    EXPECT_TRUE(r.echo_on_at_end) << c.name;
    EXPECT_EQ(r.terminal.find(kPin), std::string::npos) << c.name;
    EXPECT_EQ(r.terminal.find(kKey.substr(0, 16)), std::string::npos) << c.name;
  }
  // What the harvest printed is the key that -pin gives.
  EXPECT_EQ(run_in_session(harvest_args({"-pin", "-"}), {kPin + "\n"}).out, kSelectedKey);
}

// Ctrl-Z at a prompt, then "fg": while the program is stopped the terminal
// echoes as the shell expects; once it continues, echo is off again and the
// prompt is shown again, and the secret then typed is taken, never shown.
TEST_F(SecretSources, StopAndContinueAtThePrompt) {
  struct Case {
    std::string name;
    std::vector<std::string> args, answers;
    std::string shown;  // expected on the terminal
  };
  const std::vector<Case> cases = {
      {"at the prompt", harvest_args({"-pin", "-"}), {"\x1a", kPin + "\n"}, "PIN: \r\nPIN: \r\n"},
      {"at the confirmation",
       harvest_args({"-p", "-", "-e", "-f_", "-t", plain, "-a", "128"}),
       {kPin + "\n", "\x1a", kPin + "\n"},
       "PIN: \r\nRepeat PIN: \r\nRepeat PIN: \r\n"},
  };
  for (const auto& c : cases) {
    const auto r = testing::run_as_job(c.args, c.answers);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.terminal;
    EXPECT_TRUE(r.stopped) << c.name;
    EXPECT_TRUE(r.echo_on_while_stopped) << c.name;
    EXPECT_EQ(r.echo_off_at_prompt, std::vector<bool>(c.answers.size(), true)) << c.name;
    EXPECT_TRUE(r.terminal.starts_with(c.shown)) << c.name << "\n" << r.terminal;
    EXPECT_EQ(r.terminal.find(kPin), std::string::npos) << c.name;
    EXPECT_TRUE(r.echo_on_at_end) << c.name;
  }
  EXPECT_EQ(testing::run_as_job(harvest_args({"-pin", "-"}), {"\x1a", kPin + "\n"}).out,
            kSelectedKey);
}

TEST_F(SecretSources, NoTerminalNamesTheFileForm) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {harvest_args({"-pin", "-"}),
       "Exception: No terminal to read the PIN from: give it with -pin-file PATH (for example "
       "-pin-file /dev/fd/3)."},
      {{"-k", "-", "-e", "-f_", "-t", plain},
       "Exception: No terminal to read the key from: give it with -key-file PATH (for example "
       "-key-file /dev/fd/3)."},
  };
  for (const auto& c : cases) {
    const auto r = run_in_session(c.args, {}, false);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.terminal, c.err + "\n");
  }
}

TEST_F(SecretSources, FileOptions) {
  testing::write_file(dir.file("pin"), kPin + "\r\n");
  testing::write_file(dir.file("key"), kKey + "\n");
  testing::write_file(dir.file("short-key"), kKey.substr(2) + "\n");
  testing::write_file(dir.file("empty"), "");
  testing::write_file(dir.file("long-key"), std::string(5000, 'a') + "\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err_end;  // err_end: found in standard error
  };
  const std::vector<Case> cases = {
      {harvest_args({"-pin-file", dir.file("pin")}), 0, kSelectedKey, " pixels\n"},
      // The last PIN option wins, whatever its form.
      {harvest_args({"-pin-file", dir.file("empty"), "-p", kPin}), 0, kSelectedKey, " pixels\n"},
      {harvest_args({"-p", "271828", "-pin-file", dir.file("pin")}), 0, kSelectedKey, " pixels\n"},
      {harvest_args({"-pin-file", dir.file("empty")}), 1, "",
       "The PIN file " + dir.file("empty") + " has an empty first line."},
      {harvest_args({"-pin-file", dir.file("none")}), 1, "",
       "Cannot read the PIN file " + dir.file("none") + ": No such file or directory."},
      {harvest_args({"-pin-file"}), 1, "", "Bad switch: -pin-file"},
      // No more than 4 KiB is read, however long the source.
      {harvest_args({"-pin-file", "/dev/zero"}), 1, "",
       "The PIN file /dev/zero has no line end within its first 4 KiB."},
      {{"-key-file", dir.file("long-key"), "-e", "-f1", "-t", plain},
       1,
       "",
       "The key file " + dir.file("long-key") + " has no line end within its first 4 KiB."},
      {{"-key-file", dir.file("key"), "-e", "-f1", "-t", plain},
       0,
       "*** JoRV-EOD ***\n",
       "File encryption time="},
      {{"-key-file", dir.file("short-key"), "-e", "-f1", "-t", plain},
       1,
       "",
       "The key read is not 64 hexadecimal digits: it has 62 characters."},
      {{"-a", "128", "-key-file", dir.file("key"), "-a", "256", "-e", "-f1", "-t", plain},
       1,
       "",
       "The key read is not 32 hexadecimal digits: it has 64 characters."},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_end << "\n" << r.err;
    EXPECT_TRUE(r.out.ends_with(c.out)) << c.err_end << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err_end), std::string::npos) << c.err_end << "\n" << r.err;
  }
  // A key file decrypts what the same key on the command line encrypted.
  const auto sealed = run_tessaret({"-k", kKey, "-e", "-f1", "-t", plain});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const auto opened = run_tessaret({"-key-file", dir.file("key"), "-d", "-01"}, sealed.out);
  EXPECT_EQ(opened.status, 0) << opened.err;
}

// "Selected key=" hides an index made of the PIN's digits; an index given
// with -key-index is the user's own and is shown.
TEST_F(SecretSources, SelectedKeyMaskedWhenTheIndexComesFromThePin) {
  testing::write_file(dir.file("pin"), kPin + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string line, out;
  };
  const std::vector<Case> cases = {
      {harvest_args({"-p", kPin}), "Selected key=***\n", kSelectedKey},
      {harvest_args({"-pin-file", dir.file("pin")}), "Selected key=***\n", kSelectedKey},
      {harvest_args({"-p", kPin, "-n", "-1"}), "Selected key=***\n", kSelectedKey},
      {harvest_args({"-p", kPin, "-n", "1"}), "Selected key=1\n", kSelectedKey},
      {harvest_args({"-p", kPin, "-key-index", "4"}), "Selected key=1\n", kSelectedKey},
      {harvest_args({"-p", kPin, "-n", "0"}), "Selected key=0\n", "b8684f821f4b6875ec43daf0\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.line << r.err;
    EXPECT_EQ(r.out, c.out) << c.line;
    EXPECT_EQ(r.err.find("Selected key=154"), std::string::npos);
  }
}

// /proc/PID/cmdline of a run that waits on standard input: the words that
// carried secrets are gone, the others stay.
TEST_F(SecretSources, SecretWordsWipedFromTheArgumentMemory) {
  const std::string pin = "27182818", session = "5eed5eed";
  struct Case {
    std::vector<std::string> args, secrets;
  };
  const std::vector<Case> cases = {
      {{"-p", pin, "-k", kKey, "-e", "-01"}, {pin, kKey}},
      {{"-pin", pin, "-key", kKey, "-y", session, "-d"}, {pin, kKey, session}},
      {{"-session-key", session, "-k", kKey, "-e"}, {session, kKey}},
  };
  for (const auto& c : cases) {
    // Each secret word is zeroed in place; every other word is as typed.
    std::string expected = std::string(TESSARET_BINARY) + '\0';
    for (const auto& arg : c.args) {
      const bool secret = std::find(c.secrets.begin(), c.secrets.end(), arg) != c.secrets.end();
      expected += (secret ? std::string(arg.size(), '\0') : arg) + '\0';
    }
    auto process = testing::start_waiting(c.args);
    std::string cmdline;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cmdline != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cmdline = testing::read_file("/proc/" + std::to_string(process.pid) + "/cmdline");
    }
    EXPECT_EQ(cmdline, expected);
    testing::finish(process);
  }
}

// Read back from /proc: the core file limit is 0 and the process is not
// dumpable, which makes its /proc files root's even when another user runs
// it. `user` is that user, or -1 for the caller.
void expect_no_core_file_and_not_dumpable(uid_t user) {
  auto process = testing::start_waiting({"-k", kKey, "-e", "-01"}, user);
  const std::string proc = "/proc/" + std::to_string(process.pid);
  std::string core_line, soft, hard;
  struct stat status {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::istringstream limits(testing::read_file(proc + "/limits"));
    for (std::string line; std::getline(limits, line);) {
      if (line.starts_with("Max core file size")) core_line = line;
    }
    // AddressSanitizer's runtime lowers the soft limit alone before the
    // program starts: only both limits at 0 show that the program ran.
    std::istringstream fields(core_line.substr(std::min<size_t>(18, core_line.size())));
    fields >> soft >> hard;
    ::stat((proc + "/status").c_str(), &status);
    // Until the child runs the program as the user, its /proc files say
    // nothing about what the program did.
    std::error_code error;
    const bool started =
        std::filesystem::read_symlink(proc + "/exe", error).filename() == "tessaret";
    const bool as_user =
        user == static_cast<uid_t>(-1) ||
        testing::read_file(proc + "/status").find("Uid:\t65534") != std::string::npos;
    done = started && as_user && status.st_uid == 0 && soft == "0" && hard == "0";
  }
  EXPECT_EQ(soft, "0") << core_line;
  EXPECT_EQ(hard, "0") << core_line;
  EXPECT_EQ(status.st_uid, 0u);
  const std::string status_text = testing::read_file(proc + "/status");
  if (user != static_cast<uid_t>(-1)) {
    EXPECT_NE(status_text.find("Uid:\t65534"), std::string::npos) << status_text;
  }
  testing::finish(process);
}

// Root runs it as the user nobody, from a copy every user can reach when the
// build folder is private (a clone in /root).
TEST_F(SecretSources, NoCoreFileAndNotDumpable) {
  const bool root = ::getuid() == 0;
  const bool as_nobody = root && !testing::program_for_any_user().empty();
  expect_no_core_file_and_not_dumpable(as_nobody ? 65534 : static_cast<uid_t>(-1));
  if (root && !as_nobody) {
    GTEST_SKIP() << "checked as root only: no folder that every user may enter could hold a "
                    "copy of the program (is TMPDIR private?)";
  }
}

}  // namespace
}  // namespace jorv
