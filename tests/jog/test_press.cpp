// The one press of the jog core against a scripted server: what reaches the wire, what the
// ledger keeps, and what the press says, for a move that goes well and for each way it can go
// wrong (a refused or unanswered drag or offset, a damaged ledger, a new target, presses at once).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Errors.h"
#include "FakeZenta.h"
#include "Logger.h"
#include "Press.h"
#include "PressFixture.h"
#include "TestEnv.h"
#include "VelkIO.h"
#include "ytime.h"

using namespace jog;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

class PressTest : public PressFixture {
protected:
  PressTest() : PressFixture("press") {
    server.answers({
        {"catobj", "J123000.0-303000"},
        {"ra", "12:30:00.00"},
        {"dec", "-30:30:00.0"},
        {"epoch", "2000.0"},
    });
  }

  PressSettings settings(bool follow = false) {
    PressSettings s = baseSettings();
    s.followTarget = follow;
    return s;
  }

  using PressFixture::step;
  PressOutcome step(Direction d, double size) { return step(d, size, settings()); }
  PressOutcome back(MoveKind kind, const PressSettings& s) {
    PressRequest r;
    r.kind = kind;
    return press(*tcs, r, s);
  }
  LedgerState onDisk() {
    LedgerState s;
    EXPECT_EQ(ledger.read(&s), 0) << ledger.lastError();
    return s;
  }
};

} // namespace

TEST_F(PressTest, AStepReadsTheStatusSendsTheWindowsLinesAndRecordsTheMove) {
  const PressOutcome o = step(Direction::Right, 0.1);
  EXPECT_EQ(o.end, PressEnd::Moved) << o.message;
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(tcs->count(), 0); // closed again
  EXPECT_TRUE(o.result.recorded);
  const LedgerState s = onDisk();
  EXPECT_EQ(s.totalAz, -9);
  EXPECT_EQ(s.totalEl, 5);
  EXPECT_EQ(s.lastMove, 500);
  EXPECT_TRUE(s.pending.empty());
}

TEST_F(PressTest, UndoAndReturnSendTheExactInversesPlannedFromTheLedger) {
  for (const char* pa : {"30", "30", "-117"}) {
    server.on("telel", FakeZenta::answer(pa));
    ASSERT_TRUE(step(Direction::Right, 0.1).result.recorded);
  }
  server.clearLines();
  // pa -117 sent "aeg -0.05 -0.09"; its inverse goes back, with no status read.
  PressOutcome o = back(MoveKind::Undo, settings());
  EXPECT_EQ(server.lines(), (Lines{"gpaer3 -0.05 -0.09", "aeg 0.05 0.09"}));
  EXPECT_EQ(o.result.total.totalAz, -18);
  EXPECT_EQ(o.result.total.moves, 2);

  server.clearLines();
  o = back(MoveKind::Return, settings());
  EXPECT_EQ(server.lines(), (Lines{"gpaer3 -0.18 0.10", "aeg 0.18 -0.10"}));
  EXPECT_EQ(onDisk().totalAz, 0);
  EXPECT_EQ(onDisk().moves, 0);

  server.clearLines();
  o = back(MoveKind::Return, settings());
  EXPECT_EQ(o.end, PressEnd::NothingToDo);
  EXPECT_EQ(o.code, kAtOrigin);
  o = back(MoveKind::Undo, settings());
  EXPECT_EQ(o.code, kNothingToUndo);
  EXPECT_TRUE(server.lines().empty());
}

