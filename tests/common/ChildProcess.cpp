/*
 * Runs a program through fork and execve with its standard output and error on two pipes, and
 * gathers what it writes until it ends. Every read of the pipes goes through pump(), which appends
 * to out_ and err_; the waiting methods differ in how long they repeat it and what they look for.
 * reaped_ marks a child whose status has been collected, after which its pid must not be used
 * again. runProgram() joins these steps for callers that need just the outcome.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testenv {

namespace {
using Clock = std::chrono::steady_clock;

// Drops each inherited variable that changes names, then appends those that have a value, so a
// changed name comes once and a nullopt one not at all. With A changed to 2, an inherited "A=1" is
// left out and "A=2" goes to the end.
std::vector<std::string> environmentWith(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// The pointers lead into the strings themselves, so the vector given must outlive their use and
// stay unchanged meanwhile. execve() finds the end of the list by the null at its end.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

int msUntil(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const EnvChanges& env) {
  // Both lists are built before fork(): in the child, an allocation could wait forever on a lock
  // that another thread held at the fork.
  std::vector<std::string> argStore = args;
  std::vector<std::string> envStore = environmentWith(env);
  std::vector<char*> argv = pointersTo(argStore);
  std::vector<char*> envp = pointersTo(envStore);
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the new program. The copies that dup2() makes lack the
  // flag and stay open there.
  if (argStore.empty() || ::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// One round takes at most 4096 bytes from each pipe, so callers repeat it until it gives false or
// they have what they need.
bool ChildProcess::pump(int timeoutMs) {
  pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) <= 0) return false;
  bool got = false;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      got = true;
    } else {
      // End of this pipe: stop polling it (poll ignores negative descriptors).
      ::close(p[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  return got;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (out_.find(text) == std::string::npos) {
    if (Clock::now() >= end || (outFd_ < 0 && errFd_ < 0)) return false;
    pump(msUntil(end));
  }
  return true;
}

std::string ChildProcess::readLine(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  size_t nl;
  while ((nl = out_.find('\n', lineStart_)) == std::string::npos) {
    // A last piece without a newline is not returned here, but unreadOut() still gives it: after
    // "ab\ncd" and the end, the first call gives "ab", the next an empty string.
    if (Clock::now() >= end || outFd_ < 0) return {};
    pump(msUntil(end));
  }
  std::string line = out_.substr(lineStart_, nl - lineStart_);
  lineStart_ = nl + 1;
  return line;
}

Outcome ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return end_;
  const auto end = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) return end_;
    if (Clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      end_.stillRunning = true;
      break;
    }
    pump(20); // with both pipes at their end this only waits
  }
  reaped_ = true;
  // What the child left in the pipes; a grandchild holding them open must not hold us here.
  while (pump(0)) {
  }
  if (!end_.stillRunning) {
    end_.exited = WIFEXITED(status);
    end_.code = end_.exited ? WEXITSTATUS(status) : -1;
    end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  end_.out = out_;
  end_.err = err_;
  return end_;
}

void ChildProcess::kill() {
  // Once the child is reaped the system may give its pid to another process, which a late signal
  // would hit.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  reaped_ = true;
  end_.stillRunning = true;
}

const std::string& ChildProcess::out() {
  while (pump(0)) {
  }
  return out_;
}

const std::string& ChildProcess::err() {
  while (pump(0)) {
  }
  return err_;
}

std::string ChildProcess::unreadOut() {
  return out().substr(lineStart_);
}

Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const EnvChanges& env, std::chrono::milliseconds limit) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess child(all, env);
  return child.wait(limit);
}

std::string selfPath() {
  char buf[4096];
  // readlink() writes no terminating zero, so the string is built from the length it returns.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace testenv
