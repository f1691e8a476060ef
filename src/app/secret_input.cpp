// SPDX-License-Identifier: Apache-2.0

#include "app/secret_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "files/descriptor.h"
#include "files/standard_streams.h"

namespace jorv {
namespace {

// A secret and its line end must come within this many bytes; no more is read.
constexpr size_t kSecretLimit = 4096;
constexpr std::string_view kSecretLimitText = "4 KiB";

// Signal handlers can reach nothing but globals: the terminal whose echo is
// off, the settings to put back, the settings and prompt that ask again, and
// a count of continues. Set only while a prompt waits for input.
volatile sig_atomic_t g_echo_off_fd = -1;
termios g_saved_settings;
termios g_quiet_settings;
std::array<char, 64> g_prompt;
size_t g_prompt_size = 0;
volatile sig_atomic_t g_continues = 0;

void restore_terminal() {
  if (g_echo_off_fd < 0) return;
  ::tcsetattr(g_echo_off_fd, TCSANOW, &g_saved_settings);
  [[maybe_unused]] const ssize_t ignored = ::write(g_echo_off_fd, "\n", 1);
}

// Echo off again, whatever the shell did to the terminal meanwhile, and the
// prompt again for a line typed from scratch.
void ask_again() {
  if (g_echo_off_fd < 0) return;
  ::tcsetattr(g_echo_off_fd, TCSAFLUSH, &g_quiet_settings);
  [[maybe_unused]] const ssize_t ignored = ::write(g_echo_off_fd, g_prompt.data(), g_prompt_size);
}

extern "C" void restore_terminal_and_reraise(int signal_number) {
  restore_terminal();
  // The handler was installed with SA_RESETHAND: the signal, delivered again
  // once this returns, ends the process the way it would have.
  ::raise(signal_number);
}

// Ctrl-Z: the terminal is put back as the shell expects it, then the process
// stops as it would have. On continuing, SIGCONT's handler asks again; where
// it did not run (a process group that no shell controls ignores stops), this
// one does, so echo never stays on at the prompt.
extern "C" void restore_terminal_and_stop(int) {
  const int saved_errno = errno;
  const sig_atomic_t continues = g_continues;
  struct sigaction stop {
  }, mine{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  restore_terminal();
  ::sigaction(SIGTSTP, &stop, &mine);
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTSTP);
  ::raise(SIGTSTP);                            // pending while this handler runs:
  ::sigprocmask(SIG_UNBLOCK, &held, nullptr);  // the process stops here
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (g_continues == continues) ask_again();
  errno = saved_errno;
}

extern "C" void ask_again_on_continue(int) {
  const int saved_errno = errno;
  g_continues = g_continues + 1;
  ask_again();
  errno = saved_errno;
}

// While a prompt waits, the first four signals end the process with the
// terminal put back, Ctrl-Z stops it with the terminal put back, and
// continuing asks again.
constexpr std::array<int, 6> kPromptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

struct sigaction prompt_action(int signal_number) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (signal_number == SIGTSTP) {
    action.sa_handler = restore_terminal_and_stop;
  } else if (signal_number == SIGCONT) {
    action.sa_handler = ask_again_on_continue;
  } else {
    action.sa_handler = restore_terminal_and_reraise;
    action.sa_flags = SA_RESETHAND;
  }
  return action;
}

// `prompt` shown on `fd` with echo off for the life of the object, the
// settings put back by the destructor or, should a signal end or stop the
// process first, by its handler.
class QuietPrompt {
 public:
  QuietPrompt(int fd, std::string_view prompt) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0)
      throw std::invalid_argument("Cannot read the terminal's settings.");
    g_saved_settings = saved_;
    g_quiet_settings = saved_;
    g_quiet_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_quiet_settings.c_lflag |= ECHONL;
    g_prompt_size = std::min(prompt.size(), g_prompt.size());
    std::copy_n(prompt.begin(), g_prompt_size, g_prompt.begin());
    g_echo_off_fd = fd;
    for (size_t i = 0; i < kPromptSignals.size(); ++i) {
      // A signal ignored by whoever started the program (nohup, a shell
      // without job control) stays ignored.
      ::sigaction(kPromptSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler == SIG_IGN && kPromptSignals[i] != SIGCONT) continue;
      const struct sigaction action = prompt_action(kPromptSignals[i]);
      ::sigaction(kPromptSignals[i], &action, nullptr);
    }
    ask_again();
  }
  // Signals wait until the handlers are gone and the terminal is as it was,
  // so that none turns echo off again.
  ~QuietPrompt() {
    sigset_t held, saved;
    sigemptyset(&held);
    for (const int signal_number : kPromptSignals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &saved);
    for (size_t i = 0; i < kPromptSignals.size(); ++i) {
      ::sigaction(kPromptSignals[i], &previous_[i], nullptr);
    }
    g_echo_off_fd = -1;
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  }
  QuietPrompt(const QuietPrompt&) = delete;
  QuietPrompt& operator=(const QuietPrompt&) = delete;

 private:
  int fd_;
  termios saved_{};
  std::array<struct sigaction, kPromptSignals.size()> previous_{};
};

