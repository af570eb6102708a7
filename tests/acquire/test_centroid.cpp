// Centroids: stars at known sub-pixel places, with and without noise, "no star here" where there
// is none, saturated stars flagged, boxes at the image's edge, neighbours in the box's edge.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AcquireErrors.h"
#include "Centroid.h"
#include "FitsMaker.h"

using namespace acquire;

namespace {

constexpr int kSize = 64;
constexpr double kSky = 1000;

// A float image of kSize x kSize with the sky level, and stars drawn into it.
struct Frame {
  std::vector<double> v = std::vector<double>(kSize * kSize, kSky);
  void star(double x, double y, double flux, double fwhm) {
    fitsmaker::addStar(v, kSize, kSize, x, y, flux, fwhm);
  }
  Image image(double quantum = 0, double saturation = NAN) const {
    Image im;
    im.width = im.height = kSize;
    im.pixels.assign(v.begin(), v.end());
    im.quantum = quantum;
    im.saturation = saturation;
    return im;
  }
};

// The background noise that gives a star of this flux and width the signal-to-noise `snr` as
// the measure defines it: flux over the noise of the pixels within 1.5 FWHM of its centre.
double noiseFor(double flux, double fwhm, double snr) {
  const double radius = 1.5 * fwhm;
  return flux / (snr * std::sqrt(M_PI * radius * radius));
}

struct Place {
  double x, y, fwhm;
};
// Places across a pixel (its centre, edges, corners and between) and seeings from a sharp to a
// soft star.
const Place kPlaces[] = {
    {31.0, 32.0, 2.5},   {31.5, 32.5, 2.5},   {31.27, 32.81, 2.5},
    {30.91, 31.13, 3.5}, {32.5, 30.0, 3.5},   {31.73, 32.38, 3.5},
    {31.05, 32.62, 5.0}, {32.44, 31.56, 5.0}, {30.62, 33.19, 5.0},
};

} // namespace

TEST(Centroid, NoiselessStarsAreFoundWhereTheyAreToAThousandthOfAPixel) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << " fwhm " << p.fwhm);
    Frame f;
    f.star(p.x, p.y, 20000, p.fwhm);
    Centroid c;
    std::string message;
    // The click is a few pixels off: the box around it still holds the star.
    ASSERT_EQ(centroidAt(f.image(), {p.x + 3.2, p.y - 2.7}, {}, &c, &message), 0) << message;
    EXPECT_NEAR(c.position.x, p.x, 1e-3);
    EXPECT_NEAR(c.position.y, p.y, 1e-3);
    EXPECT_NEAR(c.background, kSky, 1e-6);
    EXPECT_NEAR(c.flux, 20000, 20000 * 0.01);
    EXPECT_NEAR(c.fwhm, p.fwhm, p.fwhm * 0.35);
    EXPECT_FALSE(c.saturated);
  }
}

TEST(Centroid, AtSignalToNoise50StarsAreFoundWithin005Pixel) {
  // The error of each axis over many noise draws (its root mean square), not one lucky draw.
  constexpr int kDraws = 40;
  constexpr double kFlux = 20000;
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y << " fwhm " << p.fwhm);
    const double sigma = noiseFor(kFlux, p.fwhm, 50);
    double sx = 0, sy = 0, snr = 0;
    for (int k = 0; k < kDraws; ++k) {
      Frame f;
      f.star(p.x, p.y, kFlux, p.fwhm);
      fitsmaker::addNoise(f.v, sigma, 1000 * k + 7);
      Centroid c;
      std::string message;
      ASSERT_EQ(centroidAt(f.image(), {p.x - 1, p.y + 1}, {}, &c, &message), 0) << message;
      sx += (c.position.x - p.x) * (c.position.x - p.x);
      sy += (c.position.y - p.y) * (c.position.y - p.y);
      snr += c.snr;
    }
    EXPECT_LT(std::sqrt(sx / kDraws), 0.05);
    EXPECT_LT(std::sqrt(sy / kDraws), 0.05);
    EXPECT_NEAR(snr / kDraws, 50, 50 * 0.15);
  }
}

// A star of signal-to-noise snr (as the measure defines it) on sky noise of sigma 20, or none.
Frame noisyStar(double snr, uint64_t seed) {
  Frame f;
  constexpr double kSigma = 20, kFwhm = 3.5;
  if (snr > 0) f.star(32.3, 31.6, snr * kSigma * std::sqrt(M_PI) * 1.5 * kFwhm, kFwhm);
  fitsmaker::addNoise(f.v, kSigma, seed);
  return f;
}

TEST(Centroid, NoStarHereOnEmptySky) {
  // The brightest spot of pure noise in the box is picked on purpose, and still falls short.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Centroid out;
    std::string message;
    EXPECT_EQ(centroidAt(noisyStar(0, seed).image(), {32, 32}, {}, &out, &message), kNoStar)
        << seed;
    // Either the light does not gather to a point, or what gathers is below 5.
    EXPECT_EQ(message.rfind("no star here: ", 0), 0u) << message;
    EXPECT_LT(out.snr, 5);
  }
  // A flat, noiseless patch holds nothing at all.
  Frame flat;
  Centroid out;
  std::string message;
  EXPECT_EQ(centroidAt(flat.image(1), {32, 32}, {}, &out, &message), kNoStar);
  EXPECT_EQ(message, "no star here: nothing rises above the background");
}

