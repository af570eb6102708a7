// The frame as the acquisition view keeps and shows it: 16-bit frames kept as their own 16-bit
// steps and nothing else in floats, the same centroid on the compact frame as on the frame read,
// each stretch's levels, the rendering at the screen's resolution (the top row first, cells
// averaged, nearest pixels when zoomed in), the directions drawn on the frame, and the newest
// frame of a folder for a program that looks once.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AcquireErrors.h"
#include "BoresightOffset.h"
#include "FitsMaker.h"
#include "FrameDisplay.h"
#include "FrameWatcher.h"
#include "TestEnv.h"
#include "WorldCoords.h"

using namespace acquire;

namespace {

Image readSpec(const fitsmaker::ImageSpec& shape, bool codes = false) {
  const std::string bytes = fitsmaker::image(shape);
  Image im;
  std::string message;
  ReadLimits limits;
  limits.codes = codes;
  EXPECT_EQ(readFitsBytes(bytes.data(), bytes.size(), "t.fits", &im, &message, limits), 0)
      << message;
  return im;
}

bool sameValue(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// A 100 x 100 ramp 0..9999 (in reading order), stored as the given type.
fitsmaker::ImageSpec ramp(int bitpix) {
  fitsmaker::ImageSpec shape;
  shape.bitpix = bitpix;
  shape.width = shape.height = 100;
  for (int k = 0; k < 10000; ++k)
    shape.values.push_back(k);
  if (bitpix == 16) shape.bzero = 32768;
  return shape;
}

} // namespace

TEST(CompactImage, IntegerFramesAreKeptAsTheirStepsOthersAsFloatsEveryValueTheSame) {
  std::vector<double> wide(64 * 64);
  for (size_t k = 0; k < wide.size(); ++k)
    wide[k] = 1000.0 + static_cast<double>((k * 7919) % 64000);
  const struct Case {
    const char* name;
    int bitpix;
    double bscale, bzero;
    std::vector<double> values;
    std::vector<fitsmaker::Card> cards;
    bool narrow;
  } cases[] = {
      {"16-bit unsigned, a camera's", 16, 1, 32768, wide, {}, true},
      {"16-bit in half units", 16, 0.5, 100, {100, 100.5, 117.5, 16000}, {}, true},
      {"8-bit", 8, 1, 0, {0, 255, 3}, {}, true},
      {"32-bit within a 16-bit range", 32, 1, 0, {-40000, -7, 25000}, {}, true},
      {"32-bit beyond it", 32, 1, 0, {0, 70000}, {}, false},
      {"floating", -32, 1, 0, {0.25, 3.125}, {}, false},
      {"16-bit with a BLANK pixel", 16, 1, 0, {5, -32768, 9}, {{"BLANK", -32768.0}}, false},
  };
  // Read as floats and then made compact, or (as the view reads) 8- and 16-bit data straight
  // as their codes, never as floats: the same values either way.
  for (const Case& c : cases) {
    fitsmaker::ImageSpec shape;
    shape.bitpix = c.bitpix;
    shape.bscale = c.bscale;
    shape.bzero = c.bzero;
    shape.values = c.values;
    shape.cards = c.cards;
    const std::vector<float> read = readSpec(shape).pixels;
    for (const bool codes : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (codes ? ", read as codes" : ""));
      Image im = readSpec(shape, codes);
      const bool direct = codes && c.bitpix <= 16 && c.bitpix > 0 && c.cards.empty();
      EXPECT_EQ(im.pixels.empty(), direct);
      EXPECT_EQ(im.codes.size(), direct ? read.size() : 0u);
      const int w = im.width;
      for (size_t k = 0; k < read.size(); ++k)
        ASSERT_TRUE(sameValue(im.at(static_cast<int>(k % w), static_cast<int>(k / w)), read[k]))
            << "pixel " << k;
      const CompactImage compact = CompactImage::from(std::move(im));
      EXPECT_TRUE(im.pixels.empty());
      EXPECT_TRUE(im.codes.empty());
      EXPECT_EQ(compact.narrow(), c.narrow);
      EXPECT_EQ(compact.bytes(), read.size() * (c.narrow ? 2 : 4));
      size_t differ = 0;
      for (size_t k = 0; k < read.size(); ++k)
        differ += !sameValue(compact.at(static_cast<int>(k % w), static_cast<int>(k / w)), read[k]);
      EXPECT_EQ(differ, 0u);
    }
  }
}

