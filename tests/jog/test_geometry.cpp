// The position angle, the direction table with its parity and the rotation into az/el, checked
// on the cases an observer meets at the edges: position angles of 360, +-90, +-180, a mirrored
// instrument, and the wire's two decimals.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <vector>

#include "Geometry.h"
#include "Ledger.h"

using namespace jog;

TEST(Geometry, PositionAngleWrapsKeepingItsSignAndNeverZero) {
  struct Case {
    double elevation, elsign, offset, want;
  } cases[] = {
      {60, -1, -120, -180}, {60, +1, -60, 360},  {30, +1, 400, 70}, {10, -1, -400, -50},
      {0, +1, 360, 360},    {0, +1, -360, -360}, {0, +1, 720, 360}, {45, +1, -75, -30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elevation << " " << c.elsign << " " << c.offset);
    EXPECT_DOUBLE_EQ(positionAngle(c.elevation, c.elsign, c.offset), c.want);
  }
}

TEST(Geometry, DirectionsTurnByThePositionAngleAsTheWindowDoes) {
  struct Case {
    const char* title;
    double pa, parity, az, el;
  } cases[] = {
      {"Up", 360, +1, 0, +0.1},
      {"Right", 360, +1, -0.1, 0},
      {"Up", 90, +1, +0.1, 0},
      {"Up", -90, +1, +0.1, 0},
      {"Right", 180, +1, +0.1, 0},
      {"Right", -180, +1, -0.1, 0},
      {"Right", 30, +1, -0.0866, 0.05},
      {"Down", 360, +1, 0, -0.1},
      // A mirrored instrument swaps left and right only.
      {"Left", 360, -1, -0.1, 0},
      {"Right", 360, -1, +0.1, 0},
      {"Up", 360, -1, 0, +0.1},
      {"Down", 360, -1, 0, -0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.title << " pa " << c.pa << " parity " << c.parity);
    const auto d = directionFromTitle(c.title);
    ASSERT_TRUE(d);
    const AzEl off = rotate(directionStep(*d, 0.1, c.parity), c.pa);
    EXPECT_NEAR(off.az, c.az, 5e-5);
    EXPECT_NEAR(off.el, c.el, 5e-5);
  }
}

TEST(Geometry, TheTableIsTheWindowsAtTheDefaultStep) {
  // Exactly the numbers the window's table gives for 0.1, so the rotation sees the same bits.
  EXPECT_EQ(directionStep(Direction::Up, 0.1, 1), (Step{0, -0.1}));
  EXPECT_EQ(directionStep(Direction::Down, 0.1, 1), (Step{0, 0.1}));
  EXPECT_EQ(directionStep(Direction::Left, 0.1, -1), (Step{0.1, 0}));
  EXPECT_EQ(directionStep(Direction::Right, 0.1, -1), (Step{-0.1, 0}));
  EXPECT_EQ(directionStep(Direction::Right, 2, 1), (Step{2, 0}));
  EXPECT_FALSE(directionFromTitle("right"));
  EXPECT_FALSE(directionFromTitle("Upward"));
  // The command line takes its words in any case, and only whole words.
  EXPECT_EQ(directionFromWord("left"), Direction::Left);
  EXPECT_EQ(directionFromWord("Left"), Direction::Left);
  EXPECT_EQ(directionFromWord("UP"), Direction::Up);
  EXPECT_FALSE(directionFromWord("upward"));
  EXPECT_FALSE(directionFromWord("lef"));
}

// The observer reads right and up where the buttons move, whatever the parity; before, the
// total showed the frame's own y, which is negative after Up.
TEST(Geometry, EachButtonsStepIsThatWayOnTheDetector) {
  struct Case {
    Direction d;
    double parity, right, up;
  } cases[] = {
      {Direction::Up, +1, 0, 2},    {Direction::Down, +1, 0, -2}, {Direction::Left, +1, -2, 0},
      {Direction::Right, +1, 2, 0}, {Direction::Up, -1, 0, 2},    {Direction::Down, -1, 0, -2},
      {Direction::Left, -1, -2, 0}, {Direction::Right, -1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << directionTitle(c.d) << " parity " << c.parity);
    const Step step = directionStep(c.d, 2, c.parity);
    const Detector seen = toDetector(step, c.parity);
    EXPECT_EQ(seen.right, c.right);
    EXPECT_EQ(seen.up, c.up);
    // And back: an offset typed as right and up is the button's own step.
    EXPECT_EQ(fromDetector(seen, c.parity), step);
  }
}

TEST(Geometry, SentHundredthsAreWhatTheWireFormatShows) {
  // The ledger must hold exactly what "%.2f" of the single-precision value put on the wire,
  // ties and all, or a return would not land on the origin.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::vector<double> values{0.005, -0.005, 0.015, 0.125, -0.0866, 0.0866, 1.005, 59.995, 0, -0.0};
  for (int i = -20000; i <= 20000; i += 7)
    values.push_back(i * 0.00123456);
  for (double v : values) {
    char wire[64];
    std::snprintf(wire, sizeof wire, "%.2f", static_cast<float>(v));
    SCOPED_TRACE(wire);
    const int64_t h = sentHundredths(v);
    char again[64];
    std::snprintf(again, sizeof again, "%.2f", static_cast<double>(h) / 100.0);
    // "-0.00" and "0.00" are the same offset.
    EXPECT_EQ(std::string(wire) == "-0.00" ? std::string("0.00") : std::string(wire),
              std::string(again));
    EXPECT_EQ(hundredthsText(h), std::string(again));
  }
}
