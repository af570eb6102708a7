// skyjog as a process against a scripted server, checked on the wire: the window's lines for a
// move, the rotated offset, the exact inverses of undo and return, limits, failures and their
// exit status, JSON output, and a ledger shared between processes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FakeZenta.h"
#include "Ledger.h"
#include "Skyjog.h"
#include "TestEnv.h"

using namespace std::chrono_literals;

class Skyjog : public testing::Test {
protected:
  FakeZenta server;
  void SetUp() override {
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
    server.on("mountw", FakeZenta::answer("0"));
    server.on("gdrew", FakeZenta::answer("000"));
    // The tests of the moves' own lines run with "Confirm moves" off; the confirmed moves have
    // a test of their own.
    ASSERT_EQ(skyjog({"config", "set", "confirmMoves", "off"}).code, 0);
    // Nor do they follow the target (its queries follow the offset); the ledger's own tests
    // in tests/jog cover it.
    ASSERT_EQ(skyjog({"config", "set", "followTarget", "off"}).code, 0);
    // Position angle = elevation (30), as the window's moves test configures it.
    ASSERT_EQ(skyjog({"config", "set", "elsign", "+1"}).code, 0);
    ASSERT_EQ(skyjog({"config", "set", "offset", "0"}).code, 0);
    ASSERT_EQ(skyjog({"config", "set", "host", "127.0.0.1"}).code, 0);
    ASSERT_EQ(skyjog({"config", "set", "port", std::to_string(server.port())}).code, 0);
  }
  SkyjogResult run(std::vector<std::string> args) { return skyjog(args); }
  jog::LedgerState ledger() {
    jog::LedgerState s;
    EXPECT_EQ(jog::LedgerFile(jog::LedgerFile::defaultPath(true), true).read(&s), 0);
    return s;
  }
};

