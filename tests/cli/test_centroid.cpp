// skyjog centroid: the star near a place of a FITS frame and its offset from the boresight, in
// the words and the JSON it prints; no star, bad files and bad usage with their exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FitsMaker.h"
#include "Skyjog.h"
#include "TestEnv.h"

namespace {

// 64 x 64 pixels of sky 100 with one star at FITS pixel 41.3, 26.6 (0-based 40.3, 25.6).
fitsmaker::ImageSpec starFrame() {
  fitsmaker::ImageSpec shape;
  shape.width = shape.height = 64;
  // The sky is level before the star goes on, so away from the star nothing stands above the
  // background; the no-star case below relies on that.
  shape.values.assign(64 * 64, 100.0);
  // addStar takes 0-based pixels while skyjog prints FITS ones, which count from 1: 40.3, 25.6
  // here is 41.30 26.60 in the output. 30000 is the flux and 3.0 the full width at half maximum,
  // in pixels.
  fitsmaker::addStar(shape.values, 64, 64, 40.3, 25.6, 30000, 3.0);
  return shape;
}

// North up, east left, 0.5" a pixel, as most viewers show the sky.
const std::vector<fitsmaker::Card> kNorthUp = {{"CTYPE1", std::string("RA---TAN")},
                                               {"CTYPE2", std::string("DEC--TAN")},
                                               {"CRPIX1", 32.5},
                                               {"CRPIX2", 32.5},
                                               {"CRVAL1", 200.0},
                                               {"CRVAL2", -30.0},
                                               {"CD1_1", -0.5 / 3600},
                                               {"CD2_2", 0.5 / 3600},
                                               {"BSIGHTX", 32.5},
                                               {"BSIGHTY", 32.5}};

// True only for a whole line of text. The newline put in front lets the first line match as well,
// and the one after line refuses a longer line that merely begins with it; a last line without its
// newline does not match.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(SkyjogCentroid, PrintsTheStarAndItsOffsetFromTheBoresightInPixelsArcsecondsAndOnTheSky) {
  const std::string dir = testenv::freshDir("centroid");
  fitsmaker::ImageSpec shape = starFrame();
  shape.cards = kNorthUp;
  const std::string path = fitsmaker::writeTo(dir, "frame.fits", fitsmaker::image(shape));
  // The place given is 1.7 px right of the star and 1.6 px below it, so the output must come from
  // a measured centroid and not from the arguments.
  SkyjogResult r = skyjog({"centroid", path, "43", "25"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(hasLine(r.out, "centroid        41.30 26.60")) << r.out;
  // The pixels add 1/12 px^2 to the star's variance: 3.0 drawn is 3.08 seen.
  EXPECT_TRUE(hasLine(r.out, "fwhm            3.08 px")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "saturated       no")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "boresight       32.50 32.50")) << r.out;
  // Star minus boresight: 41.30 - 32.50 = +8.80 and 26.60 - 32.50 = -5.90.
  EXPECT_TRUE(hasLine(r.out, "offset          +8.80 -5.90 px")) << r.out;
  // At 0.5" a pixel, 8.80 px is 4.40" and 5.90 px is 2.95". The words carry the direction, so
  // these numbers have no sign.
  EXPECT_TRUE(hasLine(r.out, "detector        4.40\u2033 right, 2.95\u2033 down")) << r.out;
  // East is left on this frame: a star right of the boresight is west of it.
  EXPECT_TRUE(hasLine(r.out, "sky             4.40\u2033 west, 2.95\u2033 south")) << r.out;

