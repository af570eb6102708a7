/*
 * Builds one stamped line for standard error, sends the bare text to syslog, and passes user
 * notices on to an installed hook. YnotifyUserOnce filters repeats before YnotifyUser, which logs
 * first, so a notice is recorded even with no hook set. The hook is shared by all threads under a
 * mutex.
 */
#include "systemlog.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "bundle.h"

void YsystemLog(const std::string& line) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog(YbundleExecutable(), LOG_PID, LOG_USER); });

  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm local{};
  const time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  char stamp[40];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; 45678 microseconds print as
  // 045.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  // One write per line, so that lines of several threads never interleave.
  std::string out = stamp;
  out += ' ';
  out += YbundleExecutable();
  out += '[';
  out += std::to_string(::getpid());
  out += "] ";
  out += line;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  ::syslog(LOG_NOTICE, "%s", line.c_str());
}

namespace {
// A static inside a function is built on first use, so a call during another file's static
// initialisation finds it ready.
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& hookSlot() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
// Per thread, so a notice from another thread still reaches the hook while this one is inside it.
thread_local bool insideHook = false;
} // namespace

void YsetUserNoticeHook(std::function<void(const std::string& text)> hook) {
  std::lock_guard<std::mutex> guard(hookMutex());
  hookSlot() = std::move(hook);
}

void YnotifyUser(const std::string& text) {
  YsystemLog(text);
  if (insideHook) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(hookMutex());
    hook = hookSlot();
  }
  // Called without the lock: the hook may itself install another or fail and report.
  if (!hook) return;
  insideHook = true;
  hook(text);
  insideHook = false;
}

void YnotifyUserOnce(const std::string& text) {
  static std::mutex toldLock;
  static std::set<std::string> told;
  {
    std::lock_guard<std::mutex> guard(toldLock);
    // Marked as told and unlocked before the notice goes out, so a hook that calls back here
    // cannot deadlock.
    if (!told.insert(text).second) return;
  }
  YnotifyUser(text);
}
