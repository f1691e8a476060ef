// SPDX-License-Identifier: Apache-2.0

#include "crypt/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace jorv {
namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

enum SlotState : int { kFree, kFilling, kArmed };

// The handler reads these, so they are plain static storage: no allocation,
// no locks, only lock-free atomics.
struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[8];

void remove_watched_files() {
  for (Slot& slot : slots) {
    if (slot.state.load() == kArmed) ::unlinkat(slot.folder, slot.name, 0);
  }
}

// Async-signal-safe: unlinkat, sigaction and raise only. The signal is held
// while the handler runs, so the raised one is delivered, with its default
// action, as the handler returns.
extern "C" void on_signal(int signal_number) {
  const int saved_errno = errno;
  remove_watched_files();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_handlers() {
  for (const int signal_number : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    for (const int other : kSignals) ::sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

sigset_t watched_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal_number : kSignals) ::sigaddset(&set, signal_number);
  return set;
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(int folder, std::string_view name) {
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
  if (name.size() >= sizeof(Slot::name)) return;
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    slots[i].folder = folder;
    std::memcpy(slots[i].name, name.data(), name.size());
    slots[i].name[name.size()] = '\0';
    slots[i].state.store(kArmed);
    slot_ = i;
    return;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  if (slot_ >= 0) slots[slot_].state.store(kFree);
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = watched_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace jorv
