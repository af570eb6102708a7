// The command language on a telescope whose clock the tests set by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Astro.h"
#include "SimCommands.h"
#include "SimFixture.h"
#include "SimTelescope.h"
#include "TestEnv.h"

using simtest::ManualClock;

namespace {
// 2024 March 20, 0h UT.
constexpr double kT0 = 1710892800.0;

// Fixture that calls simExecute directly, with no server or socket in between. Each test gets a
// fresh telescope and clock, so targets, offsets and probe positions never carry over from one
// test to another.
class Commands : public testing::Test {
protected:
  // Must stay declared before tel: members are initialised in declaration order, and tel's
  // initialiser calls clock.fn(). That function shares the clock's atomic, so a later advance() is
  // seen by the telescope at once.
  ManualClock clock{kT0};
  SimTelescope tel{SimTelescope::defaultSite(), clock.fn()};
  std::string run(const std::string& line) { return simExecute(tel, line); }
  // atof yields 0 for an "ERR ..." reply, so a refused query looks like a zero here. It also stops
  // at the first colon, which makes it unfit for sexagesimal replies beyond their leading field.
  double num(const std::string& line) { return std::atof(run(line).c_str()); }
};

// Sidereal time by the short expression of the almanac offices, independent of the simulator's.
double almanacLstHours(double unixSeconds, double longitudeEast) {
  // Days since J2000.0, going through the Julian date: 2440587.5 is the Unix epoch. For kT0 this
  // is 19802 + 2440587.5 - 2451545.0 = 8844.5.
  const double d = unixSeconds / 86400.0 + 2440587.5 - 2451545.0;
  // A day of UT is about 24.0657 sidereal hours, and 15 degrees of longitude make one hour. fmod
  // keeps the sign of its first argument, so a negative sum has to be lifted by 24 h below. At kT0
  // Greenwich comes out near 11.87 h.
  double h = std::fmod(18.697374558 + 24.06570982441908 * d + longitudeEast / 15.0, 24.0);
  return h < 0 ? h + 24.0 : h;
}

// Takes whole seconds only: "01:00:00" gives 3600. A malformed string fails the test but does not
// end it, and the fields read so far still go into the result.
double hmsSeconds(const std::string& s) {
  int h = 0, m = 0, sec = 0;
  EXPECT_EQ(std::sscanf(s.c_str(), "%d:%d:%d", &h, &m, &sec), 3) << s;
  return h * 3600.0 + m * 60.0 + sec;
}
} // namespace

