// From a pixel to the move onto the boresight: the inverse of the moves' rotation, the sky in
// the horizon's frame, a hand-worked frame with a turned and mirrored world-coordinate header,
// the agreement with the jog window's sky compass, and the plate route.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AcquireErrors.h"
#include "BoresightOffset.h"
#include "FitsMaker.h"
#include "WorldCoords.h"

using namespace acquire;
using fitsmaker::Card;

namespace {

// An angle's difference folded into (-180, 180].
double angleDiff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// The hand-worked frame (see fitsmaker::handWorkedFrame); the boresight is the reference pixel.
std::unique_ptr<WorldCoords> handWorkedFrame() {
  const std::string bytes = fitsmaker::image(fitsmaker::handWorkedFrame());
  Image im;
  std::string message;
  EXPECT_EQ(readFitsBytes(bytes.data(), bytes.size(), "hand.fits", &im, &message), 0) << message;
  std::unique_ptr<WorldCoords> wcs;
  EXPECT_EQ(WorldCoords::fromHeader(im.header, &wcs, &message), 0) << message;
  return wcs;
}

std::string headerOf(const std::vector<Card>& cards) {
  fitsmaker::ImageSpec shape;
  shape.width = shape.height = 16;
  shape.cards = cards;
  const std::string bytes = fitsmaker::image(shape);
  Image im;
  std::string message;
  EXPECT_EQ(readFitsBytes(bytes.data(), bytes.size(), "h.fits", &im, &message), 0) << message;
  return im.header;
}

} // namespace

TEST(Offset, UnrotateUndoesTheMovesRotationWhateverThePositionAngle) {
  const double angles[] = {30, -30, 90, -90, 150, -150, 200, -200, 360, -360, 1e-3, -1e-3};
  const jog::Step steps[] = {{0.1, 0}, {0, -0.1}, {1.5, -2.25}, {-7, 3}};
  for (double pa : angles) {
    for (const jog::Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "pa " << pa << " step " << s.x << ", " << s.y);
      const jog::Step back = unrotateOffset(jog::rotate(s, pa), pa);
      EXPECT_NEAR(back.x, s.x, 1e-12);
      EXPECT_NEAR(back.y, s.y, 1e-12);
    }
  }
  // The moves' own examples read backwards: the offset sent gives the button's step.
  struct Case {
    double pa, az, el, x, y;
  };
  const Case cases[] = {
      {30, -0.0866, 0.05, 0.1, 0}, // Right, parity +1
      {360, 0, 0.1, 0, -0.1},      // Up
      {90, 0.1, 0, 0, -0.1},       // Up
      {-90, 0.1, 0, 0, -0.1},      // Up
      {180, 0.1, 0, 0.1, 0},       // Right
      {-180, -0.1, 0, 0.1, 0},     // Right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pa " << c.pa);
    const jog::Step s = unrotateOffset({c.az, c.el}, c.pa);
    EXPECT_NEAR(s.x, c.x, 1e-4);
    EXPECT_NEAR(s.y, c.y, 1e-4);
  }
}

TEST(Offset, TheSkyLiesOnTheHorizonByTheParallacticAngle) {
  // Up (toward the zenith) lies at position angle q, larger azimuth at q - 90.
  struct Case {
    double east, north, q, az, el;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 1},               // south of the zenith on the meridian: north is up
      {1, 0, 0, -1, 0},              // ... and east is toward smaller azimuth
      {1, 0, 90, 0, 1},              // the zenith due east of the star: east is up
      {0, 1, 90, 1, 0},              // ... and north toward larger azimuth
      {0, 1, 180, 0, -1},            // north of the zenith: north is down
      {2, 1, -40, -2.1749, -0.5195}, // az = -2 cos(-40) + sin(-40), el = 2 sin(-40) + cos(-40)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "q " << c.q << " E " << c.east << " N " << c.north);
    const jog::AzEl h = skyToHorizon(c.east, c.north, c.q);
    EXPECT_NEAR(h.az, c.az, 1e-4);
    EXPECT_NEAR(h.el, c.el, 1e-4);
  }
}

