// SPDX-License-Identifier: Apache-2.0
// Removing unfinished files when the program is stopped by a signal.
#pragma once

#include <signal.h>

#include <string_view>

namespace jorv {

// While one lives, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove the file `name`
// in the folder open as `folder` (a descriptor that must stay open as long)
// and then end the program as the signal would have. A signal that was
// ignored when the first one was made stays ignored. Up to eight files are
// watched at once; beyond that a file is simply not watched.
class RemovedOnSignal {
 public:
  RemovedOnSignal(int folder, std::string_view name);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int slot_ = -1;  // -1 when the file is not watched
};

// Holds back those same signals in the calling thread while it lives; a
// signal that comes meanwhile is handled when it goes. Threads that write
// files for another thread hold them for their whole life, so that the
// removal always runs where the file's name is known.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace jorv
