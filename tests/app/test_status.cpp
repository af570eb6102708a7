// The status update and the compasses: the position angle and its readouts from what the server
// answers, the two compass images, and what a failed or impossible update leaves on screen.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "Compass.h"
#include "FakeZenta.h"
#include "Geometry.h"
#include "prefs.h"
#include "test_status_support.h"

namespace {

const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// True when a pixel within one pixel of the point (bottom-left coordinates) has the colour.
bool colourNear(const QImage& image, double x, double y, const QColor& want) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const int px = static_cast<int>(std::floor(x)) + dx;
      const int py = static_cast<int>(std::floor(image.height() - y)) + dy;
      if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
      if (isColour(image.pixelColor(px, py), want)) return true;
    }
  return false;
}

// The point at distance d from the centre toward compass angle a (degrees).
struct Pt {
  double x;
  double y;
};
Pt toward(const QImage& image, double a, double d) {
  const double r = a / compass::kDegPerRad;
  return {image.width() * 0.5 + d * std::sin(r), image.height() * 0.5 + d * std::cos(r)};
}

double radiusOf(const QImage& image) {
  return 0.8 * std::min(image.width() * 0.5, image.height() * 0.5);
}

// Checks that the image shows a full-radius line toward north and a half-radius line toward
// east in the colour, and nothing of that colour beyond either end.
void expectCompass(const QImage& image, const QColor& colour, double north, double east) {
  ASSERT_FALSE(image.isNull());
  const double r = radiusOf(image);
  for (double f : {0.3, 0.6, 0.9}) {
    const Pt p = toward(image, north, f * r);
    EXPECT_TRUE(colourNear(image, p.x, p.y, colour)) << "north line at " << f << " r";
  }
  const Pt e = toward(image, east, 0.4 * r);
  EXPECT_TRUE(colourNear(image, e.x, e.y, colour)) << "east line at 0.4 r";
  const Pt beyondEast = toward(image, east, 0.75 * r);
  EXPECT_FALSE(colourNear(image, beyondEast.x, beyondEast.y, colour)) << "east line is half length";
  const Pt beyondNorth = toward(image, north, 1.15 * r);
  EXPECT_FALSE(colourNear(image, beyondNorth.x, beyondNorth.y, colour)) << "north stops at r";
  // The circle is black, at the radius, away from both lines.
  const Pt rim = toward(image, north + 180.0 + 45.0, r);
  EXPECT_TRUE(colourNear(image, rim.x, rim.y, kBlack)) << "circle at r";
}

} // namespace

// ---- The arithmetic, on plain numbers ----