enum class LineRead { whole, failed, too_long };

// How many bytes of the pipe `fd` to read next, at most `room`: up to the
// first LF among those waiting in it (seen through tee(), which leaves them
// there), so that what follows the line stays for the pipe's next reader.
// Returns 0 at the end of input, `room` where tee() cannot look, -1 with
// errno set on failure. `scratch` receives a copy of what was seen.
ssize_t line_bytes_waiting(int fd, char* scratch, size_t room) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const Descriptor seen(ends[0]), copy(ends[1]);
  ssize_t n = -1;
  while ((n = ::tee(fd, copy.get(), room, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return errno == EINVAL ? static_cast<ssize_t>(room) : -1;
  if (n == 0) return 0;
  const ssize_t copied = ::read(seen.get(), scratch, static_cast<size_t>(n));
  if (copied <= 0) return copied;
  const void* end = std::memchr(scratch, '\n', static_cast<size_t>(copied));
  return end ? static_cast<const char*>(end) - scratch + 1 : copied;
}

bool is_pipe(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Reads up to the first LF (dropped, with a CR before it) or the end of
// input, in blocks, and never more than kSecretLimit bytes. A terminal hands
// over a line per read.
LineRead read_line(int fd, SecureString& line) {
  line.assign(kSecretLimit, '\0');
  const bool pipe = is_pipe(fd);
  size_t got = 0;
  for (;;) {
    if (got == kSecretLimit) return LineRead::too_long;
    char* at = line.data() + got;
    const size_t room = kSecretLimit - got;
    const ssize_t wanted = pipe ? line_bytes_waiting(fd, at, room) : static_cast<ssize_t>(room);
    if (wanted < 0) return LineRead::failed;
    const ssize_t n = wanted == 0 ? 0 : ::read(fd, at, static_cast<size_t>(wanted));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LineRead::failed;
    const void* end = std::memchr(at, '\n', static_cast<size_t>(n));
    if (n == 0 || end) {
      got = n == 0 ? got : static_cast<size_t>(static_cast<const char*>(end) - line.data());
      break;
    }
    got += static_cast<size_t>(n);
  }
  line.resize(got);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::whole;
}

std::string too_long(std::string_view what) {
  return std::string(what) + " has no line end within its first " + std::string(kSecretLimitText) +
         ".";
}

SecureString ask(int fd, std::string_view prompt, std::string_view what) {
  SecureString line;
  const QuietPrompt quiet(fd, prompt);
  const LineRead read = read_line(fd, line);
  if (read == LineRead::failed) throw std::invalid_argument("Cannot read from the terminal.");
  if (read == LineRead::too_long) {
    throw std::invalid_argument(too_long("The " + std::string(what) + " typed"));
  }
  return line;
}

std::string capitalised(std::string_view word) {
  std::string text(word);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

SecureString read_secret_from_terminal(const SecretName& name, bool confirm) {
  const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) {
    throw std::invalid_argument("No terminal to read the " + std::string(name.what) +
                                " from: give it with " + std::string(name.file_option) +
                                " PATH (for example " + std::string(name.file_option) +
                                " /dev/fd/3).");
  }
  SecureString first = ask(tty.get(), capitalised(name.what) + ": ", name.what);
  if (confirm) {
    const SecureString second =
        ask(tty.get(), "Repeat " + std::string(name.what) + ": ", name.what);
    if (first != second) {
      throw std::invalid_argument("The two entries of the " + std::string(name.what) +
                                  " differ: nothing was done.");
    }
  }
  return first;
}

SecureString read_secret_file(const SecretName& name, std::string_view path) {
  const std::string shown(path);
  const Descriptor file(::open(shown.c_str(), O_RDONLY | O_CLOEXEC));
  if (const auto closed =
          file.get() < 0 ? std::nullopt : reaches_closed_standard_input(file.get())) {
    throw std::invalid_argument("Cannot read the " + std::string(name.what) + " file " + shown +
                                ": " + std::string(*closed) + ".");
  }
  SecureString line;
  const LineRead read = file.get() < 0 ? LineRead::failed : read_line(file.get(), line);
  if (read == LineRead::failed) {
    const int error = errno;
    throw std::invalid_argument("Cannot read the " + std::string(name.what) + " file " + shown +
                                ": " + std::strerror(error) + ".");
  }
  if (read == LineRead::too_long) {
    throw std::invalid_argument(too_long("The " + std::string(name.what) + " file " + shown));
  }
  if (line.empty()) {
    throw std::invalid_argument("The " + std::string(name.what) + " file " + shown +
                                " has an empty first line.");
  }
  return line;
}

}  // namespace jorv
