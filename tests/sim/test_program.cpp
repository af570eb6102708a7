// The zenta-sim program itself: its command line, the listening line, the stop signals, and
// the fault options as a client meets them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "SimFixture.h"
#include "SimOptions.h"
#include "VelkIO.h"
#include "bundle.h"

using namespace simtest;

namespace {
// zenta-sim with these arguments, as a child process.
std::vector<std::string> simWith(std::vector<std::string> args) {
  // The child's command line starts with the program's path; the arguments follow in the order
  // given.
  args.insert(args.begin(), ZENTA_SIM_PATH);
  return args;
}

// The port of the listening line, 0 when the line is not one.
uint16_t portOf(const std::string& line, const std::string& host = "127.0.0.1") {
  const std::string prefix = "zenta-sim listening on " + host + ":";
  if (line.rfind(prefix, 0) != 0 || !hasShape(line.substr(prefix.size()), "D")) return 0;
  return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

// For runs with no long wait in progress when they are due to end; SimProgramStop uses the longer
// limit below.
constexpr std::chrono::seconds kExitLimit{5};
// Far below the client's 600 s wait, far above any exit on a loaded machine.
constexpr std::chrono::seconds kStopLimit{60};
} // namespace

// The parameter is the number of the signal that stops the program.
class SimProgramStop : public testing::TestWithParam<int> {};

TEST_P(SimProgramStop, PrintsTheListeningLineServesAndStopsCleanlyWithClientsAttached) {
  testenv::ChildProcess sim(simWith({"--port", "0"}));
  ASSERT_GT(sim.pid(), 0);
  // Waiting for this line also sets the order: no client connects before the program has said that
  // it listens.
  const uint16_t port = portOf(sim.readLine());
  ASSERT_NE(port, 0);

  VelkIO tcs("127.0.0.1", port, true);
  // The elevation starts at a value the check below refuses, so a call that returned 0 without
  // filling it in would be noticed.
  float el = -99, pa = -999;
  EXPECT_EQ(tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  EXPECT_GT(el, 0);
  // One client holds its connection open and silent, another sits inside a long wait.
  ASSERT_EQ(tcs.open(), 0);
  const int idle = connectTo(port);
  ASSERT_GE(idle, 0);
  const int waiting = connectTo(port);
  ASSERT_TRUE(sendText(waiting, "gdrlockw 600\n"));

  ASSERT_EQ(::kill(sim.pid(), GetParam()), 0);
  // It ends at once rather than after the 600 s wait: every connection, the waiting one too, saw
  // the stop within the three seconds the program gives them (else it says they were still
  // busy). How long the whole exit takes is the machine's: a loaded one once took 4 s.
  EXPECT_EQ(sim.wait(kStopLimit).code, 0);
  EXPECT_EQ(sim.err().find("still busy"), std::string::npos) << sim.err();
  // The listening line was read above, so anything left here would be extra output.
  EXPECT_EQ(sim.unreadOut(), "");
  bool closed = false;
  // The flag tells a closed connection from a time-out, which the returned text alone would not.
  readLine(idle, std::chrono::seconds(2), &closed);
  EXPECT_TRUE(closed);
  tcs.close();
  ::close(idle);
  ::close(waiting);
}

// Each signal gets a run and a child process of its own.
INSTANTIATE_TEST_SUITE_P(Signals, SimProgramStop, testing::Values(SIGINT, SIGTERM));

TEST(SimProgram, APortInUseEndsTheProgramWithAMessage) {
  // Something else listens on the port.
  sockaddr_in a{};
  // This listener stays open until the child has ended, so the child's bind is bound to fail. The
  // address comes back in network byte order, hence ntohs.
  const int other = rawclient::listenOn(INADDR_LOOPBACK, 4, &a);
  ASSERT_GE(other, 0);
  const uint16_t port = ntohs(a.sin_port);
  testenv::ChildProcess sim(simWith({"--port", std::to_string(port)}));
  EXPECT_EQ(sim.wait(kExitLimit).code, 1);
  const std::string err = sim.err();
  // The number is taken from EADDRINUSE because it differs between systems.
  EXPECT_NE(err.find("bind() failed, errno=" + std::to_string(EADDRINUSE)), std::string::npos)
      << err;
  // In plain words, not only the library's code and an error number.
  EXPECT_NE(
      err.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": address already in use"),
      std::string::npos)
      << err;
  EXPECT_EQ(sim.unreadOut(), "");
  ::close(other);
}

TEST(SimProgram, BadOptionsEndWithUsageAndHelpPrintsIt) {
  // In order: a port above 65535, a missing value, an unknown kind of fault, a fault without its
  // command, a latitude beyond the pole, a negative delay and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "70000"},  {"--port"},         {"--fault", "loud:telel"},
      {"--fault", "drop:"}, {"--site", "95,0"}, {"--delay", "-1"},
      {"--what"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    testenv::ChildProcess sim(simWith(args));
    // Exit code 2 means a wrong command line; a port in use ends with 1. Here the usage goes to
    // standard error, while --help prints it to standard output and ends with 0.
    EXPECT_EQ(sim.wait(kExitLimit).code, 2);
    EXPECT_NE(sim.err().find("usage: zenta-sim"), std::string::npos);
  }
  testenv::ChildProcess help(simWith({"--help"}));
  EXPECT_EQ(help.wait(kExitLimit).code, 0);
  const std::string usage = help.unreadOut();
  EXPECT_NE(usage.find("--fault silent:CMD"), std::string::npos);
  EXPECT_NE(usage.find("--fault refuse:PROBE"), std::string::npos);
  EXPECT_NE(usage.find("--version"), std::string::npos);
}

TEST(SimProgram, VersionPrintsTheVersionAndEnds) {
  testenv::ChildProcess sim(simWith({"--version"}));
  // The expected text is built from the same version functions the test links, so a new version
  // needs no edit here.
  EXPECT_EQ(sim.wait(kExitLimit).code, 0);
  EXPECT_EQ(sim.unreadOut(), std::string("zenta-sim ") + YbundleShortVersion() + " (build " +
                                 YbundleVersion() + ")\n");
  EXPECT_EQ(sim.err(), "");
}

TEST(SimProgram, FaultAndDelayOptionsReachTheClient) {
  // The faults act together, and silent-after counts commands over all connections, those silenced
  // or dropped included: telel is 1, telpa 2, catobj 3 and the first ut 4, so the second ut is the
  // first to meet the general silence.
  testenv::ChildProcess sim(simWith(
      {"--port", "0", "--bind", "localhost", "--fault", "silent:telpa", "--fault", "drop:catobj",
       "--delay", "100", "--verbose", "--site", "-24.6,-70.4,2600", "--fault", "silent-after:4"}));
  const std::string line = sim.readLine();
  const uint16_t port = portOf(line, "localhost");
  ASSERT_NE(port, 0) << line << sim.err();

  VelkIO tcs("127.0.0.1", port, true);
  // Three requests below run into this time-out, so a short one keeps the test quick.
  tcs.sock_timeout = 1;
  char reply[VelkIO::kReplySize];
  auto t0 = Clock::now();
  EXPECT_EQ(tcs.request("telel", reply), 0);
  EXPECT_GE(secondsSince(t0), 0.1);
  // The two faults reach the client as different codes: a silent command leaves the connection
  // open until the time-out, a dropped one closes it. The ut after the drop succeeds without an
  // open() here, so request() connects again by itself.
  EXPECT_EQ(tcs.request("telpa", reply), TCPIP_Connection::kTimeout);
  EXPECT_EQ(tcs.request("catobj", reply), TCPIP_Connection::kNoData);
  EXPECT_EQ(tcs.request("ut", reply), 0);
  // Four commands heard: from now on the server says nothing at all.
  EXPECT_EQ(tcs.request("ut", reply), TCPIP_Connection::kTimeout);
  // The command that was answered first now gets nothing: the silence is no longer tied to named
  // commands.
  EXPECT_EQ(tcs.request("telel", reply), TCPIP_Connection::kTimeout);

  ASSERT_EQ(::kill(sim.pid(), SIGTERM), 0);
  EXPECT_EQ(sim.wait(kExitLimit).code, 0);
  // Read after the child has ended, so that the log is complete.
  const std::string err = sim.err();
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
    // The count covers every entry of argv, the program's name included, and has to grow with the
    // list: one too few would cut off "refuse:both" and leave the last --fault without a value.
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
    // Probes are numbered from 1 in the option and from 0 in the array, so stuck:probe2 sets index
    // 1 and leaves index 0 alone.
    EXPECT_FALSE(o.faults.motion.probeStuck[0]);
    EXPECT_TRUE(o.faults.motion.probeStuck[1]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[0]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[1]);
  }
  {
    SimOptions o;
    std::string err;
    // One probe for each fault, the other way round from above, shows that neither spills over to
    // the other probe, to the other fault or to the mount.
    const char* argv[] = {"zenta-sim", "--fault", "refuse:probe2", "--fault", "stuck:probe1"};
    ASSERT_TRUE(simParseOptions(5, argv, &o, &err)) << err;
    // -1 stands for "not given"; the list below shows that it can't be asked for on the command
    // line.
    EXPECT_EQ(o.faults.silentAfter, -1);
    EXPECT_FALSE(o.faults.motion.mountStuck);
    EXPECT_TRUE(o.faults.motion.probeStuck[0]);
    EXPECT_FALSE(o.faults.motion.probeStuck[1]);
    EXPECT_FALSE(o.faults.motion.probeRefuses[0]);
    EXPECT_TRUE(o.faults.motion.probeRefuses[1]);
  }
  // Some refusals are easy to miss: a latitude of exactly 90 is out of range, a delay must be a
  // whole number, a command name can't hold a blank, and only probes can refuse, so refuse:mount
  // fails although stuck:mount is accepted.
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
    // Options and message are new for each row, so a message found below was written for this row.
    SimOptions o;
    std::string err;
    EXPECT_FALSE(simParseOptions(static_cast<int>(argv.size()), argv.data(), &o, &err));
    EXPECT_FALSE(err.empty());
  }
}