TEST(Offset, AHandWorkedMirroredHeaderTurnedBy30GivesTheMoveWorkedOutByHand) {
  const auto wcs = handWorkedFrame();
  ASSERT_TRUE(wcs);
  EXPECT_NEAR(wcs->pixelScale({39.5, 29.5}), 0.5, 1e-6);
  // The star 20 pixels along x and 10 along y from the boresight:
  //   E = 20 * 0.5 sin 120 + 10 * 0.5 sin 30 = 11.160254,  N = 20 * 0.5 cos 120 + 10 * 0.5 cos 30
  //     = -0.669873;
  // with the parallactic angle 50: az = -E cos 50 + N sin 50 = -7.686825,
  //   el = E sin 50 + N cos 50 = 8.118665;
  // at pa -150 (c = cos 150, s = sin 150): x = c az - s el = 2.597654, y = -s az - c el =
  //   10.874382; at pa 30: x = -c az + s el = 10.716318, y = -s az - c el = -3.187557.
  struct Case {
    double pa;
    double x, y;
  };
  const Case cases[] = {{-150, 2.597654, 10.874382}, {30, 10.716318, -3.187557}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pa " << c.pa);
    BoresightOffset o;
    std::string message;
    ASSERT_EQ(skyOffset(*wcs, {59.5, 39.5}, {39.5, 29.5}, {c.pa, 50}, &o, &message), 0) << message;
    EXPECT_EQ(o.route, Route::Sky);
    EXPECT_NEAR(o.east, 11.160254, 1e-5);
    EXPECT_NEAR(o.north, -0.669873, 1e-5);
    EXPECT_NEAR(o.pixels.x, 20, 1e-12);
    EXPECT_NEAR(o.pixels.y, 10, 1e-12);
    EXPECT_NEAR(o.right, 10, 1e-5);
    EXPECT_NEAR(o.up, 5, 1e-5);
    EXPECT_NEAR(o.step.x, c.x, 1e-5);
    EXPECT_NEAR(o.step.y, c.y, 1e-5);
    // What the move then sends: the star's own offset on the horizon.
    const jog::AzEl sent = jog::rotate(o.step, c.pa);
    EXPECT_NEAR(sent.az, -7.686825, 1e-5);
    EXPECT_NEAR(sent.el, 8.118665, 1e-5);
  }
  // Without angles there is no sky route.
  BoresightOffset o;
  std::string message;
  EXPECT_EQ(skyOffset(*wcs, {59.5, 39.5}, {39.5, 29.5}, {}, &o, &message), kNoWorldCoords);
  EXPECT_EQ(message,
            "no position or parallactic angle to turn the sky into the instrument's frame");
}

TEST(Offset, TheMoveTowardNorthAndEastAgreesWithTheSkyCompassForNegativePositionAngles) {
  // Where a star due north (due east) of the boresight sends the telescope, as an angle on the
  // instrument's display (from up, clockwise; the display is (parity x, -y)). For negative
  // position angles it is where the sky compass draws north (east): (para - |pa|) parity and
  // north + 90 k. For positive ones the moves find north at (|pa| - para) parity instead (the
  // compass's own values are in the comments).
  struct Case {
    double parity, pa, para;
    double north, east;
  };
  const Case cases[] = {
      {+1, -30, 50, 20, -70},    // the compass: 20, -70
      {-1, -30, 50, -20, 70},    // the compass: -20, 70
      {+1, -150, -40, 170, 80},  // the compass: -190, -280
      {-1, -200, 10, -170, -80}, // the compass: 190, 280
      {+1, 30, 50, -20, 70},     // the compass: 20, 110
      {-1, 30, 50, 20, -70},     // the compass: -20, -110
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "parity " << c.parity << " pa " << c.pa << " para " << c.para);
    for (const auto& [east, north, expected] :
         {std::tuple{0.0, 1.0, c.north}, std::tuple{1.0, 0.0, c.east}}) {
      const jog::Step s = unrotateOffset(skyToHorizon(east, north, c.para), c.pa);
      const double angle = std::atan2(c.parity * s.x, -s.y) * 57.29577951308232;
      EXPECT_NEAR(angleDiff(angle, expected), 0, 1e-9) << (north > 0 ? "north" : "east");
    }
  }
}

