// zenta-sim's guider frames, as the real program writes them and the acquisition core reads
// them: a star placed at a known offset lands on the pixel the options say and at the sky
// position the header says, both routes agree on the move it needs, and the folder holds the
// newest frames only, each renamed into place.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BoresightOffset.h"
#include "Centroid.h"
#include "FitsMaker.h"
#include "FrameWatcher.h"
#include "SimRun.h"

using namespace acquire;

namespace {

double headerNumber(const Image& im, const std::string& key) {
  for (size_t at = 0; at + 80 <= im.header.size(); at += 80) {
    const std::string card = im.header.substr(at, 80);
    if (card.rfind(key, 0) == 0 && card.size() > 10 && card[8] == '=')
      return std::strtod(card.c_str() + 10, nullptr);
  }
  return NAN;
}

struct Placement {
  const char* what;
  std::vector<std::string> options;
  double scale, rotation, parity;
  PixelPos boresight; // 0-based
  double right, up;   // the placed star, arcseconds on the detector
  double x, y;        // the move it needs, worked out by hand
};

} // namespace

TEST(SimFrames, APlacedStarLandsWhereTheOptionsAndTheHeaderSay) {
  // The move by hand: (r', u') = the detector offset turned by the rotation; (x, y) = (parity r',
  // -u'). Turned by 30 and mirrored: r' = -5 cos 30 - 3 sin 30 = -5.830127, u' = -5 sin 30 +
  // 3 cos 30 = 0.098076.
  const Placement cases[] = {
      {"the manual configuration's defaults",
       {"--frame-star", "6,-4"},
       0.25,
       0,
       1,
       {511.5, 511.5},
       6,
       -4,
       6,
       4},
      {"positive position angle, mirrored, turned",
       {"--frame-star=-5,3", "--frame-elsign", "+1", "--frame-offset", "0", "--frame-parity", "-1",
        "--frame-rotation", "30", "--frame-size", "400x300", "--frame-scale", "0.2",
        "--frame-boresight", "200.5,150.25"},
       0.2,
       30,
       -1,
       {199.5, 149.25},
       -5,
       3,
       5.830127,
       -0.098076},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.what);
    SimRun sim(c.options);
    // The first frame: the star was placed in it, before the sky turned any further.
    const std::string path = sim.frameAfter("");
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("-000001.fits"), std::string::npos) << path;
    Frame f;
    std::string message;
    ASSERT_EQ(loadFrame(path, &f, &message), 0) << message;
    ASSERT_TRUE(f.wcs) << f.wcsMessage;
    ASSERT_TRUE(f.image.boresight.has_value());
    EXPECT_DOUBLE_EQ(f.image.boresight->x, c.boresight.x);
    EXPECT_DOUBLE_EQ(f.image.boresight->y, c.boresight.y);
    EXPECT_EQ(f.image.bitpix, 16);
    EXPECT_EQ(f.image.saturation, 65535);

    const PixelPos expected{c.boresight.x + c.right / c.scale, c.boresight.y + c.up / c.scale};
    Centroid star;
    ASSERT_EQ(centroidAt(f.image, {expected.x + 1.4, expected.y - 0.9}, {}, &star, &message), 0)
        << message;
    EXPECT_NEAR(star.position.x, expected.x, 0.05);
    EXPECT_NEAR(star.position.y, expected.y, 0.05);
    EXPECT_GT(star.snr, 100);

    // Where the header puts that pixel on the sky is where the star was placed.
    double ra = 0, dec = 0;
    ASSERT_TRUE(f.wcs->pixelToSky(star.position, &ra, &dec));
    const double cosDec = std::cos(dec / 57.29577951308232);
    EXPECT_NEAR((ra - headerNumber(f.image, "STARRA")) * cosDec * 3600, 0, 0.02);
    EXPECT_NEAR((dec - headerNumber(f.image, "STARDEC")) * 3600, 0, 0.02);
    EXPECT_NEAR(f.wcs->pixelScale(c.boresight), c.scale, 1e-9);

    // Both routes give the move worked out by hand: the sky route from the header and the
    // telescope's angles of the moment, the plate route from the detector's model.
    const SkyAngles angles{headerNumber(f.image, "POSANGLE"), headerNumber(f.image, "PARANGLE")};
    BoresightOffset sky, plate;
    ASSERT_EQ(skyOffset(*f.wcs, star.position, c.boresight, angles, &sky, &message), 0) << message;
    ASSERT_EQ(
        plateOffset(star.position, c.boresight, {c.scale, c.rotation, c.parity}, &plate, &message),
        0);
    for (const BoresightOffset* o : {&sky, &plate}) {
      EXPECT_NEAR(o->step.x, c.x, 0.02);
      EXPECT_NEAR(o->step.y, c.y, 0.02);
      EXPECT_NEAR(o->right, c.right, 0.02);
      EXPECT_NEAR(o->up, c.up, 0.02);
    }
  }
}

TEST(SimFrames, FramesAreRenamedIntoPlaceAndOnlyTheNewestAreKept) {
  const std::string dir = testenv::freshDir("kept");
  // A temporary file a killed run left is removed; what is not ours stays.
  testenv::writeFile(dir + "/.zenta-sim-AbC123.tmp", "left over");
  testenv::writeFile(dir + "/notes.txt", "the observer's");
  testenv::writeFile(dir + "/camera.fits", fitsmaker::image({}));
  std::vector<std::string> args{ZENTA_SIM_PATH,
                                "--port",
                                "0",
                                "--frames",
                                dir,
                                "--frame-keep",
                                "3",
                                "--frame-seconds",
                                "0.1",
                                "--frame-size",
                                "64x48",
                                "--frame-no-wcs"};
  testenv::ChildProcess sim(args);
  ASSERT_NE(sim.readLine(std::chrono::seconds(10)).find("listening"), std::string::npos);
  std::vector<std::string> names;
  ASSERT_TRUE(testenv::eventually([&] {
    names.clear();
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d))
        names.push_back(e->d_name);
      ::closedir(d);
    }
    for (const std::string& n : names)
      if (n.find("-000006.fits") != std::string::npos) return true;
    return false;
  }));
  ::kill(sim.pid(), SIGTERM);
  EXPECT_EQ(sim.wait().code, 0);

  std::vector<std::string> ours, others;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      (n.rfind("zenta-sim-", 0) == 0 ? ours : others).push_back(n);
    }
    ::closedir(d);
  }
  std::sort(ours.begin(), ours.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"camera.fits", "notes.txt"}));
  ASSERT_EQ(ours.size(), 3u);
  // The newest three, one after the other.
  const auto number = [](const std::string& n) { return std::stoi(n.substr(n.size() - 11, 6)); };
  EXPECT_GE(number(ours[0]), 4);
  EXPECT_EQ(number(ours[1]), number(ours[0]) + 1);
  EXPECT_EQ(number(ours[2]), number(ours[0]) + 2);
  for (const std::string& n : ours) {
    Frame f;
    std::string message;
    ASSERT_EQ(loadFrame(dir + "/" + n, &f, &message), 0) << message;
    EXPECT_EQ(f.image.width, 64);
    EXPECT_EQ(f.image.height, 48);
    EXPECT_FALSE(f.wcs); // --frame-no-wcs
    EXPECT_EQ(f.wcsMessage, "the header's world coordinates have no celestial axes");
    ASSERT_TRUE(f.image.boresight.has_value());
    EXPECT_DOUBLE_EQ(f.image.boresight->x, 31.5);
    EXPECT_DOUBLE_EQ(f.image.boresight->y, 23.5);
  }
}
