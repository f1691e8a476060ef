// SPDX-License-Identifier: Apache-2.0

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

#include "support/process.h"

namespace jorv::testing {
namespace {

// Runs a program in a forked child with its own session and plays the user at its terminal. The
// public run functions pick a Setting and call run(), which wires up the child's descriptors, then
// polls its output, types an answer at each prompt and collects the result until the child exits
// or a deadline passes. In the job setting a small shell process sits between the two and
// exchanges one-byte messages with run() at each stop. start_waiting() and finish() are a separate
// pair for a process that is merely held open on its input.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void exec_program(std::vector<std::string> args,
                               const std::string& program = TESSARET_BINARY) {
  // `args` is a copy, so the program's path can go in front as argv[0]. The argv pointers lead
  // into these strings, which must stay unchanged until execv.
  args.insert(args.begin(), program);
  const auto argv = argv_of(args);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Appends what `fd` has to `text`; returns false at its end.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) text.append(buffer, static_cast<size_t>(got));
  // An interrupted read counts as still open, so the caller tries again. End of file and other
  // errors both count as the end.
  return got > 0 || (got < 0 && errno == EINTR);
}

bool echo_is_on(int tty) {
  // Zeroed first, so if tcgetattr fails the echo reads as off.
  termios settings{};
  ::tcgetattr(tty, &settings);
  return (settings.c_lflag & ECHO) != 0;
}

// All but no_terminal get a pseudo-terminal; terminal_input also makes it standard input, and job
// adds the job-control shell.
enum class Setting { no_terminal, own_session, terminal_input, job };

// Pipes between the test and the job-control shell: the shell reports each
// stop of the job and waits for the word to continue it.
struct JobControl {
  // The shell writes to `stops` and reads from `resume`; the test does the reverse. -1 marks a
  // pipe that was not opened, which run() skips when closing.
  int stops[2] = {-1, -1};
  int resume[2] = {-1, -1};
};

// The job-control shell: runs the program as a job in the foreground of
// `tty`, reports each stop, continues the job when told to, and exits as the
// job did (128 plus the signal that ended it).
[[noreturn]] void job_shell(int tty, const std::vector<std::string>& args,
                            const JobControl& control) {
  ::signal(SIGTTOU, SIG_IGN);  // a shell takes its terminal back from the background
  // Holds the job back until its group owns the terminal. Without it, the program could touch the
  // terminal from the background and be stopped by the kernel.
  int go[2];
  if (::pipe(go) != 0) ::_exit(125);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(125);  // until the job has the terminal
    ::signal(SIGTTOU, SIG_DFL);
    // SIGTTOU was set back to its default first because an ignored signal stays ignored across
    // exec.
    exec_program(args);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(tty, job);
  // Parent and child both call setpgid, so the group exists whichever runs first, and the terminal
  // is handed over before this byte lets the job start.
  if (::write(go[1], "g", 1) != 1) ::_exit(125);
  for (;;) {
    int raw = 0;
    // WUNTRACED makes waitpid return for a stopped job too, not just for an ended one.
    if (::waitpid(job, &raw, WUNTRACED) != job) ::_exit(125);
    if (WIFEXITED(raw)) ::_exit(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) ::_exit(128 + WTERMSIG(raw));
    ::tcsetpgrp(tty, ::getpgrp());
    char byte = 0;
    // Waits here, with the terminal in the shell's hands, until the test has looked at the echo
    // setting; only then is the job's group put in front and continued.
    if (::write(control.stops[1], "s", 1) != 1 || ::read(control.resume[0], &byte, 1) != 1) {
      ::_exit(125);
    }
    ::tcsetpgrp(tty, job);
    ::kill(-job, SIGCONT);
  }
}

