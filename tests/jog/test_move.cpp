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
