// SPDX-License-Identifier: Apache-2.0
// Runs the built program in a session of its own: on a new pseudo-terminal
// that is its controlling terminal, or with no terminal at all. For tests of
// the PIN and key prompts, which read the terminal, never standard input.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace jorv::testing {

struct SessionResult {
  int status = -1;       // exit status, or -1 if a signal ended the process
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // standard output
  std::string terminal;  // what reached the terminal (or standard error without one)
  std::vector<bool> echo_off_at_prompt;  // one entry per prompt answered
  bool echo_on_at_end = false;           // the terminal echoes again after the run
  bool stopped = false;                  // run_as_job: the job stopped
  bool echo_on_while_stopped = false;    // run_as_job: the terminal echoed meanwhile
};

// Runs the program with `args` (standard input empty) in a new session. With
// `terminal`, standard error and the controlling terminal are a fresh
// pseudo-terminal; whenever its output ends in ": " the next of `answers` is
// typed ("\x03" is Ctrl-C). Without, standard error is a pipe and the
// process has no controlling terminal.
SessionResult run_in_session(const std::vector<std::string>& args,
                             const std::vector<std::string>& answers, bool terminal = true);

// As run_in_session, but runs `program` (an absolute path) in place of the
// built program: /usr/bin/env, to run age with an environment of its own.
SessionResult run_program_in_session(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& answers, bool terminal = true);

// As run_in_session with a terminal, but standard input is the terminal too,
// where `typed` is typed at once ("\x04" is Ctrl-D); no prompt is answered.
SessionResult run_on_terminal(const std::vector<std::string>& args, const std::string& typed);

// As run_in_session with a terminal, but the program runs as the foreground
// job of a small job-control shell, as from an interactive shell. When an
// answer stops the job ("\x1a" is Ctrl-Z), the shell takes the terminal back,
// the terminal's echo is noted, and the job is continued in the foreground,
// as "fg" does.
SessionResult run_as_job(const std::vector<std::string>& args,
                         const std::vector<std::string>& answers);

// Starts the program with `args` and standard input a pipe held open, so
// that it waits; `uid`, if not -1, is the user it runs as (the caller must be
// root), running program_for_any_user(), which must not be empty. Returns its
// process id; finish() closes its input and reaps it.
struct WaitingProcess {
  pid_t pid = -1;
  int input = -1;
};
WaitingProcess start_waiting(const std::vector<std::string>& args, uid_t uid = -1);
void finish(WaitingProcess& process);

}  // namespace jorv::testing