TEST(CompactImage, ItsCentroidIsTheFramesCentroidInTheFramesCoordinates) {
  fitsmaker::ImageSpec shape = fitsmaker::skyFrame(120, 90);
  fitsmaker::addStar(shape.values, 120, 90, 80.3, 61.7, 40000, 3.0);
  fitsmaker::addNoise(shape.values, 10, 7);
  Image im = readSpec(shape);
  const Image copy = im;
  const CompactImage compact = CompactImage::from(std::move(im));
  ASSERT_TRUE(compact.narrow());
  std::string message;
  Centroid a, b;
  ASSERT_EQ(centroidAt(copy, {78, 63}, {}, &a, &message), 0) << message;
  ASSERT_EQ(centroidAt(compact, {78, 63}, {}, &b, &message), 0) << message;
  // The same sums over the same pixels, counted from the crop's corner.
  EXPECT_NEAR(a.position.x, b.position.x, 1e-9);
  EXPECT_NEAR(a.position.y, b.position.y, 1e-9);
  EXPECT_NEAR(a.snr, b.snr, 1e-9 * a.snr);
  EXPECT_EQ(a.box.x0, b.box.x0);
  EXPECT_EQ(a.box.y1, b.box.y1);
  EXPECT_NEAR(b.position.x, 80.3, 0.05);
  // No star, and a box outside the frame, as on the frame read.
  EXPECT_EQ(centroidAt(compact, {20, 20}, {}, &b, &message), kNoStar);
  EXPECT_EQ(message.rfind("no star here", 0), 0u) << message;
  EXPECT_EQ(measureCentroid(compact, {200, 200, 230, 230}, {}, &b, &message), kOutsideImage);
}

TEST(Stretch, EachStretchsLevelsOnStepsAndOnFloatsAlike) {
  // The ramp 0..9999: the percentile leaves (100 - p) / 2 % out at each end.
  const struct {
    Stretch stretch;
    double low, high;
  } cases[] = {
      {{StretchKind::Percentile, 99.5}, 24, 9974},
      {{StretchKind::Percentile, 98}, 99, 9899},
      {{StretchKind::MinMax, 0}, 0, 9999},
  };
  for (int bitpix : {16, -32}) {
    const CompactImage im = CompactImage::from(readSpec(ramp(bitpix)));
    ASSERT_EQ(im.narrow(), bitpix == 16);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "bitpix " << bitpix << " " << c.stretch.percent);
      const Levels l = stretchLevels(im, c.stretch);
      EXPECT_EQ(l.low, c.low);
      EXPECT_EQ(l.high, c.high);
    }
  }
  // zscale: levels close around the sky, where the brightest star sets the top of min-max.
  fitsmaker::ImageSpec sky = fitsmaker::skyFrame(200, 200);
  for (int s = 0; s < 8; ++s)
    fitsmaker::addStar(sky.values, 200, 200, 20 + 22 * s, 30 + 17 * s, 3e5, 3.0);
  fitsmaker::addNoise(sky.values, 10, 3);
  const CompactImage im = CompactImage::from(readSpec(sky));
  const Levels z = stretchLevels(im, {StretchKind::ZScale, 0});
  const Levels all = stretchLevels(im, {StretchKind::MinMax, 0});
  EXPECT_LT(z.low, 1000);
  EXPECT_GT(z.high, 1000);
  EXPECT_GT(z.low, 900);
  EXPECT_LT(z.high, 1200);
  EXPECT_GT(all.high, 20000);
  // A flat frame still gets two levels.
  fitsmaker::ImageSpec flat;
  flat.bitpix = 16;
  flat.values.assign(64 * 64, 7.0);
  const Levels one = stretchLevels(CompactImage::from(readSpec(flat)), {});
  EXPECT_GT(one.high, one.low);
}

