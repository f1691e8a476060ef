// SPDX-License-Identifier: Apache-2.0
// Decryption into targets that show what they are given at once: a regular
// file is read twice, each piece of the second reading checked against the
// first, with no temporary copy; other inputs are kept in a spool, whose
// failures say where and why; the target is opened once, whatever happens
// to its path meanwhile.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/tessaret.h"
#include "crypt/container_reading.h"
#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::exception_line;
using testing::kKey;
using testing::read_file;
using testing::run_shell;
using testing::TempDir;
using testing::tessaret_command;
using testing::write_file;

// Above the 2 MiB pieces the input is read and checked in.
constexpr size_t kPlainSize = size_t{5} << 20;

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 151 + (i >> 13));
  return bytes;
}

class Restore : public ::testing::Test {
 protected:
  // Seals `plain` with -crypto `choice` into "sealed"; returns its name.
  std::string seal(const std::string& plain, const std::string& choice) const {
    write_file(dir_.file("plain"), plain);
    const std::string sealed = dir_.file("sealed");
    EXPECT_EQ(run_shell(tessaret_command({"-k", kKey, "-e", "-c", choice, "-t", dir_.file("plain"),
                                          "-u", sealed}) +
                        " 2>/dev/null"),
              0);
    return sealed;
  }

  // Runs `before | tessaret args | after` with TMPDIR set to `tmpdir` (each
  // of `before` and `after` may be empty); the program's status, what
  // reached "got", and the exception line of its standard error.
  struct Outcome {
    int status;
    std::string got, exception;
  };
  Outcome run(const std::string& before, const std::vector<std::string>& args,
              const std::string& after, const std::string& tmpdir) const {
    std::string sh = "export TMPDIR=" + testing::shell_quote(tmpdir) + "; ";
    if (!before.empty()) sh += before + " | ";
    sh += "{ " + tessaret_command(args) + " 2>" + dir_.file("err") + "; echo $? >" +
          dir_.file("status") + "; }";
    if (!after.empty()) sh += " | " + after;
    EXPECT_EQ(run_shell("(" + sh + ") >" + dir_.file("got")), 0);
    return {std::stoi(read_file(dir_.file("status"))), read_file(dir_.file("got")),
            exception_line(read_file(dir_.file("err")))};
  }

  TempDir dir_;
};

// A restore from a file through a pipe needs no temporary folder at all.
TEST_F(Restore, FileThroughAPipeNeedsNoTemporaryFolder) {
  const std::string plain = patterned(kPlainSize);
  for (const std::string choice : {"a", "x", "ax"}) {
    SCOPED_TRACE(choice);
    const std::string sealed = seal(plain, choice);
    const auto r =
        run("", {"-k", kKey, "-d", "-t", sealed, "-u", "-"}, "cat", dir_.file("missing"));
    EXPECT_EQ(r.status, 0) << r.exception;
    EXPECT_TRUE(r.got == plain);
  }
}

// Input that cannot be read twice is spooled; where that fails, the message
// names the folder, that TMPDIR chose it, the system's reason, and the size.
TEST_F(Restore, SpoolFailuresSayWhereWhyAndHowMuch) {
  const std::string sealed = seal(patterned(kPlainSize), "a");
  write_file(dir_.file("a-file"), "");
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir_.file("missing"), "No such file or directory"},
      {dir_.file("a-file"), "Not a directory"},
  };
  // A folder that fills up part of the way through: the figure is still the
  // whole container's.
  const std::string small = dir_.file("small");
  fs::create_directory(small);
  const bool mounted = ::mount("small", small.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) cases.emplace_back(small, "No space left on device");
  for (const auto& [tmpdir, reason] : cases) {
    SCOPED_TRACE(tmpdir);
    const auto r = run("cat " + sealed, {"-k", kKey, "-d", "-t", "-", "-u", "-"}, "", tmpdir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(r.exception, "Exception: Unable to write a temporary file in " + tmpdir +
                               " (the folder TMPDIR names): " + reason + "; it needed " +
                               std::to_string(fs::file_size(sealed)) + " bytes");
  }
  if (mounted) ::umount(small.c_str());
}

// Decrypts `sealed` into `target` in this process, with `hook` run between
// the passes; returns the message of what it threw, or "".
std::string decrypt_with_hook(const std::string& sealed, const std::string& target,
                              void (*hook)()) {
  const std::vector<const char*> argv = {"-k", kKey.c_str(),   "-d", "-ff",
                                         "-t", sealed.c_str(), "-u", target.c_str()};
  Tessaret t(static_cast<int>(argv.size()), argv.data());
  std::string failure;
  try {
    t.decrypt_file_or_stream(std::nullopt, std::nullopt, hook);
  } catch (const std::invalid_argument& e) {
    failure = e.what();
  }
  return failure;
}

std::string g_sealed;  // what the hooks change

// A file changed between the pass that verified it and the one that shows
// it stops the run at the first changed piece: nothing of it, or after it,
// is shown; the pieces before it verified and may have been.
TEST_F(Restore, InputChangedBetweenPassesStopsAtTheChangedPiece) {
  const std::string plain = patterned(kPlainSize);
  const std::vector<std::pair<std::string, void (*)()>> changes = {
      {"byte flipped",
       [] {
         std::fstream f(g_sealed, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(3 << 20);
         f.put('\x5a');
       }},
      {"cut short", [] { fs::resize_file(g_sealed, size_t{3} << 20); }},
      {"grown", [] { std::ofstream(g_sealed, std::ios::app) << "more"; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    g_sealed = seal(plain, "x");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string got;
    std::thread reader([&] {
      char buffer[65536];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    });
    const std::string failure =
        decrypt_with_hook(g_sealed, "/dev/fd/" + std::to_string(ends[1]), change);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(failure, g_sealed + " changed while it was being read");
    EXPECT_TRUE(got == plain.substr(0, got.size()));
    if (name != "grown") {
      EXPECT_LE(got.size(), size_t{3} << 20);
    }
  }
}

// The target is opened once: a FIFO swapped for a file between the passes
// still gets the plaintext, and the file planted in its place nothing.
TEST_F(Restore, TargetIsOpenedOnce) {
  const std::string plain = patterned(kPlainSize);
  const std::string sealed = seal(plain, "ax");
  const std::string fifo = dir_.file("out");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  g_sealed = fifo;
  const std::string failure = decrypt_with_hook(sealed, fifo, [] {
    fs::rename(g_sealed, g_sealed + ".moved");
    write_file(g_sealed, "planted");
  });
  reader.join();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(got == plain);
  EXPECT_EQ(read_file(fifo), "planted");
}

// Without -crypto the container decides how it is read, and the report says
// which cipher that was; -quiet says nothing.
TEST_F(Restore, ReportNamesTheCipherReadFromTheContainer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "AES-GCM"},
      {"x", "XChaCha20-Poly1305"},
      {"ax", "AES-GCM inside XChaCha20-Poly1305 (the cascade)"},
  };
  for (const auto& [choice, name] : cases) {
    const std::string sealed = seal("a short note", choice);
    const auto r = testing::run_tessaret({"-k", kKey, "-d", "-t", sealed, "-u", dir_.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Container cipher=" + name + "\n"), std::string::npos) << r.err;
    const auto quiet =
        testing::run_tessaret({"-k", kKey, "-q", "-d", "-t", sealed, "-u", dir_.file("out")});
    EXPECT_EQ(quiet.err, "");
  }
}

}  // namespace
}  // namespace jorv
