#include "stop.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace {
// A handler may only touch lock-free atomics (or volatile sig_atomic_t) without risking a
// deadlock against the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag must be lock-free");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the stop time must be lock-free");
std::atomic<bool> stopRequested{false};
std::atomic<int64_t> stopAtMs{0};
std::atomic<int> stopSignal{0};

// Monotonic milliseconds; clock_gettime is async-signal-safe.
int64_t monotonicMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void request(int sig) {
  stopAtMs.store(monotonicMs());
  stopSignal.store(sig);
  stopRequested.store(true);
}

extern "C" void onStopSignal(int sig) {
  if (stopRequested.load()) {
    // Asked twice: whatever keeps the program from ending, the default action ends it now.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  request(sig);
}
} // namespace

void YrequestStop() {
  if (!stopRequested.load()) request(0);
}

bool YstopRequested() {
  return stopRequested.load();
}

bool YstopDue() {
  return stopRequested.load() && monotonicMs() - stopAtMs.load() >= kYstopGrace.count();
}

int YstopSignal() {
  return stopSignal.load();
}

void YresetStop() {
  stopRequested.store(false);
  stopSignal.store(0);
  stopAtMs.store(0);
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
