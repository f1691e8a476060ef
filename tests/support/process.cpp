// SPDX-License-Identifier: Apache-2.0

#include "support/process.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace jorv::testing {

// Runs the program and other shell commands for tests, and handles the files and temporary folders
// they need. Each argument is put in single quotes, with a quote inside it closed, escaped and
// reopened, so it's becomes 'it'\''s' and the shell expands nothing. For a captured run, the shell
// redirects the standard streams to files in a temporary folder, which are read back before the
// folder is removed.
std::string shell_quote(const std::string& word) {
  std::string quoted(1, '\'');
  for (char c : word) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string tessaret_command(const std::vector<std::string>& args) {
  return tessaret_command(args, TESSARET_BINARY);
}

std::string tessaret_command(const std::vector<std::string>& args, const std::string& program) {
  std::string command = shell_quote(program);
  for (const auto& arg : args) command.append(" ").append(shell_quote(arg));
  return command;
}

namespace {

// Whether others may run `program`: it and every folder above it let them.
bool others_may_run(const std::filesystem::path& program) {
  // For /a/b/prog this checks the program, /a/b, /a and then /. The path must be absolute: a
  // relative one would shrink to an empty path, on which stat fails.
  for (std::filesystem::path p = program;; p = p.parent_path()) {
    struct stat status {};
    if (::stat(p.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path() || !p.has_relative_path()) return true;
  }
}

// A copy of the program, named as it is, in a temporary folder others may
// enter; empty if others still cannot run it.
class ProgramCopy {
 public:
  ProgramCopy() {
    namespace fs = std::filesystem;
    const fs::path copy = folder_.path() / fs::path(TESSARET_BINARY).filename();
    std::error_code error;
    fs::permissions(folder_.path(), fs::perms(0755), error);
    if (!error) fs::copy_file(TESSARET_BINARY, copy, error);
    if (!error) fs::permissions(copy, fs::perms(0755), error);
    // The folders above the temporary one may still shut others out, so the whole path is checked.
    // After any failure path_ stays empty.
    if (!error && others_may_run(copy)) path_ = copy.string();
  }
  const std::string& path() const { return path_; }

 private:
  TempDir folder_;
  std::string path_;
};

}  // namespace

std::string program_for_any_user() {
  if (others_may_run(std::filesystem::absolute(TESSARET_BINARY))) return TESSARET_BINARY;
  // Made on the first call that needs it and shared by later ones; its folder is removed when the
  // process exits normally.
  static const ProgramCopy copy;
  return copy.path();
}

std::string first_shared_sticky(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  // Goes from the root down, so the outermost match wins: for /tmp/a/b it tries /, then /tmp. A
  // prefix that stat cannot read is passed over.
  for (const auto& part : path) {
    prefix /= part;
    struct stat status {};
    if (::stat(prefix.c_str(), &status) == 0 && (status.st_mode & S_ISVTX) &&
        (status.st_mode & (S_IWOTH | S_IWGRP))) {
      return prefix.string();
    }
  }
  return "";
}

int run_shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  // Exit statuses run from 0 to 255, so -1 cannot be mistaken for one; it means the shell did not
  // start or did not exit normally.
  return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // For an empty file this sets the fail bit of `bytes`, but its string is still the right, empty
  // result.
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_ppm(const std::filesystem::path& path, int width, int height, const std::string& rgb) {
  write_file(path, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + rgb);
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("tessaret-test-" + std::to_string(device()) + "-" + std::to_string(counter++));
    // create_directory returns false when the folder already exists, so another name is tried and
    // no two tests share a folder. Other errors throw.
    if (std::filesystem::create_directory(path_)) return;
  }
}

TempDir::~TempDir() {
  // With an error code given, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult run_tessaret(const std::vector<std::string>& args, const std::string& input) {
  TempDir io;
  const auto in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");
  write_file(in, input);
  // Created beforehand so that its mode can be set; the shell's redirection then empties the file
  // but keeps that mode.
  write_file(out, "");
  // Private, as a careful user's files: a secret read from or written to a
  // file others can read gets a warning.
  for (const auto& file : {in, out}) ::chmod(file.c_str(), 0600);
  std::string command = tessaret_command(args);
  for (const auto& [redirect, file] : {std::pair{" <", in}, {" >", out}, {" 2>", err}}) {
    command.append(redirect).append(shell_quote(file));
  }
  const int raw = std::system(command.c_str());
  ProcessResult result;
  result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

std::string exception_line(const std::string& err) {
  // Only one final line end is dropped: "hint\nException: x\n" gives "Exception: x", while text
  // ending in two line ends gives an empty line.
  const std::string_view text = std::string_view(err).substr(0, err.size() - err.ends_with('\n'));
  const size_t feed = text.rfind('\n');
  return std::string(feed == std::string::npos ? text : text.substr(feed + 1));
}

bool make_sample_image(const std::filesystem::path& path, int width, int height) {
  const std::string command = shell_quote(TESSARET_SAMPLE_TOOL) + " " + shell_quote(path.string()) +
                              " " + std::to_string(width) + " " + std::to_string(height);
  return std::system(command.c_str()) == 0;
}

}  // namespace jorv::testing