// A move is both drag and offset or neither; what could not be known is kept as uncertain.
TEST_F(PressTest, AMoveIsBothDragAndOffsetOrNeither) {
  const Lines pair = {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"};
  const struct Case {
    const char* name;
    const char* key;
    FakeZenta::Behaviour behaviour;
    PressEnd end;
    MoveOutcome outcome;
    Lines wire;
    int64_t recordedAz; // what the ledger holds afterwards
    bool uncertain;
    const char* says;
  } cases[] = {
      {"the server refuses the drag",
       "gpaer3",
       FakeZenta::answer("ERR bad arguments: gpaer3"),
       PressEnd::NotMoved,
       MoveOutcome::DragFailed,
       {"telel", "telpa", "gpaer3 0.09 -0.05"},
       0,
       false,
       "nothing moved, no offset was sent"},
      {"the drag is not answered",
       "gpaer3",
       FakeZenta::closeAtOnce(),
       PressEnd::MaybeMoved,
       MoveOutcome::DragUnknown,
       {"telel", "telpa", "gpaer3 0.09 -0.05"},
       0,
       false,
       "the probes may have moved; no offset was sent"},
      {"the server refuses the offset",
       "aeg",
       FakeZenta::answer("ERR bad arguments: aeg"),
       PressEnd::NotMoved,
       MoveOutcome::OffsetRefused,
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05", "gpaer3 -0.09 0.05"},
       0,
       false,
       "offset refused: probes dragged back"},
      {"the offset is not answered", "aeg", FakeZenta::closeAtOnce(), PressEnd::MaybeMoved,
       MoveOutcome::OffsetUnknown, pair, -9, true, "the telescope may have moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ledger.restart(0, 1, nullptr);
    server.clearLines();
    server.on(c.key, c.behaviour);
    const PressOutcome o = step(Direction::Right, 0.1);
    server.on(c.key, FakeZenta::answer("OK"));
    EXPECT_EQ(o.end, c.end) << o.message;
    EXPECT_EQ(o.result.outcome, c.outcome);
    EXPECT_EQ(server.lines(), c.wire);
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    const LedgerState s = onDisk();
    EXPECT_EQ(s.totalAz, c.recordedAz);
    EXPECT_EQ(s.uncertain.size(), c.uncertain ? 1u : 0u);
    EXPECT_TRUE(s.pending.empty());
  }
}

// An offset sent without an answer may or may not have moved the telescope: Undo and Return
// refuse until the observer reads the state again, which takes it as made.
TEST_F(PressTest, AnUncertainMoveStopsUndoAndReturnUntilAnUpdate) {
  server.on("aeg", {FakeZenta::closeAtOnce(), FakeZenta::answer("OK")});
  ASSERT_EQ(step(Direction::Right, 0.1).end, PressEnd::MaybeMoved);
  server.clearLines();
  for (MoveKind kind : {MoveKind::Undo, MoveKind::Return}) {
    const PressOutcome o = back(kind, settings());
    EXPECT_EQ(o.end, PressEnd::Refused);
    EXPECT_EQ(o.code, kLedgerUncertain);
    EXPECT_NE(o.message.find("Update"), std::string::npos) << o.message;
  }
  EXPECT_TRUE(server.lines().empty());
  // A step is no taking back: it still goes, the uncertain move counted in its limits.
  EXPECT_EQ(step(Direction::Right, 0.1).end, PressEnd::Moved);

  const Observation seen = observe(*tcs, settings());
  EXPECT_EQ(seen.code, 0);
  EXPECT_TRUE(seen.accepted);
  EXPECT_TRUE(onDisk().uncertain.empty());
  server.clearLines();
  EXPECT_EQ(back(MoveKind::Return, settings()).end, PressEnd::Moved);
  EXPECT_EQ(server.lines(), (Lines{"gpaer3 -0.18 0.10", "aeg 0.18 -0.10"}));
}

// Recorded as soon as the offset is accepted: a program stopped during the confirmation's waits
// keeps the move, and the arrival is added when the waits end.
TEST_F(PressTest, TheMoveIsRecordedBeforeItsConfirmationAndTheArrivalAfter) {
  server.on("mountw", FakeZenta::answer("0", 1500));
  server.on("gdrew", FakeZenta::answer("000"));
  PressSettings s = settings();
  s.confirm = true;
  std::atomic<bool> done{false};
  std::thread t([&] {
    step(Direction::Right, 0.1, s);
    done = true;
  });
  ASSERT_TRUE(server.waitForLines(5, 5s));
  const LedgerState during = onDisk();
  EXPECT_FALSE(done);
  EXPECT_EQ(during.moves, 1);
  EXPECT_EQ(during.totalAz, -9);
  ASSERT_EQ(during.history.size(), 1u);
  EXPECT_EQ(during.history[0].arrival, "");
  t.join();
  EXPECT_EQ(onDisk().history[0].arrival, "settled");
}

// The confirmation through the wire: the mount's wait, then the probes', both after the four
// lines; what each outcome is called, and what is not asked once the mount's wait failed.
TEST_F(PressTest, TheConfirmationWaitsForTheMountThenTheProbesAndTellsHowTheMoveArrived) {
  // Up 2 at pa 30.
  const Lines moveLines = {"telel", "telpa", "gpaer3 -1.00 -1.73", "aeg 1.00 1.73"};
  Lines bothWaits = moveLines;
  bothWaits.insert(bothWaits.end(), {"mountw 2", "gdrew 2"});
  Lines mountOnly = moveLines;
  mountOnly.push_back("mountw 2");
  const struct Case {
    const char* name;
    FakeZenta::Behaviour mount;
    FakeZenta::Behaviour probes;
    Arrival arrival;
    int32_t code;
    const Lines& wire;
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
      {"a bad mount status", FakeZenta::answer("2"), FakeZenta::answer("000"), Arrival::Failed,
       1100, mountOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("mountw", c.mount);
    server.on("gdrew", c.probes);
    server.clearLines();
    PressSettings s = settings();
    s.confirm = true;
    const PressOutcome o = step(Direction::Up, 2, s);
    EXPECT_EQ(server.lines(), c.wire);
    EXPECT_EQ(o.result.confirm, c.code);
    EXPECT_EQ(o.result.arrival, c.arrival);
    // How the move arrived does not undo it: the offset was taken and is recorded, and a
    // refusal or a failed wait is what the press has to say.
    EXPECT_TRUE(o.result.recorded);
    EXPECT_EQ(o.end, PressEnd::Moved);
    EXPECT_EQ(o.message.empty(), !arrivalIsFailure(c.arrival)) << o.message;
  }
  server.clearLines();
  EXPECT_EQ(step(Direction::Up, 2).result.arrival, Arrival::NotConfirmed);
  EXPECT_EQ(server.lines(), moveLines);
}

// The ledger follows the target: a slew clears the server's offsets, so a total kept across it
// would send Return away from the new target.
TEST_F(PressTest, ANewTargetStartsANewOriginBeforeReturnOrAfterAStep) {
  const PressSettings s = settings(/*follow=*/true);
  ASSERT_EQ(step(Direction::Right, 2, s).end, PressEnd::Moved);
  // A step's lines come first, the target after its offset.
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa", "gpaer3 1.73 -1.00", "aeg -1.73 1.00",
                                   "catobj", "ra", "dec", "epoch"}));
  EXPECT_EQ(onDisk().target, "J123000.0-303000 12:30:00.0 -30:30:00.0 2000.0");

  // The telescope is slewed elsewhere: Return finds the new target and sends nothing.
  server.on("catobj", FakeZenta::answer("J050000.0+100000"));
  server.on("ra", FakeZenta::answer("05:00:00.00"));
  server.on("dec", FakeZenta::answer("+10:00:00.0"));
  server.clearLines();
  PressOutcome o = back(MoveKind::Return, s);
  EXPECT_EQ(o.end, PressEnd::NothingToDo);
  EXPECT_EQ(o.result.newOrigin, "a new target: J050000.0+100000 05:00:00.0 +10:00:00.0 2000.0");
  EXPECT_EQ(server.lines(), (Lines{"catobj", "ra", "dec", "epoch"}));
  EXPECT_EQ(onDisk().totalAz, 0);
  EXPECT_EQ(onDisk().moves, 0);

  // A step made after another slew is the first move of the new origin.
  ASSERT_EQ(step(Direction::Right, 2, s).end, PressEnd::Moved);
  server.on("catobj", FakeZenta::answer("J010000.0+000000"));
  o = step(Direction::Right, 1, s);
  EXPECT_EQ(o.result.newOrigin.rfind("a new target: J010000.0+000000", 0), 0u)
      << o.result.newOrigin;
  EXPECT_EQ(onDisk().moves, 1);
  EXPECT_EQ(onDisk().totalAz, -87);
  // Off, the press sends exactly its lines and the origin stays.
  server.clearLines();
  ASSERT_EQ(step(Direction::Right, 1).end, PressEnd::Moved);
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa", "gpaer3 0.87 -0.50", "aeg -0.87 0.50"}));
  EXPECT_EQ(onDisk().moves, 2);
}