TEST_F(Commands, QueriesAnswerInTheClientsFormatsWithValuesInRange) {
  const struct {
    const char* command;
    const char* pattern; // see simtest::hasShape
    double lo, hi;
  } cases[] = {
      {"ra", "dd:dd:dd.dd", 0, 24},
      {"dec", "sdd:dd:dd.d", -90, 90},
      {"epoch", "dddd.ddd", 1000, 3000},
      {"ut", "dd:dd:dd", 0, 24},
      {"st", "dd:dd:dd", 0, 24},
      {"telaz", "D.ddddd", 0, 360},
      {"telel", "mD.ddddd", -90, 90},
      {"telpa", "mD.ddddd", -180, 180},
      {"airmass", "D.dddd", 1, 40},
      {"rotangle", "mD.dd", -180, 180},
      {"rotatore", "mD.dd", -180, 180},
      {"wxtemp", "mD.d", -30, 40},
      {"wxpres", "D.d", 500, 1100},
      {"wxhumid", "D.d", 0, 100},
      {"wxwind", "D.d", 0, 40},
      {"wxwdir", "D", 0, 360},
      {"tambient", "mD.dd", -30, 40},
      {"tcell", "mD.dd", -30, 40},
      {"ttruss", "mD.dd", -30, 40},
      {"tseccel", "mD.dd", -30, 40},
      {"catobj", "Jdddddd.dsdddddd", 0, 0},
      {"guiderf1", "mD.ddd", -25, 25},
      {"guiderx2", "mD.ddd", -60, 60},
      {"guidery1", "mD.ddd", -60, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string r = run(c.command);
    EXPECT_TRUE(simtest::hasShape(r, c.pattern)) << r;
    // Equal bounds mark a reply that is a name rather than a number (catobj), for which the shape
    // is the whole check. For ra, dec, ut and st the range applies to the hours or degrees in
    // front of the first colon.
    if (c.hi > c.lo) {
      const double v = std::atof(r.c_str());
      EXPECT_GE(v, c.lo);
      EXPECT_LE(v, c.hi);
    }
  }
}

// The simulator runs in a user's session whatever its locale: its replies carry decimal points
// and it reads decimal points, so that a client in any locale understands it.
TEST_F(Commands, NumbersAreReadAndWrittenWithAPointUnderACommaDecimalLocale) {
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  const struct {
    const char* command;
    const char* pattern;
  } queries[] = {{"epoch", "dddd.ddd"},
                 {"telel", "mD.ddddd"},
                 {"airmass", "D.dddd"},
                 {"wxtemp", "mD.d"},
                 {"tcell", "mD.dd"},
                 {"guiderf1", "mD.ddd"},
                 {"catobj", "Jdddddd.dsdddddd"}};
  // Only shapes are compared here, since num() would go through atof, which itself follows the
  // locale and would stop at the decimal point.
  for (const auto& q : queries) {
    SCOPED_TRACE(q.command);
    const std::string r = run(q.command);
    EXPECT_TRUE(simtest::hasShape(r, q.pattern)) << r;
  }
  // Each argument has a fraction that matters: a parser expecting a comma would refuse it or drop
  // the ".5", and the read-backs after the slew would show that.
  EXPECT_EQ(run("ra  12 30 00.5"), "OK");
  EXPECT_EQ(run("mp 2000.5"), "OK");
  EXPECT_EQ(run("opslew "), "OK");
  EXPECT_EQ(run("ra"), "12:30:00.50");
  EXPECT_EQ(run("epoch"), "2000.500");
  EXPECT_EQ(run("nro 12.5"), "OK");
  const double el0 = tel.pointing().elevation;
  // 0.36 arcseconds is 0.0001 degree. The clock stands still, so the turning sky adds nothing to
  // the difference.
  EXPECT_EQ(run("aeg 0 0.36"), "OK");
  EXPECT_NEAR(tel.pointing().elevation - el0, 0.0001, 1e-9);
}

TEST_F(Commands, UniversalAndSiderealTimeFollowTheClock) {
  EXPECT_EQ(run("ut"), "00:00:00");
  const double lon = tel.site().longitude;
  const double want = almanacLstHours(kT0, lon) * 3600.0;
  // The reply has whole seconds, which alone can cost up to a second; the rest of the tolerance is
  // for the two formulas differing slightly.
  EXPECT_LE(std::fabs(hmsSeconds(run("st")) - want), 1.5);
  // One hour of clock is an hour of UT and 3609.86 s of sidereal time.
  const double st0 = hmsSeconds(run("st"));
  clock.advance(3600.0);
  EXPECT_EQ(run("ut"), "01:00:00");
  double dst = hmsSeconds(run("st")) - st0;
  // Sidereal midnight may fall within the hour: from 23:30:00 to 00:30:10 the raw difference is
  // -82790, and adding 86400 gives 3610.
  if (dst < 0) dst += 86400;
  EXPECT_NEAR(dst, 3609.86, 1.0);
}

TEST_F(Commands, UnknownOrMalformedCommandsGetOneErrorLineAndChangeNothing) {
  // The list covers wrong case, missing and surplus arguments, values out of range, non-finite
  // numbers, a fraction before the last sexagesimal field, and missing or unknown probe digits.
  const char* bad[] = {
      "",           "   ",           "bogus",       "TELEL",
      "telel 3",    "ra 25 00 00",   "ra 12 61 00", "ra -1 0 0",
      "ra 12 30",   "ra 12.5 30 0",  "ra nan",      "dc 91 0 0",
      "dc -12 30",  "dc +-1 0 0",    "mp abc",      "mp 2000 1",
      "mp 99999",   "opslew now",    "offp 1",      "nro 400",
      "nro x",      "ofra 1e9",      "ofdc",        "aeg 1",
      "aeg 1 x",    "aeg 5000 0",    "aeg inf 0",   "aeg 1 2 3",
      "gpaer4 1 1", "gpaer0 1 1",    "gpaer3 1",    "gprdr1 1",
      "gprdr9 1 1", "gprdrx 1 1",    "guiderx3",    "guiderx1 2",
      "gpF1A",      "gpF9A 1",       "gpF1A 99",    "gpF1B 1",
      "mountw",     "mountw x",      "gdrew 1 2",   "gdrlockw 1.5",
      "gafone x",   "gafone 0 0",    "ut 1",        "catobj x",
      "guiderf",    "gpaer1234 1 1",
  };
  const SimTelescope::Target before = tel.target();
  const SimTelescope::Probe p1 = tel.probe(1);
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    const std::string r = run(line);
    EXPECT_EQ(r.rfind("ERR ", 0), 0u) << r;
    // A newline inside the reply would reach a client as two lines, and the second would be taken
    // for the answer to its next command.
    EXPECT_EQ(r.find('\n'), std::string::npos);
  }
  // New coordinates wait for a slew, so a rejected line that had still stored part of its value
  // might show only after this one.
  run("opslew");
  EXPECT_EQ(tel.target().raHours, before.raHours);
  EXPECT_EQ(tel.target().decDegrees, before.decDegrees);
  EXPECT_EQ(tel.target().equinox, before.equinox);
  EXPECT_EQ(tel.probe(1).x, p1.x);
  EXPECT_EQ(tel.probe(1).focus, p1.focus);
}

