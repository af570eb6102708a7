#pragma once
// Runs a program as a child process with a changed environment and collects how it ended and
// what it wrote: for the tests of the skyjogger program and for tests that must run this very
// test binary again under another platform configuration.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

extern char** environ;

namespace childrun {

struct Outcome {
  bool exited = false;
  int code = -1;
  int signal = 0; // the signal that ended it, 0 when it exited
  bool stillRunning = false;
  std::string out;
  std::string err;
};

// Runs program with the arguments and this process's environment changed by env (a value of
// nullopt removes the variable). Waits up to limit for it to end; one still running then is
// stopped and reported as such. Core dumps are off in the child, whatever ends it.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const std::string dir = testenv::freshDir("program");
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";

  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) envStore.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) envStore.push_back(name + "=" + *value);
  std::vector<char*> argv, envp;
  for (auto& a : argStore)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Outcome run;
  if (outFd < 0 || errFd < 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  if (pid < 0) return run;

  int status = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      run.stillRunning = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!run.stillRunning) {
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  run.out = testenv::readFile(outPath);
  run.err = testenv::readFile(errPath);
  return run;
}

// The path of this very process's executable.
inline std::string selfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace childrun
