// The acquisition loop closed against the real simulator: a frame, a click near a star, its
// centroid, the move onto the boresight (sky route or plate route), sent as the jog core sends
// a move (the jog core's one press: the angles read, the probes dragged, then "aeg"), and the
// next frame:
// the star sits on the boresight. This proves the geometry from the pixel to the telescope's
// offset and back, for a negative and a positive position angle, mirrored and turned detectors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BoresightOffset.h"
#include "Centroid.h"
#include "Configuration.h"
#include "FrameWatcher.h"
#include "Press.h"
#include "SimRun.h"
#include "VelkIO.h"

using namespace acquire;

namespace {

struct Loop {
  const char* what;
  std::vector<std::string> options; // zenta-sim's frame options
  double elsign, offset, parity;    // the client's configuration, matching them
  bool sky;                         // the sky route (else the plate route, without WCS)
  double scale, rotation;           // the detector model of the plate route
  double right, up;                 // the star placed, arcseconds on the detector
};

const Loop kLoops[] = {
    {"sky route, the manual configuration",
     {"--frame-star", "6,-4"},
     -1,
     -120,
     1,
     true,
     0.25,
     0,
     6,
     -4},
    {"plate route, the manual configuration",
     {"--frame-star", "-3,7", "--frame-no-wcs"},
     -1,
     -120,
     1,
     false,
     0.25,
     0,
     -3,
     7},
    {"sky route, positive position angle, mirrored and turned detector",
     {"--frame-star=-5,-5", "--frame-elsign", "1", "--frame-offset", "0", "--frame-parity", "-1",
      "--frame-rotation", "30", "--frame-scale", "0.2"},
     1,
     0,
     -1,
     true,
     0.2,
     30,
     -5,
     -5},
    {"plate route, positive position angle, mirrored and turned detector",
     {"--frame-star", "4,5", "--frame-elsign", "1", "--frame-offset", "0", "--frame-parity", "-1",
      "--frame-rotation", "-60", "--frame-scale", "0.2", "--frame-no-wcs"},
     1,
     0,
     -1,
     false,
     0.2,
     -60,
     4,
     5},
};

// The centroid of the star nearest a place of the newest frame after `after`.
Centroid starIn(const SimRun& sim, const std::string& after, PixelPos near, Frame* frame) {
  const std::string path = sim.frameAfter(after);
  EXPECT_FALSE(path.empty());
  std::string message;
  EXPECT_EQ(loadFrame(path, frame, &message), 0) << message;
  Centroid c;
  EXPECT_EQ(centroidAt(frame->image, near, {}, &c, &message), 0) << message;
  return c;
}

} // namespace

TEST(AcquisitionLoop, AClickedStarLandsOnTheBoresightInTheNextFrame) {
  for (const Loop& loop : kLoops) {
    SCOPED_TRACE(loop.what);
    std::vector<std::string> options = loop.options;
    options.insert(options.end(), {"--frame-seconds", "0.3"});
    SimRun sim(options, "loop");
    ASSERT_NE(sim.port(), 0);

    // The observer clicks a little beside the star.
    Frame before;
    const double bx = 511.5, by = 511.5;
    const PixelPos click{bx + loop.right / loop.scale + 1.2, by + loop.up / loop.scale - 0.7};
    const Centroid star = starIn(sim, "", click, &before);
    ASSERT_TRUE(before.image.boresight.has_value());
    const PixelPos boresight = *before.image.boresight;
    EXPECT_EQ(bool(before.wcs), loop.sky) << before.wcsMessage;
    EXPECT_NEAR(std::hypot(star.position.x - bx, star.position.y - by) * loop.scale,
                std::hypot(loop.right, loop.up), 0.05);

    // The move, through the jog core's one press, as a click of the window will send it: the
    // press reads the angles, the offset is worked out from them, the probes dragged, "aeg".
    jog::PressSettings settings;
    settings.program = "test";
    settings.config.elsign = loop.elsign;
    settings.config.offset = loop.offset;
    settings.config.parity = loop.parity;
    settings.config.limits.maxStep = 100;
    settings.followTarget = false;
    jog::PressRequest request;
    BoresightOffset offset;
    request.planFromStatus = [&](const jog::Status& status,
                                 std::string* why) -> std::optional<jog::Plan> {
      if (boresightOffset(before.wcs.get(), star.position, boresight,
                          {status.pa, status.parallactic}, {loop.scale, loop.rotation, loop.parity},
                          &offset, why) != 0)
        return std::nullopt;
      return jog::planOffset(offset.step, settings.config, status.pa);
    };
    auto tcs = sim.client();
    const std::string sentAfter = sim.newest();
    const jog::PressOutcome moved = jog::press(*tcs, request, settings);
    ASSERT_EQ(moved.end, jog::PressEnd::Moved) << moved.message;
    EXPECT_EQ(offset.route, loop.sky ? Route::Sky : Route::Plate);

    // The frame after the next one was surely made after the offset.
    const std::string next = sim.frameAfter(sentAfter);
    ASSERT_FALSE(next.empty());
    Frame after;
    const Centroid landed = starIn(sim, next.substr(sim.dir().size() + 1), boresight, &after);
    const double miss =
        std::hypot(landed.position.x - boresight.x, landed.position.y - boresight.y) * loop.scale;
    EXPECT_LT(miss, 0.2) << "the star landed " << miss << "\" from the boresight";
    EXPECT_GT(landed.snr, 100);
  }
}