TEST_F(Commands, ATargetTakesEffectAtTheSlewAndReadsBackUnchanged) {
  const struct {
    const char* ra;
    const char* dc;
    const char* mp;
    const char* wantRa;
    const char* wantDec;
    const char* wantEpoch;
    const char* wantName;
  } cases[] = {
      {"ra  12 30 00.0", "dc -30 30 00.0", "mp 2000.000", "12:30:00.00", "-30:30:00.0", "2000.000",
       "J123000.0-303000"},
      {"ra  00 00 00.0", "dc +46 00 00.0", "mp 1950.000", "00:00:00.00", "+46:00:00.0", "1950.000",
       "J000000.0+460000"},
      {"ra  23 59 59.9", "dc -00 30 00.0", "mp 2024.215", "23:59:59.90", "-00:30:00.0", "2024.215",
       "J235959.9-003000"},
      {"ra 05:30:00", "dc -89:59:59.9", "mp 2000", "05:30:00.00", "-89:59:59.9", "2000.000",
       "J053000.0-895959"},
      {"ra 5.25", "dc 0", "mp 2000", "05:15:00.00", "+00:00:00.0", "2000.000", "J051500.0+000000"},
  };
  // The rows include a sign carried by zero degrees ("-00 30"), which an integer parse would lose,
  // and -89:59:59.9, whose name must be cut to -895959 and not rounded up. A lone 5.25 is decimal
  // hours, 05:15:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ra);
    // Read anew in each round, because the preceding row's slew has left its own target behind.
    const std::string oldRa = run("ra");
    EXPECT_EQ(run(c.ra), "OK");
    EXPECT_EQ(run(c.dc), "OK");
    EXPECT_EQ(run(c.mp), "OK");
    EXPECT_EQ(run("ra"), oldRa); // nothing moves before the slew
    EXPECT_EQ(run("opslew "), "OK");
    EXPECT_EQ(run("ra"), c.wantRa);
    EXPECT_EQ(run("dec"), c.wantDec);
    EXPECT_EQ(run("epoch"), c.wantEpoch);
    EXPECT_EQ(run("catobj"), c.wantName);
  }
}

