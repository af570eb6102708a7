// The simulator's astronomy against published worked examples and textbook relations.
#include <gtest/gtest.h>

#include <cmath>

#include "Astro.h"

using namespace simastro;

namespace {
double rad(double d) {
  return d * kPi / 180.0;
}
double angleDiff(double a, double b) {
  return std::fabs(wrap180(a - b));
}
} // namespace

TEST(AstroTime, SiderealTimeMatchesWorkedExamples) {
  const struct {
    double unixSeconds;
    double gmstDeg;
  } cases[] = {
      {545011200.0, 197.693195},  // 1987 April 10, 0h UT: 13h10m46.3668s
      {545080860.0, 128.7378734}, // 1987 April 10, 19h21m00s UT: 8h34m57.0896s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    EXPECT_NEAR(gmstDegrees(julianDate(c.unixSeconds)), c.gmstDeg, 2e-6);
  }
  EXPECT_DOUBLE_EQ(julianDate(0.0), 2440587.5);
  EXPECT_DOUBLE_EQ(julianEpoch(kJ2000), 2000.0);
  EXPECT_DOUBLE_EQ(epochToJulianDate(2000.5), kJ2000 + 182.625);
  // Local time adds the east longitude.
  EXPECT_NEAR(lstDegrees(julianDate(545080860.0), -77.065556), 128.7378734 - 77.065556, 2e-6);
}

TEST(AstroPrecession, MatchesTheWorkedExampleAndReturnsOnTheWayBack) {
  // theta Persei, J2000 (proper motion applied) to 2028 November 13.19 TD.
  const double to = julianEpoch(2462088.69);
  double ra = 0, dec = 0;
  precess(41.054063, 49.227750, 2000.0, to, &ra, &dec);
  EXPECT_NEAR(ra, 41.547214, 5e-6);
  EXPECT_NEAR(dec, 49.348483, 5e-6);

  const struct {
    double ra, dec, from, to;
  } trips[] = {{0, 0, 1950, 2000},
               {180, 45, 2000, 2030.7},
               {359.9, -89.5, 2000, 1900},
               {90, 89.9, 2024.3, 2000}};
  for (const auto& t : trips) {
    SCOPED_TRACE(t.ra);
    double r1, d1, r2, d2;
    precess(t.ra, t.dec, t.from, t.to, &r1, &d1);
    precess(r1, d1, t.to, t.from, &r2, &d2);
    EXPECT_LT(angleDiff(r2, t.ra) * std::cos(rad(t.dec)), 1e-8);
    EXPECT_NEAR(d2, t.dec, 1e-8);
  }
  // The same epoch is the identity, exactly.
  precess(12.3, -4.5, 2000.0, 2000.0, &ra, &dec);
  EXPECT_EQ(ra, 12.3);
  EXPECT_EQ(dec, -4.5);
}

TEST(AstroHorizon, MatchesTheWorkedExampleAndRoundTrips) {
  // Venus from Washington, 1987 April 10, 19h21m UT: azimuth 68.0337 from the south
  // westwards, that is 248.0337 from the north, and elevation 15.1249.
  double az = 0, el = 0;
  equatorialToHorizontal(64.352133, -6.719892, 38.921389, &az, &el);
  EXPECT_NEAR(az, 248.0337, 1e-4);
  EXPECT_NEAR(el, 15.1249, 1e-4);

  for (double lat : {-70.0, -24.6, 0.0, 28.76, 64.0}) {
    for (double ha = -170; ha <= 170; ha += 34) {
      for (double dec = -85; dec <= 85; dec += 17) {
        SCOPED_TRACE(testing::Message() << lat << " " << ha << " " << dec);
        equatorialToHorizontal(ha, dec, lat, &az, &el);
        // Textbook elevation from the cosine rule.
        const double sinEl = std::sin(rad(lat)) * std::sin(rad(dec)) +
                             std::cos(rad(lat)) * std::cos(rad(dec)) * std::cos(rad(ha));
        EXPECT_NEAR(el, std::asin(sinEl) * 180 / kPi, 1e-9);
        // East of the meridian the object stands in the eastern half of the sky.
        if (std::fabs(el) < 89.0 && std::fabs(std::sin(rad(az))) > 1e-6) {
          EXPECT_EQ(az < 180.0, ha < 0.0);
        }
        double ha2 = 0, dec2 = 0;
        horizontalToEquatorial(az, el, lat, &ha2, &dec2);
        EXPECT_LT(angleDiff(ha2, ha), 1e-7);
        EXPECT_NEAR(dec2, dec, 1e-9);
      }
    }
  }
}

TEST(AstroParallactic, AgreesWithTheSphericalTriangleAndIsZeroOr180OnTheMeridian) {
  const double lat = 28.76;
  // On the meridian: 0 south of the zenith, 180 north of it (northern site).
  EXPECT_EQ(parallacticAngle(0.0, 10.0, lat), 0.0);
  EXPECT_EQ(std::fabs(parallacticAngle(0.0, 60.0, lat)), 180.0);
  EXPECT_EQ(parallacticAngle(-0.0, 60.0, lat), 180.0);
  for (double ha = -150; ha <= 150; ha += 25) {
    if (ha == 0) continue;
    for (double dec = -60; dec <= 80; dec += 20) {
      SCOPED_TRACE(testing::Message() << ha << " " << dec);
      // cos q = (sin lat - sin dec sin el) / (cos dec cos el); west of the meridian q > 0.
      const double sinEl = std::sin(rad(lat)) * std::sin(rad(dec)) +
                           std::cos(rad(lat)) * std::cos(rad(dec)) * std::cos(rad(ha));
      const double cosEl = std::sqrt(1 - sinEl * sinEl);
      const double cosQ =
          (std::sin(rad(lat)) - std::sin(rad(dec)) * sinEl) / (std::cos(rad(dec)) * cosEl);
      double q = std::acos(std::fmax(-1.0, std::fmin(1.0, cosQ))) * 180 / kPi;
      if (ha < 0) q = -q;
      EXPECT_LT(angleDiff(parallacticAngle(ha, dec, lat), q), 1e-7);
    }
  }
}

TEST(AstroAirmass, IsOneAtTheZenithAndGrowsToTheHorizon) {
  EXPECT_NEAR(airmass(90.0), 1.0, 1e-5);
  EXPECT_NEAR(airmass(30.0), 1.9932, 1e-3);
  EXPECT_NEAR(airmass(0.0), 38.7, 0.1);
  EXPECT_EQ(airmass(-10.0), airmass(0.0));
  double previous = 0;
  for (double el = 90; el >= 0; el -= 5) {
    const double x = airmass(el);
    EXPECT_GT(x, previous);
    previous = x;
  }
}

TEST(AstroWrap, FoldsIntoTheirRanges) {
  const struct {
    double in, w360, w180;
  } cases[] = {{0, 0, 0},        {360, 0, 0}, {-90, 270, -90},    {180, 180, 180},
               {-180, 180, 180}, {725, 5, 5}, {-1e-15, 0, -1e-15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(wrap360(c.in), c.w360, 1e-12);
    EXPECT_LT(wrap360(c.in), 360.0);
    EXPECT_GE(wrap360(c.in), 0.0);
    EXPECT_NEAR(wrap180(c.in), c.w180, 1e-12);
  }
}
