// The zenta-sim program itself: its command line, the listening line, the stop signals, and
// the fault options as a client meets them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "SimOptions.h"
#include "VelkIO.h"
#include "bundle.h"

extern char** environ;

using namespace simtest;

namespace {
// The program running in a child process, its standard output and error on pipes.
class SimProcess {
public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{ZENTA_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, ZENTA_SIM_PATH, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    outFd = out[0];
    errFd = err[0];
  }
  ~SimProcess() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
  }

  // The next line of standard output, empty on time-out or end.
  std::string stdoutLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return readLine(outFd, timeout);
  }
  // Waits (bounded) for the exit; the exit status, or -1 if it did not end in time.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // Everything written to standard error so far (after the exit: all of it).
  std::string stderrText() {
    appendReadable(errFd, &err);
    return err;
  }
  std::string stdoutRest() {
    std::string s;
    appendReadable(outFd, &s);
    return s;
  }
  // Starts the program with --port 0 and reads the port from its listening line.
  static uint16_t portOf(const std::string& line, const std::string& host = "127.0.0.1") {
    const std::string prefix = "zenta-sim listening on " + host + ":";
    if (line.rfind(prefix, 0) != 0 || !hasShape(line.substr(prefix.size()), "D")) return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  }

  pid_t pid = -1;

private:
  // Appends what the pipe holds now, without waiting for more.
  static void appendReadable(int fd, std::string* out) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
  }

  int outFd = -1, errFd = -1;
  bool exited = false;
  std::string err;
};
} // namespace

class SimProgramStop : public testing::TestWithParam<int> {};

TEST_P(SimProgramStop, PrintsTheListeningLineServesAndStopsCleanlyWithClientsAttached) {
  SimProcess sim({"--port", "0"});
  ASSERT_GT(sim.pid, 0);
  const uint16_t port = SimProcess::portOf(sim.stdoutLine());
  ASSERT_NE(port, 0);

  VelkIO tcs("127.0.0.1", port, true);
  float el = -99, pa = -999;
  EXPECT_EQ(tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  EXPECT_GT(el, 0);
  // One client holds its connection open and silent, another sits inside a long wait.
  ASSERT_EQ(tcs.open(), 0);
  const int idle = connectTo(port);
  ASSERT_GE(idle, 0);
  const int waiting = connectTo(port);
  ASSERT_TRUE(sendText(waiting, "gdrlockw 600\n"));

  const auto t0 = Clock::now();
  ASSERT_EQ(::kill(sim.pid, GetParam()), 0);
  EXPECT_EQ(sim.waitExit(), 0);
  EXPECT_LT(secondsSince(t0), 4.0);
  EXPECT_EQ(sim.stdoutRest(), "");
  bool closed = false;
  readLine(idle, std::chrono::seconds(2), &closed);
  EXPECT_TRUE(closed);
  tcs.close();
  ::close(idle);
  ::close(waiting);
}

INSTANTIATE_TEST_SUITE_P(Signals, SimProgramStop, testing::Values(SIGINT, SIGTERM));

TEST(SimProgram, APortInUseEndsTheProgramWithAMessage) {
  // Something else listens on the port.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  SimProcess sim({"--port", std::to_string(port)});
  EXPECT_EQ(sim.waitExit(), 1);
  const std::string err = sim.stderrText();
  EXPECT_NE(err.find("bind() failed, errno=" + std::to_string(EADDRINUSE)), std::string::npos)
      << err;
  // In plain words, not only the library's code and an error number.
  EXPECT_NE(
      err.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": address already in use"),
      std::string::npos)
      << err;
  EXPECT_EQ(sim.stdoutRest(), "");
  ::close(other);
}

TEST(SimProgram, BadOptionsEndWithUsageAndHelpPrintsIt) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"},  {"--port"},         {"--fault", "loud:telel"},
      {"--fault", "drop:"}, {"--site", "95,0"}, {"--delay", "-1"},
      {"--what"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    SimProcess sim(args);
    EXPECT_EQ(sim.waitExit(), 2);
    EXPECT_NE(sim.stderrText().find("usage: zenta-sim"), std::string::npos);
  }
  SimProcess help({"--help"});
  EXPECT_EQ(help.waitExit(), 0);
  const std::string usage = help.stdoutRest();
  EXPECT_NE(usage.find("--fault silent:CMD"), std::string::npos);
  EXPECT_NE(usage.find("--fault refuse:PROBE"), std::string::npos);
  EXPECT_NE(usage.find("--version"), std::string::npos);
}

TEST(SimProgram, VersionPrintsTheVersionAndEnds) {
  SimProcess sim({"--version"});
  EXPECT_EQ(sim.waitExit(), 0);
  EXPECT_EQ(sim.stdoutRest(), std::string("zenta-sim ") + YbundleShortVersion() + " (build " +
                                  YbundleVersion() + ")\n");
  EXPECT_EQ(sim.stderrText(), "");
}