TEST(Centroid, AFaintStarIsOneByTheNeededSignalToNoise) {
  // Signal-to-noise 10: a star where 5 is needed, in every draw; none where 25 is.
  double sum = 0;
  CentroidOptions strict;
  strict.minSnr = 25;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const Image im = noisyStar(10, seed).image();
    Centroid c;
    std::string message;
    ASSERT_EQ(centroidAt(im, {32, 32}, {}, &c, &message), 0) << seed << ": " << message;
    EXPECT_NEAR(c.position.x, 32.3, 0.5);
    EXPECT_NEAR(c.position.y, 31.6, 0.5);
    sum += c.snr;
    EXPECT_EQ(centroidAt(im, {32, 32}, strict, &c, &message), kNoStar) << seed;
    EXPECT_NE(message.find(", below 25"), std::string::npos) << message;
  }
  EXPECT_NEAR(sum / 20, 10, 1.5);
}

TEST(Centroid, ASaturatedStarIsFlaggedByTheFramesLevelOrTheConfiguredOne) {
  // A 16-bit camera: the brightest star clips at 65535.
  Frame f;
  f.star(31.4, 32.2, 2.0e6, 3.0);
  Image clipped = f.image(1, 65535);
  for (float& p : clipped.pixels)
    p = std::min(p, 65535.0f);
  Centroid c;
  std::string message;
  ASSERT_EQ(centroidAt(clipped, {31, 32}, {}, &c, &message), 0) << message;
  EXPECT_TRUE(c.saturated);
  EXPECT_NEAR(c.position.x, 31.4, 0.05);
  EXPECT_NEAR(c.position.y, 32.2, 0.05);

  // A fainter star: not saturated for the frame, saturated for a configured lower level.
  Frame faint;
  faint.star(31.4, 32.2, 2.0e5, 3.0);
  ASSERT_EQ(centroidAt(faint.image(1, 65535), {31, 32}, {}, &c, &message), 0) << message;
  EXPECT_FALSE(c.saturated);
  CentroidOptions low;
  low.saturation = 8000;
  ASSERT_EQ(centroidAt(faint.image(1, 65535), {31, 32}, low, &c, &message), 0) << message;
  EXPECT_TRUE(c.saturated);
  // Floating data without SATURATE has no level.
  ASSERT_EQ(centroidAt(clipped, {31, 32}, {}, &c, &message), 0);
  Image floats = f.image();
  ASSERT_EQ(centroidAt(floats, {31, 32}, {}, &c, &message), 0) << message;
  EXPECT_FALSE(c.saturated);
}

TEST(Centroid, ABrightNeighbourInTheBoxEdgeMovesNeitherBackgroundNorCentroid) {
  Frame f;
  f.star(31.3, 32.6, 20000, 3.0);
  f.star(46.5, 32.0, 50000, 3.0); // on the default box's right edge
  Centroid c;
  std::string message;
  ASSERT_EQ(centroidAt(f.image(), {31, 33}, {}, &c, &message), 0) << message;
  EXPECT_NEAR(c.position.x, 31.3, 0.01);
  EXPECT_NEAR(c.position.y, 32.6, 0.01);
  EXPECT_NEAR(c.background, kSky, 1.0);
}

TEST(Centroid, ADraggedBoxMeasuresTheStarInItNotTheBrighterOneNearTheClick) {
  Frame f;
  f.star(20.2, 20.7, 60000, 3.0);
  f.star(28.6, 27.3, 8000, 3.0);
  Centroid c;
  std::string message;
  ASSERT_EQ(measureCentroid(f.image(), {24, 22, 35, 33}, {}, &c, &message), 0) << message;
  EXPECT_NEAR(c.position.x, 28.6, 0.05);
  EXPECT_NEAR(c.position.y, 27.3, 0.05);
  ASSERT_EQ(centroidAt(f.image(), {24, 24}, {}, &c, &message), 0) << message;
  EXPECT_NEAR(c.position.x, 20.2, 0.05);
}

TEST(Centroid, PlacesAndBoxesOutsideTheImageAreRefused) {
  Frame f;
  f.star(2.0, 3.0, 20000, 2.5);
  struct Case {
    PixelPos click;
    const char* message;
  };
  const Case outside[] = {
      {{-0.6, 10}, "the place 0.4, 11.0 is outside the image (64 x 64)"},
      {{10, 63.6}, "the place 11.0, 64.6 is outside the image (64 x 64)"},
  };
  for (const Case& c : outside) {
    Centroid out;
    std::string message;
    EXPECT_EQ(centroidAt(f.image(), c.click, {}, &out, &message), kOutsideImage);
    EXPECT_EQ(message, c.message);
  }
  Centroid out;
  std::string message;
  EXPECT_EQ(measureCentroid(f.image(), {60, 60, 80, 80}, {}, &out, &message), kOutsideImage);
  EXPECT_EQ(message, "the box leaves less than 7 x 7 pixels of the image");
  // A click near the corner measures the part of its box that lies on the image.
  ASSERT_EQ(centroidAt(f.image(), {4, 4}, {}, &out, &message), 0) << message;
  EXPECT_EQ(out.box.x0, 0);
  EXPECT_EQ(out.box.y1, 19);
  EXPECT_NEAR(out.position.x, 2.0, 0.05);
  EXPECT_NEAR(out.position.y, 3.0, 0.05);
}

TEST(Centroid, BlankPixelsAreLeftOut) {
  Frame f;
  f.star(31.5, 31.5, 20000, 3.0);
  Image im = f.image();
  im.pixels[static_cast<size_t>(20) * kSize + 20] = NAN; // in the edge
  im.pixels[static_cast<size_t>(36) * kSize + 40] = NAN; // in the box, off the star
  Centroid c;
  std::string message;
  ASSERT_EQ(centroidAt(im, {31, 31}, {}, &c, &message), 0) << message;
  EXPECT_NEAR(c.position.x, 31.5, 1e-3);
  EXPECT_NEAR(c.position.y, 31.5, 1e-3);
  EXPECT_NEAR(c.background, kSky, 1e-6);
}