TEST(CompassArithmetic, WrapsLargeSumsWithoutSpinning) {
  struct Case {
    double sum;
    double want;
  } cases[] = {{720.0, 360.0}, {-720.0, -360.0}, {1081.0, 1.0},  {-1081.0, -1.0}, {0.0, 360.0},
               {-0.0, 360.0},  {-30.0, -30.0},   {360.0, 360.0}, {-360.0, -360.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    EXPECT_DOUBLE_EQ(jog::wrapPositionAngle(c.sum), c.want);
  }
  // Repeated subtraction would never end here (1e30 - 360 == 1e30); the result stays in range.
  const double huge = jog::wrapPositionAngle(1e30);
  EXPECT_GT(huge, 0.0);
  EXPECT_LE(huge, 360.0);
  const double hugeNegative = jog::wrapPositionAngle(-1e30);
  EXPECT_LT(hugeNegative, 0.0);
  EXPECT_GE(hugeNegative, -360.0);
}

TEST(CompassArithmetic, PointersFollowPositionAngleParallacticAngleAndParity) {
  struct Case {
    double parity, pa, para;
    float skyNorth, skyEast, teleNorth, teleEast;
  } cases[] = {
      {+1, 30, 50, 20, 110, -30, -120},
      {+1, -30, 50, 20, -70, -30, 60},
      {-1, 30, 50, -20, -110, 30, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parity " << c.parity << " pa " << c.pa);
    const compass::Pointers p = compass::pointers(c.pa, c.para, c.parity);
    EXPECT_FLOAT_EQ(p.skyNorth, c.skyNorth);
    EXPECT_FLOAT_EQ(p.skyEast, c.skyEast);
    EXPECT_FLOAT_EQ(p.teleNorth, c.teleNorth);
    EXPECT_FLOAT_EQ(p.teleEast, c.teleEast);
  }
}

TEST(CompassDrawing, GeometryOfAHundredBySixtyView) {
  const compass::Geometry up = compass::geometry(100, 60, 0, 90);
  EXPECT_FLOAT_EQ(up.cx, 50);
  EXPECT_FLOAT_EQ(up.cy, 30);
  EXPECT_FLOAT_EQ(up.r, 24);
  EXPECT_NEAR(up.northX, 50, 1e-4); // north 0: straight up, full radius
  EXPECT_NEAR(up.northY, 54, 1e-4);
  EXPECT_NEAR(up.eastX, 62, 1e-4); // east 90: straight right, half radius
  EXPECT_NEAR(up.eastY, 30, 1e-4);
  const compass::Geometry right = compass::geometry(100, 60, 90, 180);
  EXPECT_NEAR(right.northX, 74, 1e-4);
  EXPECT_NEAR(right.northY, 30, 1e-4);
  EXPECT_NEAR(right.eastX, 50, 1e-4);
  EXPECT_NEAR(right.eastY, 18, 1e-4);
}

TEST(CompassDrawing, ImageHasCircleFullNorthLineAndHalfEastLine) {
  const QImage image = compass::draw(100, 60, kGreen, 0, 90);
  ASSERT_EQ(image.size(), QSize(100, 60));
  // Top-left pixel coordinates from here: the north line is the column pair 49-50 from row 6
  // (the circle's top) down to row 29 (the centre); the east line the row pair 29-30 to x 62.
  EXPECT_TRUE(isColour(image.pixelColor(50, 20), kGreen));
  EXPECT_TRUE(isColour(image.pixelColor(49, 7), kGreen));
  EXPECT_FALSE(isColour(image.pixelColor(50, 3), kGreen)); // beyond the radius
  EXPECT_TRUE(isColour(image.pixelColor(60, 29), kGreen));
  EXPECT_FALSE(isColour(image.pixelColor(66, 29), kGreen)); // beyond half the radius
  EXPECT_EQ(image.pixelColor(66, 29).alpha(), 0);
  EXPECT_FALSE(isColour(image.pixelColor(40, 29), kGreen)); // nothing west of the centre
  // The circle: black, radius 24, width 1 (antialiased across two pixels).
  const QColor left = image.pixelColor(25, 30);
  const QColor leftInner = image.pixelColor(26, 30);
  EXPECT_GT(left.alpha() + leftInner.alpha(), 200);
  EXPECT_EQ(left.red() + left.green() + left.blue(), 0);
  EXPECT_EQ(image.pixelColor(30, 30).alpha(), 0); // inside: nothing drawn
  EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);   // outside: transparent
}

TEST(CompassDrawing, NoSizeGivesNoImageAndNotANumberGivesOnlyTheCircle) {
  EXPECT_TRUE(compass::draw(0, 0, kGreen, 0, 90).isNull());
  EXPECT_TRUE(compass::draw(100, 0, kGreen, 0, 90).isNull());
  const QImage image = compass::draw(100, 60, kGreen, std::nan(""), std::nan(""));
  ASSERT_FALSE(image.isNull());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_FALSE(isColour(image.pixelColor(x, y), kGreen)) << x << "," << y;
}

// ---- The update against a scripted server ----

using StatusUpdate = JogFixture;

TEST_F(StatusUpdate, PositionAngleAndReadoutsFromTheServersAngles) {
  struct Case {
    const char* telel;
    const char* telpa;
    double elsign;
    double offset;
    const char* shown; // elevation, parallactic angle, position angle
    double pa;
  } cases[] = {
      {"60", "10", -1, -120, "60 10 -180", -180},
      {"60", "10", +1, -60, "60 10 360", 360}, // a sum of 0 becomes 360
      {"30", "10", +1, 400, "30 10 70", 70},
      {"10", "10", -1, -400, "10 10 -50", -50},
      {"60", "10", +1, 300, "60 10 360", 360},
      {"60", "10", -1, -300, "60 10 -360", -360},
      {"44.5", "-44.5", +1, 0, "45 -44 45", 44.5},
      {"44.4", "-44.6", -1, 0, "44 -45 -44", -44.4},
  };
  FakeZenta server;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.telel << " " << c.elsign << " " << c.offset);
    server.on("telel", FakeZenta::answer(c.telel));
    server.on("telpa", FakeZenta::answer(c.telpa));
    server.clearLines();
    confirm("127.0.0.1", server.port(), c.offset, c.elsign);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"telel", "telpa"}));
    EXPECT_EQ(readouts(), c.shown);
    EXPECT_NEAR(app->positionAngle(), c.pa, 1e-4);
  }
  EXPECT_TRUE(notices->all().empty());
}