TEST(Stretch, TheSkyStretchShowsTheSkyDarkGreyItsNoiseFaintAndAStarWhite) {
  // Sky 1000 with a noise of 10 and two stars: a faint one (peak some 40 noises) and a bright
  // one; at one frame pixel per screen pixel.
  fitsmaker::ImageSpec shape;
  shape.width = shape.height = 200;
  shape.values.assign(200 * 200, 1000.0);
  fitsmaker::addStar(shape.values, 200, 200, 60, 70, 4.5e3, 3.0);
  fitsmaker::addStar(shape.values, 200, 200, 150, 120, 3e5, 3.0);
  fitsmaker::addNoise(shape.values, 10, 5);
  for (const int bitpix : {16, -32}) {
    SCOPED_TRACE(testing::Message() << "bitpix " << bitpix);
    shape.bitpix = bitpix;
    shape.bzero = bitpix == 16 ? 32768 : 0;
    const CompactImage im = CompactImage::from(readSpec(shape, true));
    const Levels l = stretchLevels(im, {});
    std::vector<uint8_t> out(200 * 200);
    renderFrame(im, l, {-0.5, 199.5, 1}, out.data(), 200, 200, 200);
    // Output row r shows the frame's row 199 - r.
    const auto grey = [&](int i, int j) {
      return int(out[static_cast<size_t>(199 - j) * 200 + i]);
    };
    // The sky: a dark grey, its noise spread over a few levels, not over the whole scale.
    double sum = 0, squares = 0;
    int n = 0;
    for (int j = 0; j < 40; ++j)
      for (int i = 0; i < 40; ++i, ++n) {
        sum += grey(i, j);
        squares += grey(i, j) * grey(i, j);
      }
    const double mean = sum / n;
    EXPECT_GT(mean, 10);
    EXPECT_LT(mean, 45);
    EXPECT_LT(std::sqrt(squares / n - mean * mean), 12);
    // The stars' cores near white.
    EXPECT_GE(grey(60, 70), 240);
    EXPECT_EQ(grey(150, 120), 255);
  }
}

