// The skyjogger program as a process: its own options answer without a display, and a missing
// display ends it with one line and a failing exit instead of the toolkit's abort.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "bundle.h"

namespace {

using testenv::Outcome;

Outcome runProgram(const std::vector<std::string>& args, const testenv::EnvChanges& env,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return testenv::runProgram(SKYJOGGER_PATH, args, env, limit);
}

// No display of any kind, and no platform chosen.
const testenv::EnvChanges kNoDisplay = {
    {"DISPLAY", std::nullopt},
    {"WAYLAND_DISPLAY", std::nullopt},
    {"QT_QPA_PLATFORM", std::nullopt},
};

testenv::EnvChanges noDisplayBut(const std::string& name, const std::string& value) {
  auto env = kNoDisplay;
  env[name] = value;
  return env;
}

int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text)
    n += c == '\n';
  return n;
}

} // namespace

TEST(Program, HelpAndVersionAnswerWithoutADisplay) {
  const std::string version = std::string(YbundleExecutable()) + " " + YbundleShortVersion() +
                              " (build " + YbundleVersion() + ")\n";
  struct Case {
    std::vector<std::string> args;
    std::string outStart; // what standard output begins with
    bool whole;           // the output is exactly outStart
  } cases[] = {
      // The command's name, as a shell takes it (the bundle's name, "Skyjogger", is none).
      {{"--help"}, "Usage: skyjogger [--help] [--version]", false},
      {{"-h"}, "Usage: skyjogger [--help] [--version]", false},
      {{"--version"}, version, true},
      // Among toolkit arguments, too.
      {{"-style", "Fusion", "--version"}, version, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runProgram(c.args, kNoDisplay);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.stillRunning ? " (hung)" : "") << "\n"
                          << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    if (c.whole) {
      EXPECT_EQ(r.out, c.outStart);
    }
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, HelpNamesBothOptionsAndWhereTheOtherArgumentsGo) {
  const Outcome r = runProgram({"--help"}, kNoDisplay);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.out.find("--help"), std::string::npos);
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  EXPECT_NE(r.out.find("toolkit"), std::string::npos);
  // Not the start-up banner: the options answer before the program starts.
  EXPECT_EQ(r.out.find("OSversion="), std::string::npos) << r.out;
}

TEST(Program, NoDisplayEndsWithOneLineAndAFailingExitInsteadOfAnAbort) {
  struct Case {
    const char* name;
    testenv::EnvChanges env;
    std::vector<std::string> args;
  } cases[] = {
      {"nothing named", kNoDisplay, {}},
      {"X chosen but not named", noDisplayBut("QT_QPA_PLATFORM", "xcb"), {}},
      {"X chosen on the command line", kNoDisplay, {"-platform", "xcb"}},
      // A display that is named but does not answer: the toolkit itself fails.
      {"X display that does not answer", noDisplayBut("DISPLAY", ":4711"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runProgram(c.args, c.env);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.stillRunning ? " (hung)" : "") << "\n"
                          << r.err;
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(YbundleExecutable()) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
  }
}

TEST(Program, OtherArgumentsStillReachTheToolkit) {
  // With no display in the environment, "-platform offscreen" on the command line is what lets
  // the program start: it is running when the time is up.
  const Outcome r = runProgram({"-platform", "offscreen"}, kNoDisplay, std::chrono::seconds(3));
  EXPECT_TRUE(r.stillRunning) << "exit " << r.code << " signal " << r.signal << "\n" << r.err;
  EXPECT_NE(r.out.find("OSversion="), std::string::npos) << r.out;
}

// SIGINT and SIGTERM end the program as closing its windows does, at once and with success:
// before, the default action killed it without its windows' closing (or its frame saved).
TEST(Program, ASignalClosesTheWindowsAndEndsTheProgram) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testenv::ChildProcess p({SKYJOGGER_PATH, "-platform", "offscreen"}, kNoDisplay);
    ASSERT_TRUE(p.waitForOutput("OSversion=", std::chrono::seconds(10))) << p.err();
    // The start-up's first update of the windows has been shown by now.
    ASSERT_TRUE(p.waitForOutput("\n", std::chrono::seconds(2)));
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(p.pid(), sig);
    const Outcome r = p.wait(std::chrono::seconds(5));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    // The jog window's close was the toolkit's own: it went through windowWillClose.
    EXPECT_NE(r.err.find("windowWillClose"), std::string::npos) << r.err;
  }
}