TEST_F(Commands, OffsetsMoveThePointingByTheirArcseconds) {
  // A target well up, so that the cosine of the elevation is far from 0.
  run("ra 10 00 00");
  run("dc +20 00 00");
  // This is the equinox of kT0 itself, 8844.5 / 365.25 = 24.215 years after 2000, so the target's
  // coordinates are practically those of date.
  run("mp 2024.215");
  run("opslew");
  const SimTelescope::Pointing p0 = tel.pointing();
  ASSERT_GT(p0.elevation, 10.0);

  EXPECT_EQ(run("aeg 0 36"), "OK");
  SimTelescope::Pointing p = tel.pointing();
  EXPECT_NEAR(p.elevation - p0.elevation, 0.01, 1e-9);
  EXPECT_NEAR(p.azimuth, p0.azimuth, 1e-9);

  // Offsets accumulate: 36 - 36 arcseconds brings the elevation back. The azimuth offset is
  // measured on the sky, so the azimuth itself changes by 0.01 degree divided by the cosine of the
  // elevation, for instance 0.02 at 60 degrees.
  EXPECT_EQ(run("aeg 36 -36"), "OK");
  p = tel.pointing();
  EXPECT_NEAR(p.elevation, p0.elevation, 1e-9);
  EXPECT_NEAR(simastro::wrap180(p.azimuth - p0.azimuth) *
                  std::cos(p.elevation * simastro::kPi / 180),
              0.01, 1e-9);

  // A new slew starts without offsets.
  run("opslew");
  p = tel.pointing();
  EXPECT_NEAR(p.elevation, p0.elevation, 1e-9);
  EXPECT_NEAR(p.azimuth, p0.azimuth, 1e-9);

  // Equatorial offsets take effect at "offp" only, and add up.
  const double dec0 = p.declination;
  run("ofdc 36");
  EXPECT_NEAR(tel.pointing().declination, dec0, 1e-9);
  run("offp");
  EXPECT_NEAR(tel.pointing().declination - dec0, 0.01, 1e-8);
  run("offp"); // nothing pending any more
  EXPECT_NEAR(tel.pointing().declination - dec0, 0.01, 1e-8);
  const double ha0 = tel.pointing().hourAngle;
  run("ofra 36");
  run("offp");
  // More right ascension means a smaller hour angle, by 36" on the sky.
  EXPECT_NEAR(simastro::wrap180(ha0 - tel.pointing().hourAngle) *
                  std::cos(tel.pointing().declination * simastro::kPi / 180),
              0.01, 1e-8);
}

TEST_F(Commands, RotatorAngleAndItsMechanicalAngleFollowTheParallacticAngle) {
  EXPECT_EQ(run("nro 30.0"), "OK");
  EXPECT_EQ(run("rotangle"), "30.00");
  const double pa = num("telpa");
  // The reply has two decimals, so rounding alone can account for 0.005. The angles can be
  // compared across separate commands because the parallactic angle does not change while the
  // clock stands still.
  EXPECT_NEAR(num("rotatore"), simastro::wrap180(30.0 - pa), 0.006);
  // Accepted angles are folded into the half-turn range: -200 + 360 = 160.
  run("nro -200");
  EXPECT_EQ(run("rotangle"), "160.00");
}

TEST_F(Commands, ProbesMoveByDisplacementsAndRejectMovesOutOfTheirRange) {
  // The checks below add up all displacements since these readings: probe 1 reaches x1 + 1.0 +
  // 0.5, probe 2 x2 - 1.5 + 0.5. The digit in the command picks probe 1, probe 2 or, as 3, both.
  const double x1 = num("guiderx1"), y1 = num("guidery1");
  const double x2 = num("guiderx2"), y2 = num("guidery2");
  run("gprdr1 1.0 2.0");
  EXPECT_NEAR(num("guiderx1"), x1 + 1.0, 1e-9);
  EXPECT_NEAR(num("guidery1"), y1 + 2.0, 1e-9);
  EXPECT_NEAR(num("guiderx2"), x2, 1e-9);
  run("gprdr2 -1.5 0.5");
  EXPECT_NEAR(num("guiderx2"), x2 - 1.5, 1e-9);
  EXPECT_NEAR(num("guidery2"), y2 + 0.5, 1e-9);
  run("gprdr3 0.5 0.5");
  EXPECT_NEAR(num("guiderx1"), x1 + 1.5, 1e-9);
  EXPECT_NEAR(num("guiderx2"), x2 - 1.0, 1e-9);

  // Out of range: the probe stays and its status says "rejected" until its next good move.
  clock.advance(60);
  run("gprdr1 100 0");
  EXPECT_NEAR(num("guiderx1"), x1 + 1.5, 1e-9);
  // The second digit belongs to probe 1 and the third to probe 2: 0 is settled, 1 moving, 2
  // rejected. The minute's advance above lets the earlier moves finish, so that no 1 is left over.
  EXPECT_EQ(run("gdrew 0"), "020");
  run("gprdr3 200 0");
  EXPECT_EQ(run("gdrew 0"), "022");
  run("gprdr2 0.1 0");
  EXPECT_EQ(run("gdrew 0"), "021");

  // Dragging by arcseconds on the sky moves both probes alike, by the plate scale.
  clock.advance(60);
  const double ax = num("guiderx1"), ay = num("guidery1");
  const double bx = num("guiderx2"), by = num("guidery2");
  run("gpaer3 -3.00 4.00");
  const double dx1 = num("guiderx1") - ax, dy1 = num("guidery1") - ay;
  EXPECT_NEAR(num("guiderx2") - bx, dx1, 2e-3);
  EXPECT_NEAR(num("guidery2") - by, dy1, 2e-3);
  // Displacements of 3 and 4 arcseconds make 5 along the diagonal. Positions are read with three
  // decimals, so each difference of two readings may be off by 0.001, hence the wider tolerance.
  EXPECT_NEAR(std::hypot(dx1, dy1), 5.0 * SimTelescope::kProbeScale, 2e-3);

  run("gpF2A 1.25");
  EXPECT_EQ(run("guiderf2"), "1.250");
  EXPECT_EQ(run("guiderf1"), "0.000");
}