  r = skyjog({"centroid", path, "43", "25", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto json = Json::parse(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_TRUE((*json)["ok"]->b);
  EXPECT_NEAR((*json)["x"]->number, 41.3, 1e-3);
  EXPECT_NEAR((*json)["y"]->number, 26.6, 1e-3);
  // The 1% margin still needs the sky taken off: 100 left in over four pixels would already add
  // 400.
  EXPECT_NEAR((*json)["flux"]->number, 30000, 300);
  EXPECT_FALSE((*json)["saturated"]->b);
  const Json& offset = *(*json)["offset"];
  EXPECT_NEAR(offset["dx"]->number, 8.8, 1e-3);
  EXPECT_NEAR(offset["dy"]->number, -5.9, 1e-3);
  EXPECT_NEAR(offset["right"]->number, 4.4, 1e-3);
  EXPECT_NEAR(offset["up"]->number, -2.95, 1e-3);
  // JSON has signs where the text has words: 4.40" west is east -4.4, and 2.95" south is north
  // -2.95.
  EXPECT_NEAR(offset["east"]->number, -4.4, 1e-3);
  EXPECT_NEAR(offset["north"]->number, -2.95, 1e-3);
}

TEST(SkyjogCentroid, WhatTheFrameDoesNotSayIsNotPrinted) {
  const std::string dir = testenv::freshDir("centroid-bare");
  // No boresight: the star alone. A boresight without world coordinates: pixels only.
  fitsmaker::ImageSpec bare = starFrame();
  fitsmaker::ImageSpec pixelsOnly = starFrame();
  pixelsOnly.cards = {{"BSIGHTX", 32.5}, {"BSIGHTY", 32.5}};
  SkyjogResult r = skyjog(
      {"centroid", fitsmaker::writeTo(dir, "bare.fits", fitsmaker::image(bare)), "41", "27"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(hasLine(r.out, "centroid        41.30 26.60")) << r.out;
  // The word must be missing altogether: without the BSIGHT cards there is no line for it, not
  // even an empty one.
  EXPECT_EQ(r.out.find("boresight"), std::string::npos) << r.out;
  r = skyjog({"centroid", fitsmaker::writeTo(dir, "px.fits", fitsmaker::image(pixelsOnly)), "41",
              "27", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto json = Json::parse(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_NEAR((*(*json)["offset"])["dx"]->number, 8.8, 1e-3);
  // In JSON the key stays and holds null, so a reader can tell an unknown angle from a zero one;
  // the text output below drops its line instead.
  EXPECT_EQ((*(*json)["offset"])["right"]->kind, Json::Kind::Null);
  // Reads the px.fits written for the JSON run above, so it has to come after it.
  r = skyjog({"centroid", dir + "/px.fits", "41", "27"});
  EXPECT_TRUE(hasLine(r.out, "offset          +8.80 -5.90 px")) << r.out;
  EXPECT_EQ(r.out.find("detector"), std::string::npos) << r.out;
}

TEST(SkyjogCentroid, NoStarBadFilesAndBadUsageExitAsTheySay) {
  const std::string dir = testenv::freshDir("centroid-bad");
  const std::string frame = fitsmaker::writeTo(dir, "frame.fits", fitsmaker::image(starFrame()));
  const std::string text = dir + "/notes.fits";
  // The name ends in .fits but the content is plain text, so the refusal must come from reading
  // the file.
  testenv::writeFile(text, "not an image");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Status 1 is for a well-formed command that fails, 2 for arguments that are missing or not
  // numbers. The place 12, 50 is inside the frame but about 37 px from the star; 100 is beyond the
  // 64 columns.
  const Case cases[] = {
      {{"centroid", frame, "12", "50"},
       1,
       "skyjog: no star here: nothing rises above the background\n"},
      {{"centroid", frame, "100", "5"},
       1,
       "skyjog: the place 100.0, 5.0 is outside the image (64 x 64)\n"},
      {{"centroid", dir + "/missing.fits", "1", "1"},
       1,
       "skyjog: " + dir + "/missing.fits: No such file or directory\n"},
      {{"centroid", text, "1", "1"}, 1, "skyjog: " + text + " is not a FITS file"},
      {{"centroid", frame, "12"}, 2, "skyjog: centroid needs a FITS file and a place X Y"},
      {{"centroid", frame, "x", "5"}, 2, "skyjog: centroid needs a FITS file and a place X Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const SkyjogResult r = skyjog(c.args);
    EXPECT_EQ(r.code, c.code);
    // rfind from position 0 can match only at the start, so c.err is a prefix: entries ending in a
    // newline fix the whole first line, the others leave what follows open.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The no-star case again: with --json the failure is also an object on standard output, which
  // stays empty without it.
  const SkyjogResult r = skyjog({"centroid", frame, "12", "50", "--json"});
  EXPECT_EQ(r.code, 1);
  const auto json = Json::parse(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_FALSE((*json)["ok"]->b);
  EXPECT_EQ((*(*json)["error"])["code"]->number, 1305);

  const SkyjogResult help = skyjog({"help", "centroid"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: skyjog centroid FILE X Y [--json]\n", 0), 0u);
  EXPECT_NE(skyjog({"--help"}).out.find("  centroid FILE X Y"), std::string::npos);
}
