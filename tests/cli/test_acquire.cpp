// skyjog acquire against zenta-sim run as a program with its frames on: the star of the newest
// frame, picked a little beside it, is moved onto the boresight through the press, and the next
// frame shows it there; a place with no star sends nothing. And the probe patrol of skyjog's
// moves against the simulator in the test's own process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Centroid.h"
#include "FrameWatcher.h"
#include "SimFixture.h"
#include "SimRun.h"
#include "Skyjog.h"
#include "SkyjogOnSim.h"

namespace {

// zenta-sim's frames: 0.25" a pixel, the boresight at 0-based (511.5, 511.5).
constexpr double kScale = 0.25;
const acquire::PixelPos kBoresight{511.5, 511.5};

// The star near the boresight of a frame; its distance from it in arcseconds.
double missOf(const std::string& path) {
  acquire::Frame frame;
  std::string message;
  EXPECT_EQ(acquire::loadFrame(path, &frame, &message), 0) << message;
  acquire::Centroid star;
  EXPECT_EQ(acquire::centroidAt(frame.image, kBoresight, {}, &star, &message), 0) << message;
  return std::hypot(star.position.x - kBoresight.x, star.position.y - kBoresight.y) * kScale;
}

// The simulator's probes have a travel of their own to check against.
class SkyjogPatrol : public SkyjogOnTheSimulator {};

} // namespace

TEST(SkyjogAcquire, TheStarTwentyArcsecondsAwayLandsOnTheBoresightAndNoStarSendsNothing) {
  // The star 12" right and 16" down of the boresight: 0-based (559.5, 447.5), FITS one more.
  SimRun sim({"--frame-star", "12,-16", "--frame-seconds", "0.3"}, "skyjog-acquire");
  ASSERT_NE(sim.port(), 0);
  ASSERT_FALSE(sim.frameAfter("").empty());
  auto run = [&](const std::vector<std::string>& args) { return skyjogOn(sim.port(), args); };
  // 20" is above the manual configuration's largest step at first.
  ASSERT_EQ(skyjog({"config", "set", "maxStep", "100"}).code, 0);
  ASSERT_EQ(skyjog({"config", "set", "frames", sim.dir()}).code, 0);

  // Nothing there: refused before anything is sent, the star stays where it was.
  SkyjogResult r = run({"acquire", "200", "900"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no star here"), std::string::npos) << r.err;

  r = run({"acquire", "561.8", "447.7", "--json"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  const Json* star = (*j)["star"];
  ASSERT_TRUE(star) << r.out;
  EXPECT_NEAR((*star)["x"]->number, 560.5, 0.1) << r.out;
  EXPECT_NEAR((*star)["y"]->number, 448.5, 0.1) << r.out;

  // skyjog has returned: its offset is answered, and the next frame was made after it.
  const std::string next = sim.frameAfter(sim.newest());
  ASSERT_FALSE(next.empty());
  EXPECT_LT(missOf(next), 0.2);
}

// The probe patrol from skyjog: off at first, on with config set; a status reads the probes,
// and a move whose drag would take them past zenta-sim's 60 mm of travel is refused with the
// probe and the distance, nothing of it sent; a move inside the field goes.
TEST_F(SkyjogPatrol, WithThePatrolOnAMovePastTheProbesTravelIsRefused) {
  ASSERT_EQ(skyjog({"config", "set", "confirmMoves", "off"}).code, 0);
  ASSERT_EQ(skyjog({"config", "set", "maxStep", "500"}).code, 0);
  ASSERT_EQ(skyjog({"config", "set", "maxTotal", "500"}).code, 0);
  ASSERT_EQ(skyjog({"config", "set", "probePatrol", "on"}).code, 0);
  ASSERT_EQ(run({"status"}).code, 0);

  // 0.5 mm per arcsecond: 300" takes the probes 150 mm, past a 120 mm wide field wherever
  // they stand in it.
  const SimTelescope::Probe before = sim.telescope.probe(1);
  SkyjogResult r = run({"move", "right", "--step", "300"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("would leave its patrol field by"), std::string::npos) << r.err;
  const SimTelescope::Probe still = sim.telescope.probe(1);
  EXPECT_EQ(still.x, before.x);
  EXPECT_EQ(still.y, before.y);

  r = run({"move", "right", "--step", "5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(sim.telescope.probe(1).x, before.x);
}
