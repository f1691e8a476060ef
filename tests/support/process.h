// SPDX-License-Identifier: Apache-2.0
// Runs the built program as a whole process, for transcript tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jorv::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs the program with `args` (the words after its name) and `input` on
// standard input, in the current directory.
ProcessResult run_tessaret(const std::vector<std::string>& args, const std::string& input = "");

// `word` quoted for /bin/sh.
std::string shell_quote(const std::string& word);

// The /bin/sh command that runs the program with `args`, each word quoted,
// for tests that add their own redirections or run it as another user; with
// `program`, that copy of it.
std::string tessaret_command(const std::vector<std::string>& args);
std::string tessaret_command(const std::vector<std::string>& args, const std::string& program);

// The program where every user may run it, for tests that run it as another
// user: the built program when every folder on its way lets others through,
// else a copy in a fresh temporary folder (the build folder may be under a
// home folder of mode 0700), kept until the tests end. Empty when neither is
// possible, as when the temporary folder is private too.
std::string program_for_any_user();

// The first folder on the way to `path` (absolute) that is sticky and that
// others or a group may write, such as /tmp; empty when there is none.
std::string first_shared_sticky(const std::filesystem::path& path);

// Runs `command` with /bin/sh; its exit status, or -1 if it did not exit.
int run_shell(const std::string& command);

// The last line of a failed run's standard error, its "Exception: " line,
// without its line end and the hint line that may come before it.
std::string exception_line(const std::string& err);

// Writes the sample tool's photograph-like JPEG of `width` x `height` pixels
// to `path`; returns false if the tool failed.
bool make_sample_image(const std::filesystem::path& path, int width, int height);

// A fresh, empty directory removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Writes a binary PPM of `width` x `height` pixels from `rgb` (3 bytes each).
void write_ppm(const std::filesystem::path& path, int width, int height, const std::string& rgb);

}  // namespace jorv::testing
