#include "support/session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace jorv::testing {
namespace {

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void exec_program(std::vector<std::string> args) {
  args.insert(args.begin(), TESSARET_BINARY);
  const auto argv = argv_of(args);
  ::execv(TESSARET_BINARY, argv.data());
  ::_exit(127);
}

// Appends what `fd` has to `text`; returns false at its end.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) text.append(buffer, static_cast<size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
}

bool echo_is_on(int tty) {
  termios settings{};
  ::tcgetattr(tty, &settings);
  return (settings.c_lflag & ECHO) != 0;
}

}  // namespace

SessionResult run_in_session(const std::vector<std::string>& args,
                             const std::vector<std::string>& answers, bool terminal) {
  int master = -1, slave = -1, out[2], err[2];
  if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    if (terminal) {
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 2);
    } else {
      ::dup2(err[1], 2);
    }
    exec_program(args);
  }
  ::close(out[1]);
  ::close(err[1]);
  SessionResult result;
  size_t answered = 0, seen = 0;
  std::string& shown = result.terminal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int raw = 0;
  bool out_open = true, err_open = true;
  for (;;) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
    ::poll(fds, terminal ? 3 : 2, 20);
    if (out_open && fds[0].revents) out_open = drain(out[0], result.out);
    if (err_open && fds[1].revents) err_open = drain(err[0], shown);
    if (terminal && (fds[2].revents & POLLIN)) drain(master, shown);
    if (answered < answers.size() && shown.size() > seen && shown.ends_with(": ")) {
      result.echo_off_at_prompt.push_back(!echo_is_on(slave));
      ::write(master, answers[answered].data(), answers[answered].size());
      ++answered;
      seen = shown.size();
    }
    if (!out_open && (terminal || !err_open) && ::waitpid(pid, &raw, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
  }
  if (terminal) {
    while (true) {
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || !drain(master, shown)) break;
    }
    result.echo_on_at_end = echo_is_on(slave);
    ::close(master);
    ::close(slave);
  }
  ::close(out[0]);
  ::close(err[0]);
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  return result;
}

WaitingProcess start_waiting(const std::vector<std::string>& args, uid_t uid) {
  int input[2];
  if (::pipe(input) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (uid != static_cast<uid_t>(-1) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(126);
    exec_program(args);
  }
  ::close(input[0]);
  return {pid, input[1]};
}

void finish(WaitingProcess& process) {
  ::close(process.input);
  ::waitpid(process.pid, nullptr, 0);
  process = {};
}

}  // namespace jorv::testing
