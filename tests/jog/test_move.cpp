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

// A move that ends nearer the origin than the total it starts from is never refused by the
// total, however far out that total stands; moves on their way count as made.
TEST(Limits, MovesBackTowardTheOriginPassAndMovesOnTheirWayCount) {
  // pa 360 turns (x, y) into (-x, -y).
  LedgerState far;
  addMove(far, {0, -70}, 0, 7000, 1);
  const Plan back = planOffset({0, 9.97}, configAt(1), 360); // 70 -> 60.03
  ASSERT_EQ(back.sentEl, -997);
  EXPECT_EQ(checkLimits(back, Limits{}, far, "", nullptr), 0);
  const Plan sideways = planOffset({1, 0}, configAt(1), 360); // 70 -> 70.007
  EXPECT_EQ(checkLimits(sideways, Limits{}, far, "", nullptr), kTotalLimit);

  LedgerState inFlight;
  addMove(inFlight, {0, -50}, 0, 5000, 1);
  PendingMove p;
  p.el = 1000;
  reserve(inFlight, p);
  const Plan more = planOffset({0, -0.5}, configAt(1), 360); // 50 + 10 on its way + 0.5
  std::string why;
  EXPECT_EQ(checkLimits(more, Limits{}, inFlight, "\u2033", &why), kTotalLimit);
  EXPECT_NE(why.find("the total of 60.50\u2033"), std::string::npos) << why;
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
  r.outcome = MoveOutcome::Moved;
  r.recorded = true;
  EXPECT_EQ(moveLogLine("skyjog", plan, r, c),
            "skyjog: move Right 2\u2033, pa 30.0, parity +1; offset az -1.73 el 1.00, probes az "
            "1.73 el -1.00; ok; total az -1.73 el 1.00 (2.00\u2033 right, 0.00\u2033 up, 1 "
            "move)");

  // Each way a move can fail says what became of the probes and of the telescope.
  const Plan shifted = planDirection(Direction::Up, 0.5, 10, configAt(-1), -90);
  const std::string head = "skyjogger: move Up 5\u2033 (10 x 0.5), pa -90.0, parity -1; offset az "
                           "5.00 el 0.00, probes az -5.00 el 0.00; ";
  const std::string none = "; total az 0.00 el 0.00 (0.00\u2033 right, 0.00\u2033 up, 0 moves)";
  const struct {
    MoveOutcome outcome;
    int32_t drag, offset, dragBack;
    std::string text;
  } failures[] = {
      {MoveOutcome::DragFailed, 1105, 0, 0,
       "probe drag failed (err=1105 TelIO: the server refused the command): nothing moved, no "
       "offset sent"},
      {MoveOutcome::DragUnknown, 1008, 0, 0,
       "probe drag not answered (err=1008): the probes may have moved, no offset sent"},
      {MoveOutcome::OffsetRefused, 0, 1105, 0, "offset refused (err=1105): probes dragged back"},
      {MoveOutcome::OffsetRefused, 0, 1105, 1008,
       "offset refused (err=1105): dragging the probes back failed (err=1008 TCPIP: timeout on "
       "socket)"},
      {MoveOutcome::OffsetUnknown, 0, 1008, 0,
       "offset not answered (err=1008): the telescope may have moved, recorded as uncertain"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    MoveResult failed;
    failed.outcome = f.outcome;
    failed.drag = f.drag;
    failed.offset = f.offset;
    failed.dragBack = f.dragBack;
    EXPECT_EQ(moveLogLine("skyjogger", shifted, failed, configAt(-1)), head + f.text + none);
  }

  // A confirmed move tells how it arrived, a failed wait with its cause.
  MoveResult refused = r;
  refused.confirm = 1102;
  refused.arrival = Arrival::Probe1Refused;
  EXPECT_EQ(moveLogLine("skyjog", plan, refused, c),
            "skyjog: move Right 2\u2033, pa 30.0, parity +1; offset az -1.73 el 1.00, probes az "
            "1.73 el -1.00; ok, probe 1 refused its drag; total az -1.73 el 1.00 (2.00\u2033 "
            "right, 0.00\u2033 up, 1 move)");
  MoveResult silent = r;
  silent.confirm = 1008;
  silent.arrival = Arrival::Failed;
  EXPECT_NE(moveLogLine("skyjog", plan, silent, c)
                .find("; ok, confirmation failed (err=1008 TCPIP: timeout on socket); total"),
            std::string::npos);
}

TEST(MoveLog, EachArrivalIsToldInWordsAndAFailedWaitWithItsCause) {
  const struct {
    Arrival arrival;
    int32_t code;
    const char* text;
    const char* word; // as JSON and the ledger keep it
  } cases[] = {
      {Arrival::NotConfirmed, 0, "not confirmed", "not_confirmed"},
      {Arrival::Settled, 0, "settled", "settled"},
      {Arrival::StillMoving, 1101, "still moving when the wait ended", "still_moving"},
      {Arrival::Probe1Refused, 1102, "probe 1 refused its drag", "probe1_refused"},
      {Arrival::Probe2Refused, 1103, "probe 2 refused its drag", "probe2_refused"},
      {Arrival::BothRefused, 1104, "both probes refused their drags", "both_refused"},
      {Arrival::Abandoned, 0, "confirmation abandoned: the program was stopped", "abandoned"},
      {Arrival::Failed, 1008, "confirmation failed (err=1008 TCPIP: timeout on socket)", "failed"},
      {Arrival::Failed, 1202, "confirmation failed (err=1202 Jog: ledger busy)", "failed"},
      {Arrival::Failed, 4321, "confirmation failed (err=4321)", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(arrivalText(c.arrival, c.code), c.text);
    EXPECT_STREQ(arrivalWord(c.arrival), c.word);
  }
}

TEST(Confirmation, ASilentWaitFailsWithinItsOwnTimeOut) {
  FakeZenta server;
  auto tcs = std::make_shared<VelkIO>("127.0.0.1", server.port(), true);
  server.on("mountw", FakeZenta::silent());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(confirmArrival(*tcs), 1008);
  const double took = testenv::secondsSince(t0);
  // The pause, then the server's wait and the client's 2 s margin; the probes are not asked.
  EXPECT_GE(took, 0.5 + kConfirmMountSeconds + 2 - 0.1);
  EXPECT_LT(took, 0.5 + kConfirmMountSeconds + 2 + 2.0);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"mountw 2"}));
}

