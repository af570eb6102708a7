// The guider probes' patrol check: where a drag puts each probe (worked out by hand below, from
// zenta-sim's model: the drag turned by the rotator's mechanical angle, 0.5 mm per arcsecond),
// the fields an instrument gives, the positions remembered between presses, and the press that
// refuses a move before its drag, sends its lines first and reads the probes after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Configuration.h"
#include "Errors.h"
#include "FakeZenta.h"
#include "Press.h"
#include "PressFixture.h"
#include "ProbePatrol.h"
#include "TestEnv.h"
#include "VelkIO.h"

using namespace jog;
using Lines = std::vector<std::string>;

namespace {

ProbePositions at(double x1, double y1, double x2, double y2, double rotatore,
                  double rotangle = NAN, double time = 480) {
  ProbePositions p;
  p.time = time;
  p.x = {x1, x2};
  p.y = {y1, y2};
  p.rotatore = rotatore;
  p.rotangle = rotangle;
  return p;
}

const char* kField = "the field is -60.00 to 60.00)";

} // namespace

TEST(ProbePatrol, DragsInsideAndOutsideTheFieldsAsWorkedOutByHand) {
  const struct Case {
    const char* name;
    ProbePositions probes;
    double parallactic;
    double az, el;       // the drag, as "gpaer3" sends it
    const char* refusal; // empty: allowed
    double x1, y1;       // where probe 1 is predicted
  } cases[] = {
      {"a small drag stays inside", at(-20, 15, 20, -15, 0), NAN, 10, 0, "", -15, 15},
      {"probe 2 leaves along x", at(-20, 15, 55, 0, 0), NAN, 20, 0,
       "move refused: guider probe 2 would leave its patrol field by 5.00 mm (x 65.00 mm, ", -10,
       15},
      // r = 90: an azimuth drag moves the probes along -y.
      {"turned by the mechanical angle", at(0, -55, 0, 0, 90), NAN, 20, 0,
       "move refused: guider probe 1 would leave its patrol field by 5.00 mm (y -65.00 mm, ", 0,
       -65},
      // The parallactic angle read now turns the rotator's position angle: 100 - 10 = 90, not
      // the mechanical angle of the last reading (0).
      {"the fresh parallactic angle wins over a stale mechanical angle", at(0, -55, 0, 0, 0, 100),
       10, 20, 0,
       "move refused: guider probe 1 would leave its patrol field by 5.00 mm (y -65.00 mm, ", 0,
       -65},
      {"without a fresh parallactic angle the mechanical angle read stands",
       at(0, -55, 0, 0, 0, 100), NAN, 20, 0, "", 10, -55},
      {"both probes leave", at(58, 0, 59, 10, 0), NAN, 10, 0,
       "move refused: guider probe 1 would leave its patrol field by 3.00 mm (x 63.00 mm, "
       "the field is -60.00 to 60.00); guider probe 2 would leave its patrol field by 4.00 mm "
       "(x 64.00 mm, ",
       63, 0},
      {"to the edge exactly is inside", at(50, 0, 0, 0, 0), NAN, 20, 0, "", 60, 0},
      // r = 30, el 10: dx = 0.5 * 10 sin 30 = 2.5, dy = 0.5 * 10 cos 30 = 4.330; y is out by
      // more than x.
      {"the axis it leaves furthest by is named", at(57.6, 56, 0, 0, 30), NAN, 0, 10,
       "move refused: guider probe 1 would leave its patrol field by 0.33 mm (y 60.33 mm, ", 60.1,
       60.330127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ProbePositions after;
    const int32_t code =
        checkPatrol(ProbeModel{}, c.probes, c.az, c.el, c.parallactic, &why, &after);
    if (*c.refusal) {
      EXPECT_EQ(code, kProbePatrol);
      EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << why;
      EXPECT_NE(why.find(kField), std::string::npos) << why;
    } else {
      EXPECT_EQ(code, 0) << why;
    }
    EXPECT_NEAR(after.x[0], c.x1, 1e-6);
    EXPECT_NEAR(after.y[0], c.y1, 1e-6);
    EXPECT_TRUE(after.predicted);
  }
}

TEST(ProbePatrol, AnInstrumentGivesItsScaleTravelAndFields) {
  using V = PlistValue;
  PlistDict fields1{{"xMin", V::fromReal(-10.0)}, {"xMax", V::fromInteger(50)}};
  // Not a field (its x range is empty): the travel stands.
  PlistDict fields2{{"xMin", V::fromReal(20.0)}, {"xMax", V::fromReal(10.0)}};
  PlistDict element{{"probeScale", V::fromReal(1.0)},
                    {"probeTravel", V::fromReal(30.0)},
                    {"probeFields", V::fromArray({V::fromDict(fields1), V::fromDict(fields2)})}};
  Configuration c;
  readProbeSettings(V::fromDict(element), &c);
  EXPECT_EQ(c.probes.scale, 1.0);
  EXPECT_EQ(c.probes.fields[0], (PatrolField{-10, 50, -30, 30}));
  EXPECT_EQ(c.probes.fields[1], (PatrolField{-30, 30, -30, 30}));

  // A scale of 1 mm per arcsecond and probe 1's field: 35 + 10 = 45 is inside, 45 + 10 and
  // -5 - 10 are not.
  std::string why;
  EXPECT_EQ(checkPatrol(c.probes, at(35, 0, 0, 0, 0), 10, 0, NAN, &why), 0) << why;
  EXPECT_EQ(checkPatrol(c.probes, at(45, 0, 0, 0, 0), 10, 0, NAN, &why), kProbePatrol);
  EXPECT_EQ(checkPatrol(c.probes, at(-5, 0, 0, 0, 0), -10, 0, NAN, &why), kProbePatrol);
  EXPECT_EQ(why, "move refused: guider probe 1 would leave its patrol field by 5.00 mm (x -15.00 "
                 "mm, the field is -10.00 to 50.00)");

  // Nothing usable: zenta-sim's.
  Configuration plain;
  readProbeSettings(
      V::fromDict({{"probeScale", V::fromString("big")}, {"probeTravel", V::fromReal(-3.0)}}),
      &plain);
  EXPECT_EQ(plain.probes, ProbeModel{});
}

TEST(ProbePatrol, TheMemoryKeepsAReadingAndSaysWhyItKnowsNone) {
  const std::string dir = testenv::freshDir("probes");
  const ProbeMemory memory(dir + "/org.test.probes", false);
  EXPECT_FALSE(memory.read().known());
  EXPECT_TRUE(memory.read().unknown.empty()); // never read: nothing to say

  ProbePositions p = at(-20.5, 15.25, 20, -15, -12.5, 37.5, 1700000000.25);
  ASSERT_TRUE(memory.store(p));
  EXPECT_EQ(memory.read(), p);
  p.predicted = true;
  ASSERT_TRUE(memory.store(p));
  EXPECT_EQ(memory.read(), p);

  ASSERT_TRUE(memory.forget("the probes may have moved: the drag was not answered", 1700000100));
  EXPECT_FALSE(memory.read().known());
  EXPECT_EQ(memory.read().unknown, "the probes may have moved: the drag was not answered");

  const struct {
    const char* name;
    const char* text;
    const char* says;
  } damaged[] = {
      {"cut short", "format 1\ntime 5\nprobe1 1 2\n", "ends before its end line"},
      {"a number with a comma", "format 1\ntime 5\nprobe1 1,5 2\nprobe2 0 0\nrotatore 0\nend\n",
       "line 3"},
      {"a probe missing", "format 1\ntime 5\nprobe1 1 2\nrotatore 0\nend\n", "missing"},
      {"another format", "format 2\nend\n", "line 1"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    testenv::writeFile(memory.path(), d.text);
    const ProbePositions read = memory.read();
    EXPECT_FALSE(read.known());
    EXPECT_NE(read.unknown.find("does not read whole"), std::string::npos) << read.unknown;
    EXPECT_NE(read.unknown.find(d.says), std::string::npos) << read.unknown;
  }

  // What another account put there is not used.
  ::unlink(memory.path().c_str());
  ASSERT_EQ(::symlink("/etc/passwd", memory.path().c_str()), 0);
  EXPECT_NE(memory.read().unknown.find("symbolic link"), std::string::npos);
}

namespace {

class PatrolPress : public PressFixture {
protected:
  PatrolPress() : PressFixture("patrol") {
    server.answers({
        {"guiderx1", "-21.5"},
        {"guidery1", "14.0"},
        {"guiderx2", "22.25"},
        {"guidery2", "-16.0"},
        {"rotangle", "0.00"},
        {"rotatore", "-50.00"},
        {"mountw", "0"},
        {"gdrew", "000"},
    });
  }

  // The position angle is the elevation read (30); the mechanical angle 0 - 50 = -50.
  PressSettings settings() {
    PressSettings s = baseSettings();
    s.patrol = PatrolSettings{ProbeModel{}, memory};
    return s;
  }

  PressOutcome right(double size, const PressSettings& s, bool readFirst = false) {
    return step(Direction::Right, size, s, readFirst);
  }

  ProbeMemory memory{dir + "/probes", false};
};

const Lines kReads = {"guiderx1", "guidery1", "guiderx2", "guidery2", "rotangle", "rotatore"};

Lines joined(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace

// Right 10 at pa 30 drags the probes by az 8.66 el -5.00; at the mechanical angle -50 that is
// dx = 0.5 (8.66 cos 50 + 5 sin 50) = 4.70 mm, dy = 0.5 (8.66 sin 50 - 5 cos 50) = 1.71 mm.
TEST_F(PatrolPress, AMoveThatWouldTakeAProbeOutSendsNothingAfterItsStatus) {
  ASSERT_TRUE(memory.store(at(-20, 15, 57, 0, 0, 0, 440)));
  const PressOutcome o = right(10, settings());
  EXPECT_EQ(o.end, PressEnd::Refused);
  EXPECT_EQ(o.code, kProbePatrol);
  EXPECT_EQ(o.message,
            "move refused: guider probe 2 would leave its patrol field by 1.70 mm (x "
            "61.70 mm, the field is -60.00 to 60.00), with the probes as read 60 s before");
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa"}));
  LedgerState s;
  ASSERT_EQ(ledger.read(&s), 0);
  EXPECT_EQ(s.moves, 0);
  EXPECT_TRUE(s.pending.empty());
  // The same move with the probe 2 mm further in goes, and its lines come first.
  server.clearLines();
  ASSERT_TRUE(memory.store(at(-20, 15, 55, 0, 0, 0, 440)));
  EXPECT_EQ(right(10, settings()).end, PressEnd::Moved);
  EXPECT_EQ(server.lines(),
            joined({"telel", "telpa", "gpaer3 8.66 -5.00", "aeg -8.66 5.00"}, kReads));
}

TEST_F(PatrolPress, AMoveReadsTheProbesAfterItsLinesAndTheConfirmation) {
  ASSERT_TRUE(memory.store(at(-20, 15, 20, -15, 0, 0, 480)));
  const Lines move = {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"};
  const struct {
    const char* name;
    bool confirm;
    Lines wire;
  } cases[] = {
      {"unconfirmed", false, joined(move, kReads)},
      {"confirmed", true, joined(joined(move, {"mountw 2", "gdrew 2"}), kReads)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearLines();
    PressSettings s = settings();
    s.confirm = c.confirm;
    const PressOutcome o = right(0.1, s);
    EXPECT_EQ(o.end, PressEnd::Moved) << o.message;
    EXPECT_EQ(server.lines(), c.wire);
    // What was read is what the next press checks against, as read now.
    EXPECT_EQ(memory.read(), at(-21.5, 14, 22.25, -16, -50, 0, 500));
  }
  ASSERT_TRUE(memory.store(at(-20, 15, 20, -15, 0, 0, 480)));
  const PressOutcome o = right(0.1, settings());
  EXPECT_EQ(o.result.patrol, "checked against the probes as read 20 s before");
  EXPECT_NE(moveLogLine("test", o.plan, o.result, settings().config)
                .find("; probe patrol checked against the probes as read 20 s before; total"),
            std::string::npos);
}

TEST_F(PatrolPress, WithNoPositionsKnownTheMoveGoesAndItsLogLineSaysSo) {
  const PressOutcome o = right(0.1, settings());
  EXPECT_EQ(o.end, PressEnd::Moved);
  EXPECT_EQ(o.result.patrol, "not checked: no probe positions known");
  EXPECT_NE(moveLogLine("test", o.plan, o.result, settings().config)
                .find("; probe patrol not checked: no probe positions known;"),
            std::string::npos);
  // Read afterwards: the next press is checked.
  EXPECT_TRUE(memory.read().known());
  EXPECT_EQ(right(0.1, settings()).result.patrol, "checked against the probes as read 0 s before");
}

TEST_F(PatrolPress, AMoveOfUnknownOutcomeLeavesTheProbesUnknown) {
  ASSERT_TRUE(memory.store(at(-20, 15, 20, -15, 0, 0, 480)));
  server.on("aeg", FakeZenta::closeAtOnce());
  const PressOutcome o = right(0.1, settings());
  EXPECT_EQ(o.end, PressEnd::MaybeMoved);
  // Nothing read from a server that did not answer.
  EXPECT_EQ(server.lines(), (Lines{"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
  const ProbePositions p = memory.read();
  EXPECT_FALSE(p.known());
  EXPECT_EQ(p.unknown.rfind("the probes may have moved: ", 0), 0u) << p.unknown;
  server.on("aeg", FakeZenta::answer("OK"));
  EXPECT_EQ(right(0.1, settings())
                .result.patrol.rfind("not checked: no probe positions known (the "
                                     "probes may have moved: ",
                                     0),
            0u);
}

TEST_F(PatrolPress, AMoveThatAsksReadsTheProbesRightBeforeItsDrag) {
  // A stale reading that would refuse the move; the fresh one allows it.
  ASSERT_TRUE(memory.store(at(-20, 15, 59.99, 0, 0, 0, 100)));
  const PressOutcome o = right(0.1, settings(), true);
  EXPECT_EQ(o.end, PressEnd::Moved) << o.message;
  EXPECT_EQ(server.lines(), joined(joined({"telel", "telpa"}, kReads),
                                   joined({"gpaer3 0.09 -0.05", "aeg -0.09 0.05"}, kReads)));
  EXPECT_EQ(o.result.patrol, "checked against the probes as read 0 s before");
}

TEST_F(PatrolPress, AnUpdateReadsTheProbesAfterItsTwoLinesAndOffNothingIsRead) {
  const Observation o = observe(*tcs, settings());
  EXPECT_EQ(o.probeCode, 0);
  EXPECT_EQ(server.lines(), joined({"telel", "telpa"}, kReads));
  EXPECT_EQ(memory.read(), at(-21.5, 14, 22.25, -16, -50, 0, 500));

  PressSettings off = settings();
  off.patrol.reset();
  server.clearLines();
  EXPECT_EQ(observe(*tcs, off).probeCode, -1);
  EXPECT_EQ(right(0.1, off).end, PressEnd::Moved);
  EXPECT_EQ(server.lines(),
            (Lines{"telel", "telpa", "telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
}

// Undo reads no status: its drag is turned by the mechanical angle of the last reading. The
// undo of Right 10 at pa 30 drags by az -8.66 el 5.00; at the mechanical angle -50 probe 1
// moves by dx = -4.70 mm.
TEST_F(PatrolPress, TakingAMoveBackIsCheckedToo) {
  ASSERT_EQ(right(10, settings()).end, PressEnd::Moved);
  ASSERT_TRUE(memory.store(at(-57, 15, 20, -15, -50, NAN, 480)));
  server.clearLines();
  PressRequest undo;
  undo.kind = MoveKind::Undo;
  const PressOutcome o = press(*tcs, undo, settings());
  EXPECT_EQ(o.code, kProbePatrol) << o.message;
  EXPECT_NE(o.message.find("guider probe 1 would leave its patrol field by 1.70 mm (x -61.70 mm"),
            std::string::npos)
      << o.message;
  EXPECT_TRUE(server.lines().empty());
  LedgerState s;
  ASSERT_EQ(ledger.read(&s), 0);
  EXPECT_EQ(s.moves, 1);
  EXPECT_TRUE(s.pending.empty());
}