TEST(Offset, ThePlateRouteTurnsAndMirrorsTheDetectorIntoTheInstrument) {
  struct Case {
    double scale, rotation, parity;
    PixelPos star; // the boresight is at 100, 200
    double right, up, x, y;
  };
  const Case cases[] = {
      {0.2, 0, +1, {110, 205}, 2, 1, 2, -1},
      {0.2, 0, -1, {110, 205}, 2, 1, -2, -1},
      {0.2, 90, +1, {110, 205}, 2, 1, -1, -2},
      {0.5, -30, -1, {96, 206}, -2, 3, 0.232051, -3.598076},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " parity " << c.parity);
    BoresightOffset o;
    std::string message;
    ASSERT_EQ(plateOffset(c.star, {100, 200}, {c.scale, c.rotation, c.parity}, &o, &message), 0);
    EXPECT_EQ(o.route, Route::Plate);
    EXPECT_NEAR(o.right, c.right, 1e-9);
    EXPECT_NEAR(o.up, c.up, 1e-9);
    EXPECT_NEAR(o.step.x, c.x, 1e-6);
    EXPECT_NEAR(o.step.y, c.y, 1e-6);
    EXPECT_TRUE(std::isnan(o.east));
  }
  BoresightOffset o;
  std::string message;
  EXPECT_EQ(plateOffset({1, 1}, {0, 0}, {}, &o, &message), kNoWorldCoords);
  EXPECT_EQ(message, "the frame has no world coordinates and no plate scale is configured");
  // With world coordinates the sky route is taken, without them the plate.
  const auto wcs = handWorkedFrame();
  ASSERT_EQ(
      boresightOffset(wcs.get(), {59.5, 39.5}, {39.5, 29.5}, {30, 50}, {0.2, 0, 1}, &o, &message),
      0);
  EXPECT_EQ(o.route, Route::Sky);
  ASSERT_EQ(
      boresightOffset(nullptr, {59.5, 39.5}, {39.5, 29.5}, {30, 50}, {0.2, 0, 1}, &o, &message), 0);
  EXPECT_EQ(o.route, Route::Plate);
  EXPECT_NEAR(o.step.x, 4, 1e-9);
}

TEST(WorldCoordsDeathTest, CardsThatBreakTheStandardAreLeftOutNotParsed) {
  // A text value left open and a byte that is no ASCII: together they made wcslib 7.12's parser
  // overflow a buffer and end the process. The header is parsed in a child process; the cards
  // that are well formed still give their world coordinates.
  auto card = [](std::string text) {
    text.resize(80, ' ');
    return text;
  };
  const std::string header = card("SIMPLE  =                    T") + card("CTYPE1  = 'RA---TAN'") +
                             card("CTYPE2  = '         ") + card("CTYPE2  = 'DEC--TAN'") +
                             card("CRPIX1  = 12.5") + card("CRPIX2  = 12.5") +
                             card("CRVAL1  = 150") + card("CRVAL2  = 20") +
                             card("CD1_1   = 0.00012          \x87") + card("CD1_1   = 0.00012") +
                             card("CD2_2   = 0.00012") + card("END");
  EXPECT_EXIT(
      {
        std::unique_ptr<WorldCoords> wcs;
        std::string why;
        const int32_t code = WorldCoords::fromHeader(header, &wcs, &why);
        std::_Exit(code == 0 && std::fabs(wcs->pixelScale({11.5, 11.5}) - 0.432) < 1e-6 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WorldCoords, MissingOrUnusableWorldCoordinatesSaySoAndTheRestIsRead) {
  struct Case {
    const char* what;
    std::vector<Card> cards;
    const char* why;
  };
  const Case cases[] = {
      {"none", {}, "the header's world coordinates have no celestial axes"},
      {"linear",
       {{"CTYPE1", std::string("X")}, {"CTYPE2", std::string("Y")}},
       "the header's world coordinates have no celestial axes"},
      {"galactic",
       {{"CTYPE1", std::string("GLON-TAN")},
        {"CTYPE2", std::string("GLAT-TAN")},
        {"CD1_1", -1e-4},
        {"CD2_2", 1e-4}},
       "the header's world coordinates are GLON/GLAT, not RA/Dec"},
      {"singular",
       {{"CTYPE1", std::string("RA---TAN")},
        {"CTYPE2", std::string("DEC--TAN")},
        {"CD1_1", 0.0},
        {"CD1_2", 0.0},
        {"CD2_1", 0.0},
        {"CD2_2", 0.0}},
       "the header's world coordinates have no celestial axes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<WorldCoords> wcs;
    std::string why;
    EXPECT_EQ(WorldCoords::fromHeader(headerOf(c.cards), &wcs, &why), kNoWorldCoords);
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(wcs);
  }
  std::unique_ptr<WorldCoords> wcs;
  std::string why;
  EXPECT_EQ(WorldCoords::fromHeader("", &wcs, &why), kNoWorldCoords);
  EXPECT_EQ(why, "the frame has no header");
}
