// The simulator through the real telescope client: every operation, targets read back,
// offsets, waits, and the pointing geometry against an independent textbook computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Move.h"
#include "SimFixture.h"
#include "SimTelescope.h"
#include "VelkIO.h"

using namespace simtest;

namespace {
constexpr double kPi = 3.14159265358979323846;
double rad(double d) {
  return d * kPi / 180.0;
}
double deg(double r) {
  return r * 180.0 / kPi;
}
double angleDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return std::fabs(d);
}

// Sidereal time by the short expression of the almanac offices, in hours.
double almanacLstHours(double unixSeconds, double longitudeEast) {
  const double d = unixSeconds / 86400.0 + 2440587.5 - 2451545.0;
  double h = std::fmod(18.697374558 + 24.06570982441908 * d + longitudeEast / 15.0, 24.0);
  return h < 0 ? h + 24.0 : h;
}

double julianEpochNow() {
  return 2000.0 + (SimTelescope::systemTime() / 86400.0 + 2440587.5 - 2451545.0) / 365.25;
}

// Elevation and parallactic angle from the textbook spherical triangle pole-zenith-object.
void textbook(double haHours, double dec, double lat, double* el, double* q) {
  const double h = rad(haHours * 15.0), d = rad(dec), p = rad(lat);
  const double sinEl = std::sin(p) * std::sin(d) + std::cos(p) * std::cos(d) * std::cos(h);
  *el = deg(std::asin(sinEl));
  const double cosEl = std::sqrt(1.0 - sinEl * sinEl);
  const double cosQ = (std::sin(p) - std::sin(d) * sinEl) / (std::cos(d) * cosEl);
  *q = deg(std::acos(std::fmax(-1.0, std::fmin(1.0, cosQ))));
  if (std::sin(h) < 0) *q = -*q;
}

// Points the telescope at hour angle `ha` (hours) and declination `dec` now, in the
// equinox of date so that precession plays no part. Returns the right ascension sent.
double pointAt(VelkIO& tcs, const SimSite& site, double ha, double dec) {
  double alpha = almanacLstHours(SimTelescope::systemTime(), site.longitude) - ha;
  alpha = std::fmod(alpha + 48.0, 24.0);
  const double equinox = std::round(julianEpochNow() * 1000.0) / 1000.0;
  EXPECT_EQ(tcs.setAlpha(alpha, dec, equinox), 0);
  return alpha;
}
} // namespace

