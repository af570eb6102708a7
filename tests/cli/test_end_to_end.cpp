// skyjog against the simulated telescope: a stepped move changes the simulated azimuth and
// elevation by the step turned through the position angle the program read, and a return
// brings it back. The simulator's clock stands still, so only the move changes the pointing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Astro.h"
#include "SkyjogOnSim.h"

TEST_F(SkyjogOnTheSimulator, AStepOf36MovesThePointingByTheRotatedStep) {
  const SimTelescope::Pointing p0 = sim.telescope.pointing();
  // Where the simulator's sky puts the mount at this moment; what follows is worked out from it.
  ASSERT_NEAR(p0.elevation, 69.428072593, 1e-6);

  // The default configuration: elevation sign -1, offset -120, parity +1; the simulator's
  // offsets are arcseconds, so the largest step (10 by default) is raised for a 36" step.
  ASSERT_EQ(skyjog({"config", "set", "maxStep", "40"}).code, 0);
  const SkyjogResult r = run({"move", "right", "--step", "36", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  // -1 x 69.428072593 - 120, within [-360, 360] as it is.
  EXPECT_NEAR((*j)["position_angle"]->number, -189.428072593, 1e-4); // as the server wrote it

  // Right is (+36, 0) in the instrument's frame; at a negative position angle, with
  // |pa| = 189.428072593 degrees: az = cos|pa| x 36 = -35.51371, el = -sin|pa| x 36 = +5.89714
  // (arcseconds on the sky).
  const SimTelescope::Pointing p1 = sim.telescope.pointing();
  EXPECT_NEAR((p1.elevation - p0.elevation) * 3600, 5.89714, 0.01);
  EXPECT_NEAR(simastro::wrap180(p1.azimuth - p0.azimuth) * 3600 *
                  std::cos(p1.elevation * simastro::kPi / 180),
              -35.51371, 0.02);

  ASSERT_EQ(run({"return"}).code, 0);
  const SimTelescope::Pointing p2 = sim.telescope.pointing();
  EXPECT_NEAR(p2.elevation, p0.elevation, 1e-9);
  EXPECT_NEAR(simastro::wrap180(p2.azimuth - p0.azimuth), 0, 1e-9);
}

// A slew clears the simulator's offsets: the ledger follows the target, so that neither the
// total nor Return outlives it. Before, Return sent the old total back after the slew and moved
// the telescope away from the new target.
TEST_F(SkyjogOnTheSimulator, ASlewStartsANewOriginAndReturnSendsNothing) {
  // The simulator's clock stands still: its mount would never settle for a confirmation.
  ASSERT_EQ(skyjog({"config", "set", "confirmMoves", "off"}).code, 0);
  ASSERT_EQ(run({"move", "right", "--step", "5"}).code, 0);
  ASSERT_EQ(run({"move", "up", "--step", "5"}).code, 0);
  SkyjogResult r = run({"ledger", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ((*(*Json::parse(r.out))["ledger"])["moves"]->number, 2);

  for (const char* command : {"ra 05 00 00", "dc +10 00 00", "opslew"})
    ASSERT_EQ(run({"send", command}).code, 0) << command;
  const SimTelescope::Pointing slewed = sim.telescope.pointing();

  r = run({"status"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("new origin      a new target: J050000"), std::string::npos) << r.out;
  r = run({"return"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "already at the origin: nothing sent\n");
  const SimTelescope::Pointing after = sim.telescope.pointing();
  EXPECT_NEAR(after.elevation, slewed.elevation, 1e-9);
  EXPECT_NEAR(simastro::wrap180(after.azimuth - slewed.azimuth), 0, 1e-9);
}
