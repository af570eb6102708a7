// One move without a window: the limits that refuse it before anything is sent, what reaches
// the wire of a scripted server, what the ledger keeps of it, and the move-log line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Errors.h"
#include "FakeZenta.h"
#include "Logger.h"
#include "Move.h"
#include "TestEnv.h"
#include "VelkIO.h"

using namespace jog;
using namespace std::chrono_literals;

namespace {
Configuration configAt(double parity) {
  Configuration c;
  c.parity = parity;
  c.elsign = 1;
  c.offset = 0;
  return c;
}
} // namespace

TEST(Limits, ALongStepOrATotalTooFarIsRefusedSayingWhichAndByHowMuch) {
  LedgerState far;
  addMove(far, {0, 55}, 0, 5500, 1);
  struct Case {
    const char* name;
    Step step;
    const LedgerState* ledger;
    int32_t code;
    const char* message;
  } cases[] = {
      {"exactly the largest step", {10, 0}, nullptr, 0, ""},
      {"a step too long",
       {0, 10.5},
       nullptr,
       kStepLimit,
       "move refused: the step of 10.50\u2033 is beyond the largest single step of 10.00\u2033 "
       "by 0.50\u2033"},
      {"a diagonal step too long",
       {8, 8},
       nullptr,
       kStepLimit,
       "move refused: the step of 11.31\u2033 is beyond the largest single step of 10.00\u2033 "
       "by 1.31\u2033"},
      {"within the total", {0, -5}, &far, 0, ""},
      {"beyond the total",
       {0, -6},
       &far,
       kTotalLimit,
       "move refused: the total of 61.00\u2033 from the origin would be beyond the largest "
       "total of 60.00\u2033 by 1.00\u2033"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pa 360 turns (0, y) into (0, -y): "Down" steps raise the elevation here.
    const Plan plan = planOffset(c.step, configAt(1), 360);
    std::string message;
    EXPECT_EQ(checkLimits(plan, Limits{}, c.ledger ? *c.ledger : LedgerState{}, "\u2033", &message),
              c.code);
    EXPECT_EQ(message, c.message);
  }
}

TEST(Limits, UndoAndReturnAreNeverRefused) {
  LedgerState s;
  for (int i = 0; i < 6; ++i)
    addMove(s, {0, -10}, 0, 1000, i);
  Plan undo;
  ASSERT_TRUE(planUndo(s, &undo));
  EXPECT_EQ(checkLimits(undo, Limits{1, 1}, s, "", nullptr), 0);
  EXPECT_EQ(checkLimits(planReturn(s), Limits{1, 1}, s, "", nullptr), 0);
  EXPECT_FALSE(planUndo(LedgerState{}, &undo));
}

TEST(MoveLog, OneLineInObservingTerms) {
  Configuration c = configAt(1);
  const Plan plan = planDirection(Direction::Right, 2, 1, c, 30);
  MoveResult r;
  addMove(r.total, plan.step, plan.sentAz, plan.sentEl, 1);
  r.recorded = true;
  EXPECT_EQ(moveLogLine("skyjog", plan, r),
            "skyjog: move Right 2\u2033, pa 30.0, parity +1; offset az -1.73 el 1.00, probes az "
            "1.73 el -1.00; ok; total az -1.73 el 1.00 (x 2.00 y 0.00, 1 move)");

  MoveResult failed;
  failed.offset = 1008;
  failed.drag = 1008;
  const Plan shifted = planDirection(Direction::Up, 0.5, 10, configAt(-1), -90);
  EXPECT_EQ(moveLogLine("skyjogger", shifted, failed),
            "skyjogger: move Up 5\u2033 (10 x 0.5), pa -90.0, parity -1; offset az 5.00 el 0.00, "
            "probes az -5.00 el 0.00; offset failed (err=1008 TCPIP: timeout on socket), probe "
            "drag failed (err=1008 TCPIP: timeout on socket); total az 0.00 el 0.00 (x 0.00 y "
            "0.00, 0 moves)");

  // A confirmed move tells how it arrived, a failed wait with its cause.
  MoveResult refused = r;
  refused.confirm = 1102;
  refused.arrival = Arrival::Probe1Refused;
  EXPECT_EQ(moveLogLine("skyjog", plan, refused),
            "skyjog: move Right 2\u2033, pa 30.0, parity +1; offset az -1.73 el 1.00, probes az "
            "1.73 el -1.00; ok, probe 1 refused its drag; total az -1.73 el 1.00 (x 2.00 y 0.00, "
            "1 move)");
  MoveResult silent = r;
  silent.confirm = 1008;
  silent.arrival = Arrival::Failed;
  EXPECT_NE(moveLogLine("skyjog", plan, silent)
                .find("; ok, confirmation failed (err=1008 TCPIP: timeout on socket); total"),
            std::string::npos);
}

TEST(MoveLog, EachArrivalIsToldInWordsAndAFailedWaitWithItsCause) {
  const struct {
    Arrival arrival;
    int32_t code;
    const char* text;
  } cases[] = {
      {Arrival::NotConfirmed, 0, "not confirmed"},
      {Arrival::Settled, 0, "settled"},
      {Arrival::StillMoving, 1101, "still moving when the wait ended"},
      {Arrival::Probe1Refused, 1102, "probe 1 refused its drag"},
      {Arrival::Probe2Refused, 1103, "probe 2 refused its drag"},
      {Arrival::BothRefused, 1104, "both probes refused their drags"},
      {Arrival::Failed, 1008, "confirmation failed (err=1008 TCPIP: timeout on socket)"},
      {Arrival::Failed, 1202, "confirmation failed (err=1202 Jog: ledger busy)"},
      {Arrival::Failed, 4321, "confirmation failed (err=4321)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(arrivalText(c.arrival, c.code), c.text);
  }
}

class SendPlan : public testing::Test {
protected:
  FakeZenta server;
  std::shared_ptr<VelkIO> tcs = std::make_shared<VelkIO>("127.0.0.1", server.port(), true);
  std::string dir = testenv::freshDir("send");
  LedgerFile ledger{dir + "/ledger", false};
  MoveContext context() {
    MoveContext c;
    c.program = "test";
    c.ledger = &ledger;
    c.clock = [] { return 500.0; };
    return c;
  }
};

TEST_F(SendPlan, ReadsTheStatusThenSendsTheWindowsLinesAndRecordsTheMove) {
  server.on("telel", FakeZenta::answer("30"));
  server.on("telpa", FakeZenta::answer("50"));
  ASSERT_EQ(tcs->open(), 0);
  Status status;
  ASSERT_EQ(readStatus(*tcs, configAt(1), &status), 0);
  EXPECT_EQ(status.pa, 30);
  EXPECT_EQ(status.parallactic, 50);
  const Plan plan = planDirection(Direction::Right, 0.1, 1, configAt(1), status.pa);
  const MoveResult r = sendPlan(*tcs, plan, context());
  tcs->close();
  EXPECT_EQ(server.lines(),
            (std::vector<std::string>{"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(r.recorded);
  EXPECT_EQ(r.total.totalAz, -9);
  EXPECT_EQ(r.total.totalEl, 5);
  EXPECT_EQ(r.total.lastMove, 500);
}

TEST_F(SendPlan, UndoAndReturnSendTheExactInverses) {
  const Configuration c = configAt(1);
  for (double pa : {30.0, 30.0, -117.0})
    ASSERT_TRUE(sendPlan(*tcs, planDirection(Direction::Right, 0.1, 1, c, pa), context()).recorded);
  LedgerState s;
  ASSERT_EQ(ledger.read(&s), 0);
  server.clearLines();

  Plan undo;
  ASSERT_TRUE(planUndo(s, &undo));
  MoveResult r = sendPlan(*tcs, undo, context());
  // pa -117 sent "aeg -0.05 -0.09"; its inverse goes back.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"gpaer3 -0.05 -0.09", "aeg 0.05 0.09"}));
  EXPECT_EQ(r.total.totalAz, -18);
  EXPECT_EQ(r.total.totalEl, 10);
  EXPECT_EQ(r.total.moves, 2);

  server.clearLines();
  r = sendPlan(*tcs, planReturn(r.total), context());
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"gpaer3 -0.18 0.10", "aeg 0.18 -0.10"}));
  EXPECT_EQ(r.total.totalAz, 0);
  EXPECT_EQ(r.total.totalEl, 0);
  EXPECT_EQ(r.total.moves, 0);
}

TEST_F(SendPlan, AnOffsetTheServerDidNotTakeIsNotRecordedButLogged) {
  server.on("aeg", FakeZenta::closeAtOnce());
  Logger log("movelog", false, Logger::kWeekly, false, nullptr, 9);
  MoveContext ctx = context();
  ctx.log = &log;
  const MoveResult r = sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), 90), ctx);
  EXPECT_NE(r.offset, 0);
  EXPECT_FALSE(r.recorded);
  EXPECT_EQ(r.total.moves, 0);
  const std::string text = testenv::readFile(log.logfile());
  EXPECT_NE(text.find("test: move Up 1\u2033, pa 90.0, parity +1; offset az 1.00 el 0.00"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; offset failed (err="), std::string::npos) << text;
}

TEST_F(SendPlan, TheConfirmationRunsAfterTheOffsetAndAMoveInAnotherConfigurationStartsANewOrigin) {
  ASSERT_TRUE(
      sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), 90), context()).recorded);
  MoveContext ctx = context();
  ctx.configuration = 2;
  std::vector<std::string> seenByConfirm;
  ctx.confirm = [&](VelkIO&) {
    seenByConfirm = server.lines();
    return 1101;
  };
  const MoveResult r = sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), -90), ctx);
  ASSERT_EQ(seenByConfirm.size(), 4u);
  EXPECT_EQ(seenByConfirm.back(), "aeg 1.00 0.00");
  EXPECT_EQ(r.confirm, 1101);
  EXPECT_TRUE(r.recorded);
  EXPECT_EQ(r.total.configuration, 2);
  EXPECT_EQ(r.total.moves, 1);
  EXPECT_EQ(r.total.totalAz, 100);
}