TEST(SimThroughClient, EveryOperationReturnsZeroWithValuesInRange) {
  SimServer sim;
  auto tcs = sim.client();
  ASSERT_EQ(tcs->open(), 0);

  int32_t ut = -1, st = -1;
  EXPECT_EQ(tcs->getUT(&ut, &st), 0);
  EXPECT_GE(ut, 0);
  EXPECT_LT(ut, 86400);
  EXPECT_GE(st, 0);
  EXPECT_LT(st, 86400);

  float t = -99, p = -1, h = -1, w = -1, d = -1;
  EXPECT_EQ(tcs->getWXT(&t, &p, &h, &w, &d), 0);
  EXPECT_GT(t, -30);
  EXPECT_LT(t, 40);
  EXPECT_GT(p, 500);
  EXPECT_LT(p, 1100);
  EXPECT_GE(h, 0);
  EXPECT_LE(h, 100);
  EXPECT_GE(w, 0);
  EXPECT_LT(w, 40);
  EXPECT_GE(d, 0);
  EXPECT_LT(d, 360);

  float amb = -99, cell = -99, truss = -99, m2 = -99;
  EXPECT_EQ(tcs->getAmbient(&amb, &cell, &truss, &m2), 0);
  for (float v : {amb, cell, truss, m2}) {
    EXPECT_GT(v, -30);
    EXPECT_LT(v, 40);
  }

  float airmass = 0, rotangle = -999, rotatore = -999, az = -1, el = -99, para = -999;
  EXPECT_EQ(tcs->getAirmass(&airmass, &rotangle, &rotatore, &az, &el, &para), 0);
  EXPECT_GE(airmass, 1.0f);
  EXPECT_LT(airmass, 40.0f);
  EXPECT_GE(az, 0);
  EXPECT_LT(az, 360);
  EXPECT_GT(el, 0);
  EXPECT_LE(el, 90);
  EXPECT_GT(para, -180.001f);
  EXPECT_LE(para, 180.001f);
  EXPECT_GE(rotatore, -180.0f);
  EXPECT_LE(rotatore, 180.0f);
  EXPECT_NEAR(airmass, 1.0 / std::sin(rad(el)), 0.02 * airmass);

  char name[VelkIO::kReplySize] = {};
  EXPECT_EQ(tcs->getCatalog(name), 0);
  EXPECT_TRUE(hasShape(name, "Jdddddd.dsdddddd")) << name;

  double alpha = -1, delta = -99, equinox = 0;
  EXPECT_EQ(tcs->getAlpha(&alpha, &delta, &equinox), 0);
  EXPECT_GE(alpha, 0);
  EXPECT_LT(alpha, 24);
  EXPECT_GE(delta, -90);
  EXPECT_LE(delta, 90);
  EXPECT_EQ(equinox, 2000.0);
  float rot = -999;
  double a2 = 0, d2 = 0;
  EXPECT_EQ(tcs->getAlpha(&a2, &d2, 2000.0, &rot), 0);
  EXPECT_EQ(a2, alpha);
  EXPECT_EQ(d2, delta);
  EXPECT_EQ(rot, 0.0f);

  // The moves stay small, so that the waits after them end within a second or two.
  EXPECT_EQ(tcs->setAlpha(alpha, delta, equinox, 12.5f), 0);
  EXPECT_EQ(tcs->moveOffsetRA(1.0f, -1.0f), 0);
  EXPECT_EQ(tcs->moveOffsetAz(0.5f, 0.5f), 0);
  EXPECT_EQ(tcs->waitMount(1, 10), 0);
  EXPECT_EQ(tcs->waitMount(0, 10), 0);
  EXPECT_EQ(tcs->setGuiding(1, 2, 10), 0);
  EXPECT_EQ(tcs->waitGuiding(10), 0);
  EXPECT_EQ(tcs->moveGprobes(1.0f, 2.0f, 1.0f, 2.0f), 0);
  EXPECT_EQ(tcs->dragGprobes(3, -0.05f, 0.1f), 0);
  EXPECT_EQ(tcs->waitGprobes(10), 0);
  EXPECT_EQ(tcs->setGprobe(1, 1.25f), 0);
  float f = -99, x = -99, y = -99;
  EXPECT_EQ(tcs->getGprobe(1, &f, &x, &y), 0);
  EXPECT_FLOAT_EQ(f, 1.25f);
  EXPECT_LE(std::fabs(x), SimTelescope::kProbeLimit);
  EXPECT_LE(std::fabs(y), SimTelescope::kProbeLimit);
  EXPECT_EQ(tcs->getAlpha(&a2, &d2, equinox, &rot), 0);
  EXPECT_FLOAT_EQ(rot, 12.5f);
  tcs->close();
}

TEST(SimThroughClient, ATargetSetIsReadBackWithTheSameCoordinates) {
  SimServer sim;
  auto tcs = sim.client();
  const struct {
    double alpha, delta, equinox;
  } cases[] = {{12.5, -30.5, 2000.0},
               {0.0, 0.0, 2000.0},
               {23.99, 89.5, 1950.0},
               {5.4679329, -30.0374886, 2024.5},
               {18.25, -0.25, 2000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    ASSERT_EQ(tcs->setAlpha(c.alpha, c.delta, c.equinox), 0);
    double a = -1, d = -99, e = 0;
    ASSERT_EQ(tcs->getAlpha(&a, &d, &e), 0);
    // The command texts carry a tenth of a second of time and of arc.
    EXPECT_NEAR(a, c.alpha, 0.05 / 3600.0);
    EXPECT_NEAR(d, c.delta, 0.05 / 3600.0);
    EXPECT_EQ(e, c.equinox);
    // Asked in its own equinox, the target comes back untouched.
    double a2 = 0, d2 = 0;
    ASSERT_EQ(tcs->getAlpha(&a2, &d2, c.equinox, nullptr), 0);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(d2, d);
  }
}

TEST(SimThroughClient, AzimuthElevationOffsetsMoveTheReportedPointing) {
  SimServer sim;
  auto tcs = sim.client();
  // Two hours west of the meridian on the equator: well up, and far from the zenith.
  pointAt(*tcs, sim.telescope.site(), 2.0, 0.0);
  const struct { float az, el; } cases[] = {{0.0f, 36.0f}, {36.0f, 0.0f}, {-18.0f, -36.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "aeg " << c.az << " " << c.el);
    ASSERT_EQ(tcs->open(), 0);
    float az0 = 0, el0 = 0, az1 = 0, el1 = 0;
    ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, &az0, &el0, nullptr), 0);
    ASSERT_EQ(tcs->moveOffsetAz(c.az, c.el), 0);
    ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, &az1, &el1, nullptr), 0);
    tcs->close();
    // The sky turns 15" a second: a few milliseconds between the reads add nothing visible.
    EXPECT_NEAR(el1 - el0, c.el / 3600.0, 3e-4);
    EXPECT_NEAR((az1 - az0) * std::cos(rad(el1)), c.az / 3600.0, 3e-4);
  }
}

