#include "app/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace jorv {
namespace {

constexpr std::array<int, 4> kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signal handler can reach nothing but globals: the terminal whose echo is
// off and the settings to put back. Set only while a prompt waits for input.
volatile sig_atomic_t g_echo_off_fd = -1;
termios g_saved_settings;

extern "C" void restore_terminal_and_reraise(int signal_number) {
  if (g_echo_off_fd >= 0) {
    ::tcsetattr(g_echo_off_fd, TCSANOW, &g_saved_settings);
    [[maybe_unused]] const ssize_t ignored = ::write(g_echo_off_fd, "\n", 1);
  }
  // The handler was installed with SA_RESETHAND: the signal, delivered again
  // once this returns, ends the process the way it would have.
  ::raise(signal_number);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Echo off on `fd` for the life of the object, with the settings put back by
// the destructor or, should a signal end the process first, by its handler.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0)
      throw std::invalid_argument("Cannot read the terminal's settings.");
    g_saved_settings = saved_;
    g_echo_off_fd = fd;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kRestoringSignals.size(); ++i) {
      ::sigaction(kRestoringSignals[i], &action, &previous_[i]);
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    g_echo_off_fd = -1;
    for (size_t i = 0; i < kRestoringSignals.size(); ++i) {
      ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  std::array<struct sigaction, kRestoringSignals.size()> previous_{};
};

// Reads up to the first LF (dropped, with a CR before it) or the end of input.
// One byte at a time, so that nothing after the line is taken from a pipe that
// others share. Returns false if reading failed.
bool read_line(int fd, SecureString& line) {
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  c = 0;
  return true;
}

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<size_t>(put));
  }
}

SecureString ask(int fd, std::string_view prompt) {
  SecureString line;
  EchoOff quiet(fd);
  write_text(fd, prompt);
  if (!read_line(fd, line)) throw std::invalid_argument("Cannot read from the terminal.");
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
  SecureString first = ask(tty.get(), capitalised(name.what) + ": ");
  if (confirm) {
    const SecureString second = ask(tty.get(), "Repeat " + std::string(name.what) + ": ");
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
  SecureString line;
  if (file.get() < 0 || !read_line(file.get(), line)) {
    const int error = errno;
    throw std::invalid_argument("Cannot read the " + std::string(name.what) + " file " + shown +
                                ": " + std::strerror(error) + ".");
  }
  if (line.empty()) {
    throw std::invalid_argument("The " + std::string(name.what) + " file " + shown +
                                " has an empty first line.");
  }
  return line;
}

}  // namespace jorv