// Limits are checked and the move reserved in one step under the ledger's lock: however many
// presses run at once, the total never passes the largest total.
TEST_F(PressTest, PressesAtOnceNeverPassTheLargestTotal) {
  server.on("telel", FakeZenta::answer("90"));
  server.on("aeg", FakeZenta::answer("OK", 100)); // every move stays on its way a while
  constexpr int kPresses = 8;
  std::vector<std::thread> threads;
  std::vector<PressOutcome> outcomes(kPresses);
  for (int i = 0; i < kPresses; ++i)
    threads.emplace_back([&, i] {
      auto own = std::make_shared<VelkIO>("127.0.0.1", server.port(), true);
      PressRequest r;
      const PressSettings s = settings();
      r.plan = [&](double pa) { return planDirection(Direction::Left, 10, 1, s.config, pa); };
      outcomes[i] = press(*own, r, s);
    });
  for (std::thread& t : threads)
    t.join();
  int moved = 0, refused = 0;
  for (const PressOutcome& o : outcomes) {
    moved += o.end == PressEnd::Moved;
    refused += o.code == kTotalLimit;
  }
  EXPECT_EQ(moved, 6);
  EXPECT_EQ(refused, 2);
  const LedgerState s = onDisk();
  EXPECT_LE(std::hypot(s.totalAzValue(), s.totalElValue()), 60.0 + 1e-9);
  EXPECT_EQ(s.moves, 6);
}