TEST(SimThroughClient, ParallacticAngleAndElevationAgreeWithTheTextbook) {
  const struct {
    const char* name;
    SimSite site;
  } sites[] = {{"north", {28.7606, -17.8814, 2396}}, {"south", {-24.627, -70.404, 2635}}};
  const double hourAngles[] = {-4.0, -2.0, -0.5, 0.0, 0.5, 2.0, 4.0};
  for (const auto& s : sites) {
    SCOPED_TRACE(s.name);
    SimServer sim(s.site);
    auto tcs = sim.client();
    const double lat = s.site.latitude;
    // South of the zenith, near it (but 10 degrees off), and north of it.
    const double decs[] = {lat - 40.0, lat - 10.0, lat + 20.0};
    for (double ha : hourAngles) {
      for (double dec : decs) {
        SCOPED_TRACE(testing::Message() << "ha " << ha << " dec " << dec);
        const double alpha = pointAt(*tcs, s.site, ha, dec);
        float el = -99, pa = -999;
        const double t0 = SimTelescope::systemTime();
        ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
        const double t1 = SimTelescope::systemTime();
        double haNow = almanacLstHours((t0 + t1) / 2, s.site.longitude) - alpha;
        haNow = std::fmod(haNow + 36.0, 24.0) - 12.0;
        double wantEl = 0, wantPa = 0;
        textbook(haNow, dec, lat, &wantEl, &wantPa);
        EXPECT_NEAR(el, wantEl, 0.005);
        EXPECT_LT(angleDiff(pa, wantPa), 0.02) << pa << " vs " << wantPa;
        if (ha == 0.0) {
          // On the meridian: 0 south of the zenith, 180 north of it, at either site.
          EXPECT_LT(angleDiff(pa, dec > lat ? 180.0 : 0.0), 0.05) << pa;
        }
      }
    }
  }
}