SessionResult run(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                  Setting setting, const std::string& typed = "",
                  const std::string& program = TESSARET_BINARY) {
  const bool terminal = setting != Setting::no_terminal;
  int master = -1, slave = -1, out[2], err[2];
  // The test keeps `slave` open for the whole run: it reads the echo setting through it, and the
  // terminal does not hang up when the program exits.
  if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  JobControl control;
  if (setting == Setting::job && (::pipe(control.stops) != 0 || ::pipe(control.resume) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(setting == Setting::terminal_input ? slave : null, 0);
    ::dup2(out[1], 1);
    if (terminal) {
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 2);
    } else {
      ::dup2(err[1], 2);
    }
    // Runs in the session leader, whose controlling terminal was just set, and does not return.
    if (setting == Setting::job) job_shell(slave, args, control);
    exec_program(args, program);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Typed ahead: the terminal holds the bytes until the program reads them.
  if (!typed.empty() &&
      ::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
  SessionResult result;
  // `seen` is the length of `shown` when the last answer was typed.
  size_t answered = 0, seen = 0;
  std::string& shown = result.terminal;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int raw = 0;
  bool out_open = true, err_open = true;
  for (;;) {
    // The order matters, as the count passed to poll cuts off the tail: 2 entries without a
    // terminal, 3 with one, 4 for a job. The 20 ms timeout lets the checks for exit and deadline
    // run while there is no output.
    pollfd fds[4] = {{out[0], POLLIN, 0},
                     {err[0], POLLIN, 0},
                     {master, POLLIN, 0},
                     {control.stops[0], POLLIN, 0}};
    ::poll(fds, setting == Setting::job ? 4 : terminal ? 3 : 2, 20);
    // Any event counts, not just POLLIN, because a closed pipe may report a hang-up alone and
    // drain() must then see its end.
    if (out_open && fds[0].revents) out_open = drain(out[0], result.out);
    if (err_open && fds[1].revents) err_open = drain(err[0], shown);
    if (terminal && (fds[2].revents & POLLIN)) drain(master, shown);
    if (setting == Setting::job && (fds[3].revents & POLLIN)) {
      char byte = 0;
      if (::read(control.stops[0], &byte, 1) != 1) throw std::runtime_error("job pipe failed");
      result.stopped = true;
      result.echo_on_while_stopped = echo_is_on(slave);
      if (::write(control.resume[1], "c", 1) != 1) throw std::runtime_error("job pipe failed");
    }
    // Needs new output since the last answer, so one prompt is not answered twice. After "PIN: "
    // is answered `seen` is 5, and the next answer waits until more text arrives and again ends in
    // ": ".
    if (answered < answers.size() && shown.size() > seen && shown.ends_with(": ")) {
      // Read before the answer is typed, while the program is still waiting at its prompt.
      result.echo_off_at_prompt.push_back(!echo_is_on(slave));
      const std::string& answer = answers[answered];
      if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
        throw std::runtime_error("writing to the terminal failed");
      }
      ++answered;
      seen = shown.size();
    }
    // The child is reaped only after its output has ended, so nothing is lost. With a terminal the
    // `err` pipe carries nothing and is not waited for.
    if (!out_open && (terminal || !err_open) && ::waitpid(pid, &raw, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
  }
  if (terminal) {
    // Collects what the program wrote to the terminal just before it exited, without waiting for
    // more.
    while (true) {
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || !drain(master, shown)) break;
    }
    result.echo_on_at_end = echo_is_on(slave);
    ::close(master);
    ::close(slave);
  }
  for (const int fd :
       {out[0], err[0], control.stops[0], control.stops[1], control.resume[0], control.resume[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  // Undoes the shell's coding: status 130 becomes signal 2 and status -1. A job that itself exits
  // with more than 128 is read the same way.
  if (setting == Setting::job && result.status > 128) {
    result.signal = result.status - 128;
    result.status = -1;
  }
  return result;
}

}  // namespace

SessionResult run_in_session(const std::vector<std::string>& args,
                             const std::vector<std::string>& answers, bool terminal) {
  return run(args, answers, terminal ? Setting::own_session : Setting::no_terminal);
}

SessionResult run_program_in_session(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& answers, bool terminal) {
  return run(args, answers, terminal ? Setting::own_session : Setting::no_terminal, "", program);
}

SessionResult run_on_terminal(const std::vector<std::string>& args, const std::string& typed) {
  return run(args, {}, Setting::terminal_input, typed);
}

SessionResult run_as_job(const std::vector<std::string>& args,
                         const std::vector<std::string>& answers) {
  return run(args, answers, Setting::job);
}

WaitingProcess start_waiting(const std::vector<std::string>& args, uid_t uid) {
  // uid_t is unsigned, so the default -1 arrives as its largest value and means to keep the
  // current user.
  const bool as_user = uid != static_cast<uid_t>(-1);
  const std::string program = as_user ? program_for_any_user() : TESSARET_BINARY;
  if (program.empty()) throw std::runtime_error("no copy of the program that others may run");
  int input[2];
  if (::pipe(input) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    // The child closed its copy of the write end above; if it kept one, closing the test's end
    // would never give it end of input.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The user is changed last, since giving up root also gives up the right to change groups. The
    // group id is set to the same number as `uid`.
    if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(126);
    exec_program(args, program);
  }
  ::close(input[0]);
  return {pid, input[1]};
}

// Closes the input before waiting: end of input is what lets the program finish, so the reverse
// order could block forever. The reset to -1 keeps stale ids from being used again.
void finish(WaitingProcess& process) {
  ::close(process.input);
  ::waitpid(process.pid, nullptr, 0);
  process = {};
}

}  // namespace jorv::testing
