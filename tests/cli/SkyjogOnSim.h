#pragma once
// skyjog against the simulator's server in this process, on a clock that stands still, so that
// every pointing the tests read back is the one they worked out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimFixture.h"
#include "Skyjog.h"

class SkyjogOnTheSimulator : public testing::Test {
protected:
  // skyjog run to its end against the simulator, the arguments then its host and port.
  SkyjogResult run(const std::vector<std::string>& args) { return skyjogOn(sim.port(), args); }

  simtest::ManualClock clock{1.7e9};
  simtest::SimServer sim{SimTelescope::defaultSite(), {}, clock.fn()};
};