TEST(SimThroughClient, WaitsAnswerOnceSettledAndNeverAfterTheirWaitTime) {
  SimServer sim;
  auto tcs = sim.client();
  const SimSite& site = sim.telescope.site();
  // Close to where the simulator starts (an hour east, 15 degrees south of the zenith), so
  // that this slew is short.
  pointAt(*tcs, site, -1.0, site.latitude - 15.0);
  ASSERT_EQ(tcs->waitMount(0, 10), 0);

  // A small offset settles in well under a second.
  ASSERT_EQ(tcs->moveOffsetAz(0, 36), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(tcs->waitMount(1, 10), 0);
  EXPECT_LT(secondsSince(t0), 0.5 + 1.5);

  // A slew across the sky outlasts a one-second wait: busy, after one second and no more.
  pointAt(*tcs, site, -4.0, site.latitude + 30.0);
  char reply[VelkIO::kReplySize];
  t0 = Clock::now();
  ASSERT_EQ(tcs->request("mountw 1", reply, std::chrono::seconds(3)), 0);
  EXPECT_STREQ(reply, "1");
  EXPECT_GE(secondsSince(t0), 0.95);
  EXPECT_LT(secondsSince(t0), 1.4);
  t0 = Clock::now();
  ASSERT_EQ(tcs->request("gdrmountew 0", reply, std::chrono::seconds(3)), 0);
  EXPECT_STREQ(reply, "100");
  EXPECT_LT(secondsSince(t0), 0.3);
  EXPECT_EQ(tcs->waitMount(1, 1), VelkIO::kTelTimeout);

  // Guiders: nothing locks while both are off, and the wait says so at once.
  t0 = Clock::now();
  EXPECT_EQ(tcs->waitGuiding(10), VelkIO::kTelTimeout);
  EXPECT_LT(secondsSince(t0), 0.3);

  // Probe moves out of range are rejected, and say so until that probe's next good move.
  const struct {
    float dx1, dy1, dx2, dy2;
    int32_t want;
  } moves[] = {
      {100.0f, 0.0f, 0.0f, 0.0f, VelkIO::kProbe1Rejected},
      {1.0f, 1.0f, 1.0f, 1.0f, 0},
      {0.0f, 0.0f, 0.0f, -100.0f, VelkIO::kProbe2Rejected},
      {200.0f, 0.0f, 200.0f, 0.0f, VelkIO::kProbe3Rejected},
      {-1.0f, -1.0f, -1.0f, -1.0f, 0},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(testing::Message() << m.dx1 << " " << m.dy1 << " " << m.dx2 << " " << m.dy2);
    EXPECT_EQ(tcs->moveGprobes(m.dx1, m.dy1, m.dx2, m.dy2), 0);
    EXPECT_EQ(tcs->waitGprobes(5), m.want);
  }
}

// Every way a move can arrive, from the simulator and its faults, through the confirmation the
// jog window and skyjog run after a move.
struct ArrivalCase {
  const char* name;
  SimFaults faults;
  int32_t code;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
  *os << c.name;
}

class SimArrival : public testing::TestWithParam<ArrivalCase> {};

TEST_P(SimArrival, AMoveArrivesAsTheFaultsSay) {
  const ArrivalCase& c = GetParam();
  SimServer sim(SimTelescope::defaultSite(), c.faults);
  auto tcs = sim.client();
  ASSERT_EQ(tcs->open(), 0);
  // One press of the window: its probe drag, its offset, then the confirmation.
  EXPECT_EQ(tcs->dragGprobes(3, -0.09f, 0.05f), 0);
  EXPECT_EQ(tcs->moveOffsetAz(0.09f, -0.05f), 0);
  const auto t0 = Clock::now();
  EXPECT_EQ(jog::confirmArrival(*tcs), c.code);
  // Bounded by the waits' own time-outs, however the server behaves.
  EXPECT_LT(secondsSince(t0), 2 * (0.5 + jog::kConfirmMountSeconds + 2) + 1);
  tcs->close();
}

SimFaults withMotion(void (*set)(SimMotionFaults&)) {
  SimFaults f;
  set(f.motion);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, SimArrival,
    testing::Values(
        ArrivalCase{"settled", {}, 0},
        ArrivalCase{"mount stuck", withMotion([](SimMotionFaults& m) { m.mountStuck = true; }),
                    VelkIO::kTelTimeout},
        ArrivalCase{"probe 2 stuck", withMotion([](SimMotionFaults& m) { m.probeStuck[1] = true; }),
                    VelkIO::kTelTimeout},
        ArrivalCase{"probe 1 refuses",
                    withMotion([](SimMotionFaults& m) { m.probeRefuses[0] = true; }),
                    VelkIO::kProbe1Rejected},
        ArrivalCase{"probe 2 refuses",
                    withMotion([](SimMotionFaults& m) { m.probeRefuses[1] = true; }),
                    VelkIO::kProbe2Rejected},
        ArrivalCase{"both refuse", withMotion([](SimMotionFaults& m) {
                      m.probeRefuses[0] = m.probeRefuses[1] = true;
                    }),
                    VelkIO::kProbe3Rejected},
        // Silent after the drag and the offset: the mount's wait gets no reply.
        ArrivalCase{"silent after two", SimFaults{{}, {}, {}, 2, {}}, TCPIP_Connection::kTimeout},
        ArrivalCase{"the probe wait drops the line", SimFaults{{}, {"gdrew"}, {}, -1, {}},
                    TCPIP_Connection::kNoData}),
    [](const testing::TestParamInfo<ArrivalCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });
