#pragma once
// Starts a program as a child process of a test, with its standard output and error on pipes,
// and collects how it ended. The one way tests start programs: the command-line tools, the
// simulator, the support helper, and this very test binary again under another configuration.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testenv {

// Changes to this process's environment for a child: a value of nullopt removes the variable,
// any other value sets it (replacing the inherited one).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// How a child ended and what it wrote.
struct Outcome {
  bool exited = false;       // ended by exit() rather than by a signal or our time-out
  int code = -1;             // its exit status when exited, else -1
  int signal = 0;            // the signal that ended it, 0 when it exited
  bool stillRunning = false; // it outlived the time limit and was killed
  std::string out;
  std::string err;
};

class ChildProcess {
public:
  // args[0] is the program's path. Core dumps are off in the child, whatever ends it.
  explicit ChildProcess(const std::vector<std::string>& args, const EnvChanges& env = {});
  ~ChildProcess(); // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads standard output until it contains text or the time is up; true when found.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // The next whole line of standard output (without its newline); empty on time-out or end.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits for the end within limit, draining both pipes meanwhile so that a chatty child never
  // blocks on a full pipe; a child still running at the limit is killed.
  Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Kills the child now (if it still runs) and reaps it.
  void kill();

  // What the child has written so far (everything, once it has ended).
  const std::string& out();
  const std::string& err();
  // Standard output after the lines readLine() has given.
  std::string unreadOut();

private:
  // Reads what both pipes hold within timeoutMs; false when neither gave anything.
  bool pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  size_t lineStart_ = 0;
  std::string out_;
  std::string err_;
  Outcome end_;
};

// Runs the program to its end (at most limit) and gives how it ended.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const EnvChanges& env = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// The path of this very process's executable.
std::string selfPath();

} // namespace testenv