// What a step moved, in the observer's words: the total line, skyjog's "undid ..." and an
// offset's own name. Before, an offset read "offset x 1 y -0.5" in the frame's signs.
TEST(MoveWords, StepsAreNamedAsTheButtonsAndTheDetectorSeeThem) {
  const struct {
    Step step;
    double parity;
    const char* detector;
    const char* words;
  } cases[] = {
      {{0, -5}, +1, "0.00\u2033 right, 5.00\u2033 up", "Up 5\u2033"},
      {{0, 0.1}, -1, "0.00\u2033 right, 0.10\u2033 down", "Down 0.1\u2033"},
      {{2, 0}, +1, "2.00\u2033 right, 0.00\u2033 up", "Right 2\u2033"},
      {{2, 0}, -1, "2.00\u2033 left, 0.00\u2033 up", "Left 2\u2033"},
      {{1, 0.5}, +1, "1.00\u2033 right, 0.50\u2033 down", "1\u2033 right, 0.5\u2033 down"},
      {{0, 0}, +1, "0.00\u2033 right, 0.00\u2033 up", "0\u2033 right, 0\u2033 up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(detectorText(c.step, c.parity, "\u2033"), c.detector);
    EXPECT_EQ(stepWords(c.step, c.parity, "\u2033"), c.words);
  }
  Configuration mirrored = configAt(-1);
  EXPECT_EQ(planOffset(fromDetector({1, -0.5}, -1), mirrored, 360).what,
            "offset 1\u2033 right, 0.5\u2033 down");
}