TEST_F(StatusUpdate, CompassesAreDrawnFromTheUpdatedAngles) {
  FakeZenta server;
  server.on("telel", FakeZenta::answer("30"));
  server.on("telpa", FakeZenta::answer("50"));
  app->setCompassMarks(false); // the plain drawing: black ring, solid lines, no letters
  // Views of a fixed size, so that the ring's antialiased pixels fall where the checks look.
  for (QLabel* view : {app->controls().view_compass, app->controls().view_tele})
    view->setFixedSize(120, 120);
  confirm("127.0.0.1", server.port(), 0.0, +1, +1); // pa 30
  ASSERT_EQ(readouts(), "30 50 30");

  const QImage sky = shownImage(app->controls().view_compass);
  const QImage tele = shownImage(app->controls().view_tele);
  // Each image is as large as its view.
  EXPECT_EQ(sky.size(), app->controls().view_compass->contentsRect().size());
  EXPECT_EQ(tele.size(), app->controls().view_tele->contentsRect().size());
  {
    SCOPED_TRACE("sky compass: north 20, east 110, green");
    expectCompass(sky, kGreen, 20, 110);
    const Pt p = toward(sky, 20, 0.6 * radiusOf(sky));
    EXPECT_FALSE(colourNear(sky, p.x, p.y, kRed));
  }
  {
    SCOPED_TRACE("telescope compass: north -30, east -120, red");
    expectCompass(tele, kRed, -30, -120);
  }
}

TEST_F(StatusUpdate, FailedUpdateReportsOnceAndKeepsWhatWasShown) {
  FakeZenta server;
  server.on("telel", FakeZenta::answer("60"));
  server.on("telpa", FakeZenta::answer("10"));
  confirm("127.0.0.1", server.port(), -120.0, -1);
  ASSERT_EQ(readouts(), "60 10 -180");
  const QImage skyBefore = shownImage(app->controls().view_compass);

  // The elevation arrives, then the connection drops on the parallactic angle: the elevation
  // that did arrive must not be taken either.
  server.on("telel", FakeZenta::answer("20"));
  server.on("telpa", FakeZenta::closeAtOnce());
  notices->clear();
  update();

  const auto shown = notices->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].time, 30);
  EXPECT_EQ(shown[0].level, 1);
  EXPECT_EQ(shown[0].message.rfind("failed to open connection to ZENTA (err=", 0), 0u)
      << shown[0].message;
  EXPECT_EQ(logLinesWith(shown[0].message), 1);
  EXPECT_EQ(readouts(), "60 10 -180");
  EXPECT_DOUBLE_EQ(app->elevation(), 60);
  EXPECT_DOUBLE_EQ(app->positionAngle(), -180);
  EXPECT_EQ(shownImage(app->controls().view_compass), skyBefore);
}