TEST(Render, TheFrameFillsTheOutputTopRowFirstAveragedOutAndNearestIn) {
  // A 4 x 4 frame whose pixel (i, j) holds 10 j + i, shown with levels 0..255: grey = value.
  fitsmaker::ImageSpec shape;
  shape.bitpix = 16;
  shape.width = shape.height = 4;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      shape.values.push_back(10 * j + i);
  const CompactImage im = CompactImage::from(readSpec(shape));
  const Levels levels{0, 255};
  const struct Case {
    const char* name;
    ViewPort port;
    int width, height;
    std::vector<int> grey; // row by row
  } cases[] = {
      {"one to one",
       {-0.5, 3.5, 1},
       4,
       4,
       {30, 31, 32, 33, 20, 21, 22, 23, 10, 11, 12, 13, 0, 1, 2, 3}},
      // Each cell the mean of 2 x 2 pixels: (30 + 31 + 20 + 21) / 4 = 25.5, shown 26.
      {"zoomed out by two", {-0.5, 3.5, 2}, 2, 2, {26, 28, 6, 8}},
      {"zoomed in by two", {-0.5, 3.5, 0.5}, 4, 2, {30, 30, 31, 31, 30, 30, 31, 31}},
      // The frame's left edge one output pixel in: outside the frame is black.
      {"panned", {-1.5, 1.5, 1}, 3, 2, {0, 10, 11, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stride = c.width + 3; // rows padded, as an image's lines are
    std::vector<uint8_t> out(static_cast<size_t>(stride) * c.height, 99);
    renderFrame(im, levels, c.port, out.data(), c.width, c.height, stride);
    std::vector<int> got;
    for (int r = 0; r < c.height; ++r)
      for (int k = 0; k < c.width; ++k)
        got.push_back(out[static_cast<size_t>(r) * stride + k]);
    EXPECT_EQ(got, c.grey);
    EXPECT_EQ(out[static_cast<size_t>(stride) - 1], 99); // the padding is not written
  }
}

TEST(FrameAxes, ThePlateRouteKnowsUpAndRightTheSkyRouteNorthAndEast) {
  const PixelPos b{50, 40};
  const struct {
    double rotation, parity;
    PixelPos up, right;
  } plates[] = {
      {0, 1, {0, 1}, {1, 0}},
      // The detector turned 90 counter-clockwise: the instrument's axes turned back on it.
      {90, 1, {1, 0}, {0, -1}},
      // Mirrored like the instrument: the display's right is still the frame's right.
      {0, -1, {0, 1}, {1, 0}},
  };
  for (const auto& c : plates) {
    SCOPED_TRACE(testing::Message() << c.rotation << " " << c.parity);
    const FrameAxes a = frameAxes(nullptr, b, {}, {0.25, c.rotation, c.parity}, c.parity);
    EXPECT_NEAR(a.up.x, c.up.x, 1e-9);
    EXPECT_NEAR(a.up.y, c.up.y, 1e-9);
    EXPECT_NEAR(a.right.x, c.right.x, 1e-9);
    EXPECT_NEAR(a.right.y, c.right.y, 1e-9);
    // Without the angles there is no north on a plate.
    EXPECT_TRUE(std::isnan(a.north.x));
  }
  // The hand-worked frame: +x toward position angle 120, +y toward 30, so
  // north lies at (-sin 30... ) = (-0.5, 0.866) and east at (0.866, 0.5) on the frame.
  const Image im = readSpec(fitsmaker::handWorkedFrame());
  std::unique_ptr<WorldCoords> wcs;
  std::string why;
  ASSERT_EQ(WorldCoords::fromHeader(im.header, &wcs, &why), 0) << why;
  const FrameAxes a = frameAxes(wcs.get(), {39.5, 29.5}, {}, {}, 1);
  EXPECT_NEAR(a.north.x, -0.5, 1e-4);
  EXPECT_NEAR(a.north.y, 0.8660254, 1e-4);
  EXPECT_NEAR(a.east.x, 0.8660254, 1e-4);
  EXPECT_NEAR(a.east.y, 0.5, 1e-4);
  // Without the angles the sky does not say where the instrument's up is.
  EXPECT_TRUE(std::isnan(a.up.x));
}

TEST(NewestFrame, AProgramThatLooksOnceGetsTheNewestFrameOrSaysWhyNot) {
  const std::string dir = testenv::freshDir("newest");
  Frame f;
  std::string message;
  EXPECT_EQ(newestFrame(dir, &f, &message, std::chrono::milliseconds(300)), kNoFrame);
  EXPECT_NE(message.find("holds no frame"), std::string::npos) << message;
  fitsmaker::ImageSpec shape;
  shape.bitpix = 16;
  shape.values.assign(64 * 64, 5);
  fitsmaker::writeTo(dir, "a.fits", fitsmaker::image(shape));
  ASSERT_EQ(newestFrame(dir, &f, &message), 0) << message;
  EXPECT_EQ(f.path, dir + "/a.fits");
  EXPECT_EQ(f.image.at(3, 3), 5);
  testenv::writeFile(dir + "/b.fits", "SIMPLE  = nonsense");
  EXPECT_EQ(newestFrame(dir, &f, &message), kNoFrame);
  EXPECT_NE(message.find("b.fits"), std::string::npos) << message;
}

TEST(FrameWatcherTaken, ATakenFrameIsNotReadAgainNorKeptByTheWatcher) {
  const std::string dir = testenv::freshDir("taken");
  fitsmaker::ImageSpec shape;
  shape.bitpix = 16;
  shape.values.assign(64 * 64, 9);
  fitsmaker::writeTo(dir, "a.fits", fitsmaker::image(shape));
  FrameWatcher w(dir, FrameWatcher::Options{false});
  FrameWatcher::Result r = w.poll();
  if (r == FrameWatcher::Result::Pending) r = w.poll();
  ASSERT_EQ(r, FrameWatcher::Result::NewFrame) << w.message();
  const std::shared_ptr<Frame> taken = w.takeFrame();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.use_count(), 1);
  EXPECT_FALSE(w.frame());
  EXPECT_EQ(w.poll(), FrameWatcher::Result::Unchanged);
}
