// Sexagesimal texts and precession.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coords.h"

TEST(Precess, ReferenceValues) {
  // Right ascensions are in hours and declinations in degrees; alpha and delta are the position
  // expected at equinox "to".
  struct Case {
    double a, d, from, to, alpha, delta;
  } cases[] = {
      {0.0, 0.0, 1950.0, 2000.0, 0.0426910, 0.2783334},
      {12.0, 45.0, 1950.0, 2000.0, 12.0425878, 44.7216665},
      {5.5, -30.0, 2000.0, 1950.0, 5.4679329, -30.0374886},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.d));
    // No expected value lies near -1, so an output that Yprecess leaves unwritten fails the
    // comparison.
    double a = -1, d = -1;
    Yprecess(&a, &d, c.a, c.d, c.from, c.to);
    EXPECT_NEAR(a, c.alpha, 1e-7);
    EXPECT_NEAR(d, c.delta, 1e-7);
  }
}

TEST(Precess, SameEquinoxIsIdentityAndTheRoundTripReturns) {
  double a, d;
  Yprecess(&a, &d, 23.999, -89.5, 2000.0, 2000.0);
  // Exact equality on purpose: with equal equinoxes the input must come back without even a
  // rounding error.
  EXPECT_EQ(a, 23.999);
  EXPECT_EQ(d, -89.5);
  // There and back again lands within a few milliarcseconds.
  double a2, d2;
  Yprecess(&a, &d, 18.5, 62.0, 1950.0, 2000.0);
  Yprecess(&a2, &d2, a, d, 2000.0, 1950.0);
  EXPECT_NEAR(a2, 18.5, 1e-6);
  EXPECT_NEAR(d2, 62.0, 1e-5);
}

TEST(Precess, RightAscensionStaysWithinTheDay) {
  // Close to 0 h, precession from 2000 back to 1950 crosses below zero and wraps.
  double a, d;
  Yprecess(&a, &d, 0.01, 10.0, 2000.0, 1950.0);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 24.0);
  // Fifty years shift this position by about 0.043 h, so 0.01 h becomes about -0.033 h and must
  // wrap to about 23.967 h; clamping to 0 would fail here.
  EXPECT_GT(a, 23.9);
}

// Rounding to tenths must carry through every field: 59.94 s stays 59.9, 59.96 s becomes the next
// minute, and 23.99999 h (86399.964 s) rounds to a full day, shown as 0 h. The leading blank fills
// the column that holds a declination's sign.
TEST(SexagesimalText, RightAscensionAtItsRoundingEdges) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {12.5, " 12:30:00.0"},
      {0.0, " 00:00:00.0"},
      {23.99999, " 00:00:00.0"},
      {5.5, " 05:30:00.0"},
      {1.0 + 2.0 / 60 + 3.4 / 3600, " 01:02:03.4"},
      {1.0 + 59.0 / 60 + 59.94 / 3600, " 01:59:59.9"},
      {1.0 + 59.0 / 60 + 59.96 / 3600, " 02:00:00.0"},
      {10.0 + 59.96 / 3600, " 10:01:00.0"},
      {24.0, " 00:00:00.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    char buf[32];
    EXPECT_STREQ(YalphaToText(buf, sizeof buf, c.x), c.text);
  }
}

TEST(SexagesimalText, DeclinationAtItsRoundingEdges) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {-30.5, "-30:30:00.0"},
      {0.0, "+00:00:00.0"},
      {-0.0, "+00:00:00.0"},
      {45.999999, "+46:00:00.0"},
      {-45.999999, "-46:00:00.0"},
      {-0.5, "-00:30:00.0"},
      {89.0 + 59.0 / 60 + 59.94 / 3600, "+89:59:59.9"},
      {-(12.0 + 34.0 / 60 + 56.7 / 3600), "-12:34:56.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    char buf[32];
    EXPECT_STREQ(YdeltaToText(buf, sizeof buf, c.x), c.text);
  }
}

TEST(SexagesimalText, AbsurdValuesAreCutNeverOverrun) {
  char buf[24];
  std::memset(buf, '#', sizeof buf);
  // The function is told 16 of the 24 bytes: 15 characters and the terminator fit, and the '#'
  // bytes from index 16 on reveal any overrun.
  YalphaToText(buf, 16, 1e300);
  EXPECT_EQ(std::strlen(buf), 15u);
  for (size_t i = 16; i < sizeof buf; ++i)
    EXPECT_EQ(buf[i], '#');
  std::memset(buf, '#', sizeof buf);
  YdeltaToText(buf, 16, -1e300);
  EXPECT_EQ(std::strlen(buf), 15u);
  EXPECT_EQ(buf[0], '-');
  for (size_t i = 16; i < sizeof buf; ++i)
    EXPECT_EQ(buf[i], '#');
}
