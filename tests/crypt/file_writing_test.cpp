// Writing result files: all or nothing for regular files, in place for others.
#include "crypt/file_writing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The message of the std::invalid_argument that `write` throws, or "" if none.
template <class Write>
std::string failure(Write write) {
  try {
    write();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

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
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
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
  write_file(target, "old contents, longer than the new");
  ::chmod(target.c_str(), 0640);
  string_to_file("new", target, false);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(StringToFile, NewFilesGetOrdinaryPermissions) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  string_to_file("", dir.file("empty"), false);
  ::umask(mask);
  EXPECT_EQ(read_file(dir.file("empty")), "");
  EXPECT_EQ(mode_of(dir.file("empty")), 0644u);
}

TEST(StringToFile, AppendsAndCreates) {
  TempDir dir;
  const auto target = dir.file("log");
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
  std::thread reader([&] { received = read_file(fifo); });
  string_to_file("through the pipe", fifo, false);
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(StringToFile, ReportsFailuresWithTheName) {
  TempDir dir;
  const auto folder = dir.path().string();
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
    FileSizeLimit limit(16);
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), target, false); }),
              "Unable to write " + target + ": File too large");
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), target, true); }),
              "Unable to write " + target + ": File too large");
    EXPECT_EQ(failure([&] { string_to_file(std::string(64, 'x'), dir.file("new"), true); }),
              "Unable to write " + dir.file("new") + ": File too large");
  }
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(OutputFile, ShowsNothingUntilCommitted) {
  TempDir dir;
  const auto target = dir.file("out");
  write_file(target, "before");
  {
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

TEST(BackgroundWriter, WritesEveryPieceInOrder) {
  TempDir dir;
  const auto target = dir.file("out");
  std::vector<std::string> pieces;
  std::string whole;
  for (int i = 0; i < 200; ++i) {
    pieces.push_back(
        std::string(static_cast<size_t>(i * 97 % 5000), static_cast<char>('a' + i % 26)));
    whole += pieces.back();
  }
  OutputFile file(target);
  {
    BackgroundWriter writer(file);
    for (const auto& piece : pieces) writer.write(piece);
    writer.finish();
  }
  file.commit();
  EXPECT_EQ(read_file(target), whole);
}

TEST(BackgroundWriter, FailedWriteIsReportedAndTheTargetKept) {
  TempDir dir;
  const auto target = dir.file("out");
  write_file(target, "precious");
  const std::string piece(4096, 'x');
  {
    FileSizeLimit limit(10000);
    OutputFile file(target);
    BackgroundWriter writer(file);
    EXPECT_EQ(failure([&] {
                for (int i = 0; i < 100; ++i) writer.write(piece);
                writer.finish();
              }),
              "Unable to write " + target + ": File too large");
  }
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

TEST(BackgroundWriter, UnfinishedWriterLeavesTheTargetAlone) {
  TempDir dir;
  const auto target = dir.file("out");
  write_file(target, "before");
  const std::string piece(1 << 20, 'x');
  {
    OutputFile file(target);
    BackgroundWriter writer(file);
    for (int i = 0; i < 8; ++i) writer.write(piece);
  }
  EXPECT_EQ(read_file(target), "before");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace jorv