// A move reserved by a process that ended before it was answered may have reached the server:
// it becomes uncertain, never silently lost or silently made.
TEST_F(PressTest, APendingMoveOfAProcessThatEndedIsUncertain) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LedgerFile own(dir + "/ledger", false);
    own.transact([](LedgerState& s) {
      PendingMove m;
      m.pid = ::getpid();
      m.time = YcurrentTime();
      m.az = 250;
      reserve(s, m);
      return 0;
    });
    ::_exit(0); // gone before its move was answered
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(onDisk().pending.size(), 1u); // a read changes nothing
  const PressOutcome o = back(MoveKind::Undo, settings());
  EXPECT_EQ(o.code, kLedgerUncertain);
  const LedgerState s = onDisk();
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.totalAz, 250);
  ASSERT_EQ(s.uncertain.size(), 1u);
}

// A damaged ledger is never read as zero: it is kept beside, every move is refused before the
// drag, and a new origin (Zero) is the way out.
TEST_F(PressTest, ADamagedLedgerRefusesEveryMoveUntilANewOrigin) {
  testenv::writeFile(ledger.path(), "configuration 0\ntotal_az -2,31\n");
  for (MoveKind kind : {MoveKind::Step, MoveKind::Undo, MoveKind::Return}) {
    SCOPED_TRACE(static_cast<int>(kind));
    server.clearLines();
    const PressOutcome o =
        kind == MoveKind::Step ? step(Direction::Right, 0.1) : back(kind, settings());
    EXPECT_EQ(o.end, PressEnd::Refused);
    EXPECT_EQ(o.code, kLedgerDamaged);
    EXPECT_NE(o.message.find("total_az '-2,31' is not a number"), std::string::npos) << o.message;
    for (const std::string& line : server.lines())
      EXPECT_TRUE(line == "telel" || line == "telpa") << line;
  }
  EXPECT_EQ(testenv::readFile(ledger.path()), "configuration 0\ntotal_az -2,31\n");
  const std::string kept = ledger.keptCopy();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(testenv::readFile(kept), "configuration 0\ntotal_az -2,31\n");
  // Read again and again, it is kept once.
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    copies += e.path().filename().string().find(".unreadable-") != std::string::npos;
  EXPECT_EQ(copies, 1);

  ASSERT_EQ(ledger.restart(0, 600, nullptr), 0);
  EXPECT_EQ(step(Direction::Right, 0.1).end, PressEnd::Moved);
  EXPECT_EQ(onDisk().moves, 1);
}

// A stop asked for before anything was sent sends nothing; one that comes after the drag was
// taken lets the offset follow, so that the move stays whole, and skips the confirmation.
TEST_F(PressTest, AStopSendsNothingNewButFinishesAMoveWhoseDragWasTaken) {
  PressSettings s = settings();
  s.confirm = true;
  PressRequest r;
  r.plan = [&](double pa) { return planDirection(Direction::Right, 0.1, 1, s.config, pa); };
  PressHooks early;
  early.stopRequested = [] { return true; };
  EXPECT_EQ(press(*tcs, r, s, early).end, PressEnd::Stopped);
  EXPECT_TRUE(server.lines().empty());

  bool stop = false;
  PressHooks late;
  late.stage = [&](PressStage st, const Plan*) { stop = stop || st == PressStage::Sending; };
  late.stopRequested = [&] { return stop; };
  const PressOutcome o = press(*tcs, r, s, late);
  EXPECT_EQ(o.end, PressEnd::Moved);
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
  EXPECT_EQ(onDisk().moves, 1);
}

// Without a ledger (a program that keeps none) a press still moves, with the step's limit only,
// and records nothing; before, the move's end read the missing ledger's message and crashed.
TEST_F(PressTest, APressWithoutALedgerMovesWithTheStepLimitOnly) {
  PressSettings s = settings();
  s.ledger = nullptr;
  PressOutcome o = step(Direction::Right, 10, s);
  EXPECT_EQ(o.end, PressEnd::Moved) << o.message;
  EXPECT_FALSE(o.result.recorded);
  EXPECT_TRUE(o.message.empty()) << o.message;
  o = step(Direction::Right, 11, s);
  EXPECT_EQ(o.code, kStepLimit);
  EXPECT_EQ(back(MoveKind::Undo, s).end, PressEnd::NothingToDo);
}