TEST_F(Skyjog, AMoveSendsTheWindowsFourLinesOverOneConnectionAndClosesIt) {
  struct Case {
    std::vector<std::string> args;
    std::string parity;
    std::vector<std::string> wire;
  } cases[] = {
      // The window's press of Right at pa 30 (tests/app/test_moves.cpp).
      {{"move", "right"}, "+1", {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}},
      {{"move", "right", "--step", "2"},
       "+1",
       {"telel", "telpa", "gpaer3 1.73 -1.00", "aeg -1.73 1.00"}},
      {{"move", "right", "--step=2"},
       "-1",
       {"telel", "telpa", "gpaer3 -1.73 1.00", "aeg 1.73 -1.00"}},
      {{"move", "up", "--step", "0.5", "--times", "10"},
       "+1",
       {"telel", "telpa", "gpaer3 -2.50 -4.33", "aeg 2.50 4.33"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " parity " + c.parity);
    ASSERT_EQ(run({"config", "set", "parity", c.parity}).code, 0);
    const int before = server.connections();
    const SkyjogResult r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(server.connections(), before + 1);
    EXPECT_EQ(server.linesOf(before + 1), c.wire);
    // The program has exited: its connection is closed, no 5 s hold without --hold.
    EXPECT_TRUE(server.waitForNoOpenConnections(1s));
  }
  EXPECT_EQ(ledger().moves, 4);
}

TEST_F(Skyjog, AnOffsetIsTurnedByThePositionAngleAndUndoAndReturnSendTheExactInverses) {
  // 2 right on the detector: the window's Right with a step of 2.
  SkyjogResult r = run({"offset", "2", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(server.linesOf(server.connections()),
            (std::vector<std::string>{"telel", "telpa", "gpaer3 1.73 -1.00", "aeg -1.73 1.00"}));
  ASSERT_EQ(run({"move", "right"}).code, 0);
  ASSERT_EQ(run({"move", "right"}).code, 0);

  r = run({"undo"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("undid Right 0.1\u2033"), std::string::npos) << r.out;
  // No status read: the inverse needs no angle.
  EXPECT_EQ(server.linesOf(server.connections()),
            (std::vector<std::string>{"gpaer3 -0.09 0.05", "aeg 0.09 -0.05"}));
  r = run({"return"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("returned to the origin"), std::string::npos) << r.out;
  // What is left: the offset and one Right, (-1.73 - 0.09, 1.00 + 0.05).
  EXPECT_EQ(server.linesOf(server.connections()),
            (std::vector<std::string>{"gpaer3 -1.82 1.05", "aeg 1.82 -1.05"}));
  const jog::LedgerState s = ledger();
  EXPECT_EQ(s.totalAz, 0);
  EXPECT_EQ(s.totalEl, 0);
  EXPECT_EQ(s.moves, 0);

  // Nothing to undo is where the observer wanted to be, as a return at the origin: exit 0,
  // nothing sent. Before, it exited with 1 (err=1205).
  const int before = server.connections();
  for (const char* what : {"undo", "return"}) {
    SCOPED_TRACE(what);
    r = run({what});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(what) == "undo" ? "nothing to undo: no move since the origin"
                                                     : "already at the origin: nothing sent"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(server.connections(), before);
}

// "offset X Y" is X right and Y up on the detector, as the buttons move, whatever the parity;
// directions are taken in any case. Before, X and Y were the instrument frame's, so that with
// parity -1 "offset 1 0" went the way of Left, and "offset 0 1" the way of Down.
TEST_F(Skyjog, AnOffsetMovesAsTheButtonsOfItsDirectionDo) {
  struct Case {
    std::vector<std::string> offset;
    std::vector<std::string> move;
  } cases[] = {
      {{"offset", "1", "0"}, {"move", "right", "--step", "1"}},
      {{"offset", "-1", "0"}, {"move", "LEFT", "--step", "1"}},
      {{"offset", "0", "0.5"}, {"move", "Up", "--step", "0.5"}},
      {{"offset", "0", "-0.5"}, {"move", "down", "--step", "0.5"}},
  };
  for (const char* parity : {"+1", "-1"}) {
    ASSERT_EQ(run({"config", "set", "parity", parity}).code, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("parity ") + parity + ": " + c.move[1]);
      ASSERT_EQ(run(c.offset).code, 0);
      const auto offsetLines = server.linesOf(server.connections());
      ASSERT_EQ(run(c.move).code, 0);
      EXPECT_EQ(server.linesOf(server.connections()), offsetLines);
    }
  }
  // Every case went out with its opposite: the total, in the same terms, is back at the origin.
  const SkyjogResult r = run({"status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_NEAR((*(*j)["ledger"])["right"]->number, 0, 1e-9);
  EXPECT_NEAR((*(*j)["ledger"])["up"]->number, 0, 1e-9);
}

TEST_F(Skyjog, FailuresExitWithOneAndTheirCauseAndMoveNothing) {
  RefusedPort refused;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* stderrHas;
    std::vector<std::string> wire; // on the scripted server
  } cases[] = {
      {"refused server", {"move", "up", "--port", std::to_string(refused.port())}, "err=1009", {}},
      {"refused status", {"status", "--port", std::to_string(refused.port())}, "err=1009", {}},
      {"step beyond the limit",
       {"move", "up", "--step", "11"},
       "largest single step of 10.00\u2033 by 1.00\u2033",
       {"telel", "telpa"}},
      {"no elevation", {"move", "up"}, "move not sent", {"telel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no elevation") server.on("telel", FakeZenta::closeAtOnce());
    server.clearLines();
    const SkyjogResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(server.lines(), c.wire);
  }
  EXPECT_EQ(ledger().moves, 0);
}

TEST_F(Skyjog, BadUsageExitsWithTwoAndSendsNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"move"},
      {"move", "sideways"},
      {"move", "up", "--step", "-1"},
      {"move", "up", "--step", "1,5"},
      {"move", "up", "--times", "0"},
      {"offset", "1"},
      {"offset", "a", "b"},
      {"status", "--port", "0"},
      {"status", "--bogus"},
      {"undo", "--step", "1"},
      {"config", "set", "port", "x"},
      {"config", "set", "parity", "2"},
      {"config", "set", "colour", "blue"},
      {"config", "set", "confirmMoves", "yes"},
      {"move", "up", "--confirm", "--no-confirm"},
      {"status", "--confirm"},
      {"zero", "--no-confirm"},
      {"send"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const SkyjogResult r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("skyjog: "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.lines().empty());
  EXPECT_EQ(run({"--help"}).code, 0);
  EXPECT_NE(run({"move", "--help"}).out.find("--times N"), std::string::npos);
  EXPECT_NE(run({"--version"}).out.find("skyjog "), std::string::npos);
}

TEST_F(Skyjog, JsonHoldsTheValuesAsNumbersWhateverTheLocale) {
  std::string why;
  const std::string comma = testenv::commaDecimalLocale(&why);
  testenv::EnvChanges env;
  if (!comma.empty()) env = {{"LC_ALL", comma}, {"LOCPATH", std::string(std::getenv("LOCPATH"))}};

  SkyjogResult r = skyjog({"move", "right", "--step", "2", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ((*j)["command"]->text, "move");
  EXPECT_TRUE((*j)["ok"]->b);
  EXPECT_EQ((*j)["position_angle"]->number, 30);
  EXPECT_EQ((*j)["step"]->number, 2);
  const Json& offset = *(*(*j)["move"])["offset"];
  EXPECT_EQ(offset["az"]->number, -1.73);
  EXPECT_EQ(offset["el"]->number, 1);
  EXPECT_EQ((*(*j)["ledger"])["az"]->number, -1.73);
  EXPECT_EQ((*(*j)["ledger"])["moves"]->number, 1);
  EXPECT_EQ(server.linesOf(server.connections()).back(), "aeg -1.73 1.00");

  r = skyjog({"status", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ((*j)["elevation"]->number, 30);
  EXPECT_EQ((*j)["parallactic_angle"]->number, 50);
  EXPECT_EQ((*(*j)["link"])["state"]->text, "ok");

  // The angles with the digits of the reply, not the noise of their single precision.
  server.on("telel", FakeZenta::answer("69.49363"));
  r = skyjog({"status", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"elevation\":69.49363,"), std::string::npos) << r.out;

  RefusedPort refused;
  r = skyjog({"status", "--json", "--port", std::to_string(refused.port())}, env);
  EXPECT_EQ(r.code, 1);
  j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_FALSE((*j)["ok"]->b);
  EXPECT_EQ((*(*j)["error"])["code"]->number, 1009);
  EXPECT_FALSE((*(*j)["error"])["text"]->text.empty());
  if (comma.empty()) GTEST_SKIP() << "checked in the C locale only: " << why;
}

TEST_F(Skyjog, TheLedgerIsSharedBetweenProcessesAndNoMoveIsLost) {
  // A move recorded by another program through the same core (as the window does) ...
  jog::LedgerFile file(jog::LedgerFile::defaultPath(true), true);
  ASSERT_EQ(file.update([](jog::LedgerState& s) { jog::addMove(s, {0, 1}, 0, 100, 1); }), 0);
  // ... and many skyjog moves at once.
  constexpr int kProcesses = 12;
  std::vector<std::unique_ptr<testenv::ChildProcess>> running;
  for (int i = 0; i < kProcesses; ++i)
    running.push_back(std::make_unique<testenv::ChildProcess>(
        std::vector<std::string>{SKYJOG_PATH, "move", "up", "--step", "0.1", "-q"}));
  for (auto& p : running) {
    const SkyjogResult r = p->wait();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Up at pa 30 sends "aeg 0.05 0.09" each time.
  const SkyjogResult r = run({"ledger", "--json"});
  ASSERT_EQ(r.code, 0);
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  const Json& l = *(*j)["ledger"];
  EXPECT_EQ(l["moves"]->number, kProcesses + 1);
  EXPECT_NEAR(l["az"]->number, kProcesses * 0.05, 1e-9);
  EXPECT_NEAR(l["el"]->number, 1 + kProcesses * 0.09, 1e-9);

  ASSERT_EQ(run({"zero"}).code, 0);
  EXPECT_EQ(ledger().moves, 0);
}

TEST_F(Skyjog, SendShowsTheRawReplyAndConfigShowsWhatIsInForce) {
  server.on("catobj", FakeZenta::answer("J123000.0-303000"));
  SkyjogResult r = run({"send", "catobj"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "J123000.0-303000\n");
  r = run({"config", "--json"});
  ASSERT_EQ(r.code, 0);
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ((*j)["port"]->number, server.port());
  EXPECT_EQ((*j)["elsign"]->number, 1);
  EXPECT_EQ((*j)["step"]->number, 0.1);
  EXPECT_EQ((*j)["setup"]->text, "shared");
}

// A reply that refuses the command is the server's answer, not a success: shown as it came, the
// refusal on standard error, exit status 1. A reply of any other text is still a success.
TEST_F(Skyjog, SendOfARefusedCommandPrintsTheReplyAndExitsWithOne) {
  server.on("aeg", FakeZenta::answer("ERR bad arguments: aeg"));
  server.on("catobj", FakeZenta::answer("ERRAI 12"));
  SkyjogResult r = run({"send", "aeg", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "ERR bad arguments: aeg\n");
  EXPECT_NE(r.err.find("the server refused 'aeg 1' (err=1105): TelIO: the server refused the "
                       "command"),
            std::string::npos)
      << r.err;
  r = run({"send", "aeg", "1", "--json"});
  EXPECT_EQ(r.code, 1);
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  ASSERT_TRUE((*j)["ok"] && (*j)["reply"] && (*j)["error"] && (*(*j)["error"])["code"]) << r.out;
  EXPECT_FALSE((*j)["ok"]->b);
  EXPECT_EQ((*j)["reply"]->text, "ERR bad arguments: aeg");
  EXPECT_EQ((*(*j)["error"])["code"]->number, 1105);
  r = run({"send", "catobj"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ERRAI 12\n");
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"aeg 1", "aeg 1", "catobj"}));
}

// How a move arrived: the mount's and the probes' waits after the four lines, asked for by the
// stored "Confirm moves" (the window's setting) or by --confirm and --no-confirm. A refusal or a
// failed wait exits with 1: the offset went out, but the telescope may not be where it is shown.
TEST_F(Skyjog, AConfirmedMoveReportsHowItArrivedAndARefusalOrAFailedWaitExitsWithOne) {
  const std::vector<std::string> press = {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"};
  const std::vector<std::string> waits = {"mountw 2", "gdrew 2"};
  const struct Case {
    const char* name;
    const char* stored; // "Confirm moves" as stored before the run
    std::vector<std::string> flags;
    FakeZenta::Behaviour mount;
    FakeZenta::Behaviour probes;
    std::vector<std::string> asked; // what follows the four lines
    int status;
    const char* state;
  } cases[] = {
      {"stored off",
       "off",
       {},
       FakeZenta::answer("0"),
       FakeZenta::answer("000"),
       {},
       0,
       "not_confirmed"},
      {"stored on",
       "on",
       {},
       FakeZenta::answer("0"),
       FakeZenta::answer("000"),
       waits,
       0,
       "settled"},
      {"--no-confirm over on",
       "on",
       {"--no-confirm"},
       FakeZenta::answer("0"),
       FakeZenta::answer("000"),
       {},
       0,
       "not_confirmed"},
      {"--confirm over off, settled",
       "off",
       {"--confirm"},
       FakeZenta::answer("0"),
       FakeZenta::answer("000"),
       waits,
       0,
       "settled"},
      {"still moving",
       "on",
       {},
       FakeZenta::answer("1"),
       FakeZenta::answer("000"),
       waits,
       0,
       "still_moving"},
      {"probe 1 refused",
       "on",
       {},
       FakeZenta::answer("0"),
       FakeZenta::answer("020"),
       waits,
       1,
       "probe1_refused"},
      {"probe 2 refused",
       "on",
       {},
       FakeZenta::answer("0"),
       FakeZenta::answer("002"),
       waits,
       1,
       "probe2_refused"},
      {"both refused",
       "on",
       {},
       FakeZenta::answer("1"),
       FakeZenta::answer("022"),
       waits,
       1,
       "both_refused"},
      {"the mount's wait cut off",
       "on",
       {},
       FakeZenta::partThenClose("0"),
       FakeZenta::answer("000"),
       {"mountw 2"},
       1,
       "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"config", "set", "confirmMoves", c.stored}).code, 0);
    server.on("mountw", c.mount);
    server.on("gdrew", c.probes);
    std::vector<std::string> args = {"move", "right", "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const int before = server.connections();
    const SkyjogResult r = run(args);
    EXPECT_EQ(r.code, c.status) << r.err;
    std::vector<std::string> wire = press;
    wire.insert(wire.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(server.linesOf(before + 1), wire);
    const auto j = Json::parse(r.out);
    ASSERT_TRUE(j) << r.out;
    EXPECT_EQ((*(*j)["arrival"])["state"]->text, c.state);
    // The move was taken and recorded whatever its arrival.
    EXPECT_EQ((*(*j)["results"])["offset"]->number, 0);
    EXPECT_TRUE((*(*j)["results"])["recorded"]->b);
    if (c.status != 0) {
      EXPECT_FALSE((*j)["ok"]->b);
      EXPECT_NE(r.err.find("the offset went out, but "), std::string::npos) << r.err;
    }
  }

  // The text output says it in words.
  ASSERT_EQ(run({"config", "set", "confirmMoves", "on"}).code, 0);
  server.on("mountw", FakeZenta::answer("0"));
  server.on("gdrew", FakeZenta::answer("020"));
  SkyjogResult r = run({"move", "right"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the offset went out, but probe 1 refused its drag (err=1102)"),
            std::string::npos)
      << r.err;
  server.on("gdrew", FakeZenta::answer("000"));
  r = run({"move", "right"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("; settled; total az "), std::string::npos) << r.out;
  r = run({"config"});
  EXPECT_NE(r.out.find("confirm moves   on\n"), std::string::npos) << r.out;
}

// A reply the server marks as an error is a failure: nothing refused is recorded, the probes
// are dragged back, and the exit status says so. Before, "moved … settled" and exit 0 came with
// an offset the server had refused, and a later return sent its inverse.
TEST_F(Skyjog, AnOffsetTheServerRefusesIsNotRecordedAndExitsWithOne) {
  ASSERT_EQ(run({"config", "set", "maxTotal", "10000"}).code, 0);
  ASSERT_EQ(run({"config", "set", "maxStep", "10000"}).code, 0);
  server.on("aeg", FakeZenta::answer("ERR bad arguments: aeg"));
  const SkyjogResult r = run({"offset", "5000", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("offset refused: probes dragged back"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> wire = server.linesOf(server.connections());
  ASSERT_EQ(wire.size(), 5u);
  // x 5000 at pa 30: az -5000 cos 30, el 5000 sin 30; the drag back is the drag's inverse.
  EXPECT_EQ(wire[2], "gpaer3 4330.13 -2500.00");
  EXPECT_EQ(wire[3], "aeg -4330.13 2500.00");
  EXPECT_EQ(wire[4], "gpaer3 -4330.13 2500.00");
  EXPECT_EQ(ledger().moves, 0);
  EXPECT_EQ(ledger().totalAz, 0);
  // Nothing to return from.
  EXPECT_EQ(run({"return"}).code, 0);
  EXPECT_EQ(server.linesOf(server.connections()).size(), 5u); // no new connection's lines
}

// SIGTERM while the confirmation waits: the move the server accepted is in the ledger already,
// the waits end within about a second, and the exit status is the shell's 128 + 15.
TEST_F(Skyjog, ASignalDuringTheWaitsKeepsTheAcceptedMoveAndEndsTheRunAtOnce) {
  server.on("mountw", FakeZenta::answer("0", 4000));
  testenv::ChildProcess p({SKYJOG_PATH, "move", "right", "--confirm"});
  ASSERT_TRUE(server.waitForLines(5, 5s)); // telel, telpa, the drag, the offset, the wait
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(p.pid(), SIGTERM);
  const SkyjogResult r = p.wait(10s);
  EXPECT_LT(testenv::secondsSince(t0), 1.5);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 143) << r.err;
  const jog::LedgerState s = ledger();
  EXPECT_EQ(s.moves, 1);
  EXPECT_EQ(s.totalAz, -9);
  EXPECT_TRUE(s.pending.empty());
}

// Thirty processes offsetting at once against a largest total of 60: the limit is checked and
// the move reserved in one step under the ledger's lock, so no interleaving passes it. Before,
// the total reached 85″.
TEST_F(Skyjog, ProcessesAtOnceNeverPassTheLargestTotal) {
  server.on("aeg", FakeZenta::answer("OK", 50));
  constexpr int kProcesses = 30;
  std::vector<std::unique_ptr<testenv::ChildProcess>> running;
  for (int i = 0; i < kProcesses; ++i)
    running.push_back(std::make_unique<testenv::ChildProcess>(
        std::vector<std::string>{SKYJOG_PATH, "offset", "5", "0", "-q"}));
  int moved = 0, refused = 0;
  for (auto& p : running) {
    const SkyjogResult r = p->wait(60s);
    moved += r.code == 0;
    refused += r.code == 1 && r.err.find("err=1201") != std::string::npos;
  }
  EXPECT_EQ(moved, 12);
  EXPECT_EQ(refused, kProcesses - 12);
  const jog::LedgerState s = ledger();
  EXPECT_LE(std::hypot(s.totalAzValue(), s.totalElValue()), 60.0 + 1e-9);
  EXPECT_EQ(s.moves, 12);
}

// A ledger that does not read whole is refused and kept, never read as zero or overwritten.
TEST_F(Skyjog, ADamagedLedgerIsRefusedKeptAndReplacedOnlyByZero) {
  const std::string path = jog::LedgerFile::defaultPath(true);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"random bytes", std::string("\x13\xfe\x80 moves\x01\n\x7f total", 18)},
               {"a comma number", "configuration 0\norigin 0\nlast_move 0\nmoves 1\n"
                                  "total_az -2,31\ntotal_el 0\ntotal_x 0\ntotal_y 0\nnext_id 2\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::writeFile(path, c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ledger"}, {"move", "up"}, {"return"}}) {
      server.clearLines();
      const SkyjogResult r = run(args);
      EXPECT_EQ(r.code, 1) << args[0];
      EXPECT_NE(r.err.find("does not read whole"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(".unreadable-"), std::string::npos) << r.err;
      for (const std::string& line : server.lines())
        EXPECT_TRUE(line == "telel" || line == "telpa") << line;
    }
    EXPECT_EQ(testenv::readFile(path), c.text);
    ASSERT_EQ(run({"zero"}).code, 0);
    EXPECT_EQ(run({"ledger"}).code, 0);
  }
}