TEST_F(StatusUpdate, UnreachableServerGivesTheConnectionCode) {
  RefusedPort refused;
  confirm("127.0.0.1", refused.port());
  const auto shown = notices->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "failed to open connection to ZENTA (err=1009)");
  EXPECT_EQ(shown[0].time, 30);
  EXPECT_EQ(logLinesWith("failed to open connection to ZENTA (err=1009)"), 1);
  // Nothing was ever received: the readouts and compasses stay as the layout had them.
  EXPECT_EQ(app->positionAngle(), 0);
  EXPECT_TRUE(app->controls().view_compass->pixmap().isNull());
}

TEST_F(StatusUpdate, NoClientLeavesEverythingAndReportsNothing) {
  FakeZenta server;
  server.on("telel", FakeZenta::answer("60"));
  server.on("telpa", FakeZenta::answer("10"));
  confirm("127.0.0.1", server.port(), -120.0, -1);
  ASSERT_EQ(readouts(), "60 10 -180");

  confirm("127.0.0.1", 0, -120.0, -1); // port 0: no client
  EXPECT_EQ(client(), nullptr);
  update();
  EXPECT_EQ(readouts(), "60 10 -180");
  EXPECT_DOUBLE_EQ(app->positionAngle(), -180);
  EXPECT_TRUE(notices->all().empty());
  EXPECT_EQ(server.lines().size(), 2u); // only the first confirmation's two queries
}

TEST_F(StatusUpdate, AReplyThatIsNotANumberFailsLikeAnyFailedUpdate) {
  struct Case {
    const char* query;
    const char* reply;
    int code = 1100; // no number; a refusal has its own code
  } cases[] = {
      {"telel", "HTTP/1.0 400 Bad Request"},
      {"telpa", "HTTP/1.0 400 Bad Request"},
      {"telel", "ERR unknown command", 1105},
      {"telel", ""},
      {"telpa", ""},
      {"telel", "nan"},
      {"telpa", "inf"},
      {"telel", "-inf"},
  };
  FakeZenta server;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query << " answered \"" << c.reply << "\"");
    server.on("telel", FakeZenta::answer("60"));
    server.on("telpa", FakeZenta::answer("10"));
    confirm("127.0.0.1", server.port(), -120.0, -1);
    ASSERT_EQ(readouts(), "60 10 -180");
    const QImage skyBefore = shownImage(app->controls().view_compass);
    notices->clear();

    server.on(c.query, FakeZenta::answer(c.reply));
    update();

    const auto shown = notices->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message,
              "failed to open connection to ZENTA (err=" + std::to_string(c.code) + ")");
    EXPECT_EQ(shown[0].time, 30);
    EXPECT_EQ(shown[0].level, 1);
    EXPECT_EQ(readouts(), "60 10 -180");
    EXPECT_DOUBLE_EQ(app->elevation(), 60);
    EXPECT_DOUBLE_EQ(app->parallactic(), 10);
    EXPECT_DOUBLE_EQ(app->positionAngle(), -180);
    EXPECT_EQ(shownImage(app->controls().view_compass), skyBefore);
  }
}

// A shared preference file that no longer reads as a dictionary is kept aside before "OK"
// replaces it, and the observer hears of it once, as a level-1 message.
TEST_F(StatusUpdate, AnUnreadablePreferenceFileIsKeptAndTheObserverTold) {
  ASSERT_TRUE(sharedSetup);
  const std::string path = YprefSharedPath();
  testenv::writeFile(path, "this is no property list");
  FakeZenta server;
  server.on("telel", FakeZenta::answer("45"));
  server.on("telpa", FakeZenta::answer("10"));
  notices->clear();
  confirm("127.0.0.1", server.port());

  int kept = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    if (e.path().filename().string().rfind(
            std::filesystem::path(path).filename().string() + ".unreadable-", 0) == 0) {
      ++kept;
      EXPECT_EQ(testenv::readFile(e.path().string()), "this is no property list");
    }
  EXPECT_EQ(kept, 1);
  int told = 0;
  for (const auto& n : notices->all())
    if (n.level == 1 &&
        n.message.find("could not be read and has been replaced") != std::string::npos)
      ++told;
  EXPECT_EQ(told, 1);
}
