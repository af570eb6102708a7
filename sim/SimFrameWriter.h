#pragma once
// Puts the simulated guider frames into a folder the way a camera hands frames to other
// programs: each frame is written under a temporary name that begins with a dot and then
// renamed to zenta-sim-<UTC time>-<number>.fits, so that a reader never meets one half-written,
// and only the newest frames are kept (SimFrameOptions::keep; older ones of ours are removed,
// nothing else in the folder is touched). Frames are 16-bit FITS (BITPIX 16, BZERO 32768)
// written with cfitsio into memory, then into the file.
//
// Ownership: refers to the telescope (which outlives it) and owns its thread. Thread: start()
// and stop() on one thread; the frames are made on the writer's own thread, which ends when the
// telescope stops (SimTelescope::requestStop) and is joined by stop() or the destructor.
#include <cstdint>
#include <string>
#include <thread>

#include "SimFrames.h"
#include "SimTelescope.h"

class SimFrameWriter {
public:
  SimFrameWriter(SimTelescope& telescope, SimFrameOptions options);
  ~SimFrameWriter();
  SimFrameWriter(const SimFrameWriter&) = delete;
  SimFrameWriter& operator=(const SimFrameWriter&) = delete;

  // Makes the folder when it is missing (one level) and removes temporary files of ours that a
  // killed run left; false with *error when the folder cannot be used.
  bool open(std::string* error);
  // A frame at once, then one every SimFrameOptions::seconds until the telescope stops. A frame
  // that cannot be written is told on standard error (once for each new reason) and the next
  // one is tried on time.
  void start();
  void stop();

  // Makes and writes one frame of this moment; false with *error.
  bool writeOne(std::string* error);

  // A frame as the bytes of a FITS file; false with *error.
  static bool encode(const SimFrame& frame, std::string* bytes, std::string* error);

private:
  void run();
  bool writeFile(const std::string& bytes, double time, std::string* error);
  void prune();

  SimTelescope& telescope_;
  SimFrameOptions options_;
  SimFrameMaker maker_;
  uint64_t count_ = 0;
  std::thread thread_;
};
