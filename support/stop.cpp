#include "stop.h"

#include <signal.h>

#include <atomic>

namespace {
// A handler may only touch lock-free atomics (or volatile sig_atomic_t) without risking a
// deadlock against the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be lock-free");
std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int sig) {
  if (stopRequested.exchange(true)) {
    // Asked twice: whatever keeps the program from ending, the default action ends it now.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}
} // namespace

void YrequestStop() {
  stopRequested.store(true);
}

bool YstopRequested() {
  return stopRequested.load();
}

void YresetStop() {
  stopRequested.store(false);
}

bool YhandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR and sees the request
  bool ok = true;
  for (int sig : {SIGINT, SIGTERM})
    ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}
