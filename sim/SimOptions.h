#pragma once
// The command line of zenta-sim.
#include <cstdint>
#include <string>

#include "SimDelegate.h"
#include "SimFrames.h"
#include "SimTelescope.h"

struct SimOptions {
  uint16_t port = 5801;
  std::string bind = "127.0.0.1";
  SimSite site = SimTelescope::defaultSite();
  bool verbose = false;
  SimFaults faults;
  SimFrameOptions frames; // frames.folder empty: no guider frames
  bool help = false;
  bool version = false;
};

// Parses argv (argv[0] is skipped). Options may be given as "--opt value" or "--opt=value".
// Returns false with a message in *error for anything it does not understand.
bool simParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);
// The usage text.
const char* simUsage();
