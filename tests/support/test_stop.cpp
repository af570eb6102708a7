// The process-wide stop request, and the SIGINT/SIGTERM handlers that make it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "stop.h"

TEST(StopRequest, ARequestFromAnotherThreadIsSeenAndStaysUntilTakenBack) {
  ASSERT_FALSE(YstopRequested());
  std::thread([] { YrequestStop(); }).join();
  EXPECT_TRUE(YstopRequested());
  YrequestStop(); // a second request changes nothing
  EXPECT_TRUE(YstopRequested());
  YresetStop();
  EXPECT_FALSE(YstopRequested());
}

// The first SIGINT or SIGTERM only requests the stop, so that the program can end the exchange
// in progress and close its connection; a second one ends the process as the signal's default
// action would, for a program that does not get to its end. Run in a child process: the handlers
// and the signals are the whole process's.
TEST(StopRequest, AFirstSignalRequestsTheStopAndASecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only async-signal-safe calls in the child of a process with threads.
      ::close(fds[0]);
      char said = YhandleStopSignals() ? 'h' : '-';
      (void)!::write(fds[1], &said, 1);
      ::raise(sig);
      said = YstopRequested() ? 's' : '-';
      (void)!::write(fds[1], &said, 1);
      ::raise(sig);
      said = 'a'; // still alive after the second signal
      (void)!::write(fds[1], &said, 1);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char c;
    while (::read(fds[0], &c, 1) == 1)
      said += c;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(said, "hs");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}