TEST(SimProgram, FaultAndDelayOptionsReachTheClient) {
  SimProcess sim({"--port", "0", "--bind", "localhost", "--fault", "silent:telpa", "--fault",
                  "drop:catobj", "--delay", "100", "--verbose", "--site", "-24.6,-70.4,2600",
                  "--fault", "silent-after:4"});
  const std::string line = sim.stdoutLine();
  const uint16_t port = SimProcess::portOf(line, "localhost");
  ASSERT_NE(port, 0) << line << sim.stderrText();

  VelkIO tcs("127.0.0.1", port, true);
  tcs.sock_timeout = 1;
  char reply[VelkIO::kReplySize];
  auto t0 = Clock::now();
  EXPECT_EQ(tcs.request("telel", reply), 0);
  EXPECT_GE(secondsSince(t0), 0.1);
  EXPECT_EQ(tcs.request("telpa", reply), TCPIP_Connection::kTimeout);
  EXPECT_EQ(tcs.request("catobj", reply), TCPIP_Connection::kNoData);
  EXPECT_EQ(tcs.request("ut", reply), 0);
  // Four commands heard: from now on the server says nothing at all.
  EXPECT_EQ(tcs.request("ut", reply), TCPIP_Connection::kTimeout);
  EXPECT_EQ(tcs.request("telel", reply), TCPIP_Connection::kTimeout);

  ASSERT_EQ(::kill(sim.pid, SIGTERM), 0);
  EXPECT_EQ(sim.waitExit(), 0);
  const std::string err = sim.stderrText();
  EXPECT_NE(err.find("site latitude -24.6000, longitude -70.4000, altitude 2600 m"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(": telel -> "), std::string::npos) << err;
  EXPECT_NE(err.find(": telpa -> (no reply)"), std::string::npos) << err;
  EXPECT_NE(err.find(": catobj -> (connection dropped)"), std::string::npos) << err;
}

TEST(SimOptionsParse, AcceptsEveryOptionInBothFormsAndRefusesNonsense) {
  {
    SimOptions o;
    std::string err;
    const char* argv[] = {"zenta-sim"};
    ASSERT_TRUE(simParseOptions(1, argv, &o, &err));
    EXPECT_EQ(o.port, 5801);
    EXPECT_EQ(o.bind, "127.0.0.1");
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.site.latitude, SimTelescope::defaultSite().latitude);
  }
  {
    SimOptions o;
    std::string err;
    const char* argv[] = {"zenta-sim",
                          "--port=6000",
                          "--bind",
                          "0.0.0.0",
                          "--site=-30.5,-70.25,2500",
                          "--verbose",
                          "--fault",
                          "silent:telel",
                          "--fault=drop:gpaer3",
                          "--delay",
                          "250",
                          "--fault=silent-after:12",
                          "--fault",
                          "stuck:mount",
                          "--fault=stuck:probe2",
                          "--fault",
                          "refuse:both"};
    ASSERT_TRUE(simParseOptions(17, argv, &o, &err)) << err;
    EXPECT_EQ(o.port, 6000);
    EXPECT_EQ(o.bind, "0.0.0.0");
    EXPECT_EQ(o.site.latitude, -30.5);
    EXPECT_EQ(o.site.longitude, -70.25);
    EXPECT_EQ(o.site.altitude, 2500);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.faults.silent.count("telel"), 1u);
    EXPECT_EQ(o.faults.drop.count("gpaer3"), 1u);
    EXPECT_EQ(o.faults.delay.count(), 250);
    EXPECT_EQ(o.faults.silentAfter, 12);
    EXPECT_TRUE(o.faults.motion.mountStuck);
    EXPECT_FALSE(o.faults.motion.probeStuck[0]);
    EXPECT_TRUE(o.faults.motion.probeStuck[1]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[0]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[1]);
  }
  {
    SimOptions o;
    std::string err;
    const char* argv[] = {"zenta-sim", "--fault", "refuse:probe2", "--fault", "stuck:probe1"};
    ASSERT_TRUE(simParseOptions(5, argv, &o, &err)) << err;
    EXPECT_EQ(o.faults.silentAfter, -1);
    EXPECT_FALSE(o.faults.motion.mountStuck);
    EXPECT_TRUE(o.faults.motion.probeStuck[0]);
    EXPECT_FALSE(o.faults.motion.probeStuck[1]);
    EXPECT_FALSE(o.faults.motion.probeRefuses[0]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[1]);
  }
  const std::vector<std::vector<const char*>> bad = {
      {"--port", "-1"},
      {"--port", "5801x"},
      {"--port="},
      {"--bind", ""},
      {"--site", "10"},
      {"--site", "10,x"},
      {"--site", "90,0"},
      {"--site", "1,2,3,4"},
      {"--delay", "1.5"},
      {"--fault", "silent"},
      {"--fault", "silent:a b"},
      {"extra"},
      {"--fault", "silent-after:-1"},
      {"--fault", "silent-after:x"},
      {"--fault", "stuck:rotator"},
      {"--fault", "stuck:"},
      {"--fault", "refuse:probe3"},
      {"--fault", "refuse:mount"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(std::string(args[0]) + (args.size() > 1 ? std::string(" ") + args[1] : ""));
    std::vector<const char*> argv{"zenta-sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    SimOptions o;
    std::string err;
    EXPECT_FALSE(simParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &err));
    EXPECT_FALSE(err.empty());
  }
}