// The confirmation through the wire: the mount's wait, then the probes', both after the four
// lines; what each outcome is called, and what is not asked once the mount's wait failed.
TEST_F(SendPlan, TheConfirmationWaitsForTheMountThenTheProbesAndTellsHowTheMoveArrived) {
  const std::vector<std::string> moveLines = {"gpaer3 -1.00 -0.00", "aeg 1.00 0.00"};
  const std::vector<std::string> bothWaits = {"gpaer3 -1.00 -0.00", "aeg 1.00 0.00", "mountw 2",
                                              "gdrew 2"};
  const std::vector<std::string> mountOnly = {"gpaer3 -1.00 -0.00", "aeg 1.00 0.00", "mountw 2"};
  const struct Case {
    const char* name;
    FakeZenta::Behaviour mount;
    FakeZenta::Behaviour probes;
    Arrival arrival;
    int32_t code;
    const std::vector<std::string>& wire;
  } cases[] = {
      {"settled", FakeZenta::answer("0"), FakeZenta::answer("000"), Arrival::Settled, 0, bothWaits},
      {"mount still moving", FakeZenta::answer("1"), FakeZenta::answer("000"), Arrival::StillMoving,
       1101, bothWaits},
      {"a probe still moving", FakeZenta::answer("0"), FakeZenta::answer("001"),
       Arrival::StillMoving, 1101, bothWaits},
      {"probe 1 refused", FakeZenta::answer("0"), FakeZenta::answer("020"), Arrival::Probe1Refused,
       1102, bothWaits},
      {"probe 2 refused", FakeZenta::answer("0"), FakeZenta::answer("002"), Arrival::Probe2Refused,
       1103, bothWaits},
      {"both refused", FakeZenta::answer("0"), FakeZenta::answer("022"), Arrival::BothRefused, 1104,
       bothWaits},
      {"a refusal outranks the mount still moving", FakeZenta::answer("1"),
       FakeZenta::answer("002"), Arrival::Probe2Refused, 1103, bothWaits},
      {"the probes' wait cut off", FakeZenta::answer("1"), FakeZenta::partThenClose("0"),
       Arrival::Failed, 1007, bothWaits},
      {"a bad mount status", FakeZenta::answer("2"), FakeZenta::answer("000"), Arrival::Failed,
       1100, mountOnly},
      {"the mount's wait cut off", FakeZenta::partThenClose("0"), FakeZenta::answer("000"),
       Arrival::Failed, 1007, mountOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("mountw", c.mount);
    server.on("gdrew", c.probes);
    server.clearLines();
    MoveContext ctx = context();
    ctx.confirm = [](VelkIO& t) { return confirmArrival(t); };
    const MoveResult r = sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), 90), ctx);
    EXPECT_EQ(server.lines(), c.wire);
    EXPECT_EQ(r.confirm, c.code);
    EXPECT_EQ(r.arrival, c.arrival);
    EXPECT_EQ(arrivalIsFailure(r.arrival), c.code > 1101 || c.code == 1100 || c.code == 1007);
    // How the move arrived does not undo it: the offset was taken and is recorded.
    EXPECT_TRUE(r.recorded);
  }
  // Without a confirmation the wire ends with the offset.
  server.clearLines();
  const MoveResult plain =
      sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), 90), context());
  EXPECT_EQ(server.lines(), moveLines);
  EXPECT_EQ(plain.arrival, Arrival::NotConfirmed);
}

TEST_F(SendPlan, AnOffsetNotTakenIsNotConfirmed) {
  server.on("aeg", FakeZenta::closeAtOnce());
  MoveContext ctx = context();
  ctx.confirm = [](VelkIO& t) { return confirmArrival(t); };
  const MoveResult r = sendPlan(*tcs, planDirection(Direction::Up, 1, 1, configAt(1), 90), ctx);
  EXPECT_NE(r.offset, 0);
  EXPECT_EQ(r.arrival, Arrival::NotConfirmed);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"gpaer3 -1.00 -0.00", "aeg 1.00 0.00"}));
}

TEST_F(SendPlan, ASilentWaitFailsWithinItsOwnTimeOut) {
  server.on("mountw", FakeZenta::silent());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(confirmArrival(*tcs), 1008);
  const double took = testenv::secondsSince(t0);
  // The pause, then the server's wait and the client's 2 s margin; the probes are not asked.
  EXPECT_GE(took, 0.5 + kConfirmMountSeconds + 2 - 0.1);
  EXPECT_LT(took, 0.5 + kConfirmMountSeconds + 2 + 2.0);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"mountw 2"}));
}