TEST_F(Commands, WaitsReportBusyUntilTheMoveHasSettled) {
  // The clock stands still: a wait of 0 s answers at once with what is true now.
  run("aeg 0 36");
  EXPECT_EQ(run("mountw 0"), "1");
  EXPECT_EQ(run("gdrmountew 0"), "100");
  // Settling time plus distance over rate is the whole duration of the move; the extra 0.01 s
  // steps just past its end.
  clock.advance(SimTelescope::kOffsetSettle + 36.0 / SimTelescope::kOffsetRate + 0.01);
  EXPECT_EQ(run("mountw 0"), "0");
  EXPECT_EQ(run("gdrmountew 0"), "000");

  run("gprdr2 5 0");
  EXPECT_EQ(run("gdrew 0"), "001");
  clock.advance(SimTelescope::kProbeSettle + 5.0 / SimTelescope::kProbeRate + 0.01);
  EXPECT_EQ(run("gdrew 0"), "000");

  // Guiding: nothing locks while both guiders are off; an active guider locks after a while.
  EXPECT_EQ(run("gdrlockw 0"), "1");
  run("gafthr 0");
  // Switching a guider on is not enough: until the clock has advanced by the lock time the reply
  // stays 1, not locked.
  EXPECT_EQ(run("gdrlockw 0"), "1");
  clock.advance(SimTelescope::kLockTime + 0.01);
  EXPECT_EQ(run("gdrlockw 0"), "0");
  run("gbffiv 0");
  clock.advance(SimTelescope::kLockTime + 0.01);
  // The same wait that sufficed for the first lock is too short once the second guider command has
  // come in; the further kRelockTime below completes it.
  EXPECT_EQ(run("gdrlockw 0"), "1"); // re-acquisition takes longer
  clock.advance(SimTelescope::kRelockTime);
  EXPECT_EQ(run("gdrlockw 0"), "0");
  run("gafone 0");
  run("gbfone 0");
  EXPECT_EQ(run("gdrlockw 0"), "1");
}

TEST_F(Commands, WeatherVariesSlowlyWithinPlausibleBounds) {
  double tmin = 1e9, tmax = -1e9;
  // Each round advances the clock by 10 + 50 seconds, so 48 * 60 rounds cover two days. The checks
  // inside are ASSERTs, so the first bad sample ends the test instead of repeating up to 2880
  // times.
  for (int i = 0; i < 48 * 60; ++i) {
    const SimTelescope::Weather w0 = tel.weather();
    clock.advance(10);
    const SimTelescope::Weather w1 = tel.weather();
    clock.advance(50);
    // Ten seconds never change the air by much.
    ASSERT_LT(std::fabs(w1.temperature - w0.temperature), 0.05);
    ASSERT_LT(std::fabs(w1.pressure - w0.pressure), 0.05);
    ASSERT_LT(std::fabs(w1.humidity - w0.humidity), 0.5);
    ASSERT_GE(w0.humidity, 0.0);
    ASSERT_LE(w0.humidity, 100.0);
    ASSERT_GE(w0.windSpeed, 0.0);
    ASSERT_LT(w0.windDirection, 360.0);
    // Read a minute after w0, so the bounds below also have to absorb one minute of drift in the
    // air temperature.
    const SimTelescope::Temperatures t = tel.temperatures();
    ASSERT_LT(std::fabs(t.ambient - w0.temperature), 6.0);
    ASSERT_LT(std::fabs(t.cell - w0.temperature), 12.0);
    tmin = std::min(tmin, w0.temperature);
    tmax = std::max(tmax, w0.temperature);
  }
  // Over two days the temperature does change.
  EXPECT_GT(tmax - tmin, 2.0);
}
