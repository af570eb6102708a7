#pragma once
// The guider camera of the simulated telescope (zenta-sim --frames): 16-bit frames of the sky
// around the pointing, with a world-coordinate header that agrees with the pointing, the
// offsets applied and the instrument's orientation, and the boresight at a known pixel. A click
// on a star and the offset that follows move the star onto the boresight in the next frame, as
// at the telescope, so the acquisition can be tested and shown without a camera.
//
// The sky: a synthetic field fixed on the sky around the target, the same for the same target
// (its generator is seeded from the target's catalogue coordinates), each star a Gaussian of the
// seeing's width integrated over the pixels, on a sky background with its photon noise and a
// read noise. With --frame-star one more star is placed at a given offset from the boresight
// (arcseconds right and up on the detector) when the field is made, and stays on the sky there.
//
// The instrument: the detector is fixed in the instrument and the instrument sits on the sky as
// the client's moves assume. A star that needs the instrument-frame move (x, y) to reach the
// boresight is the one whose azimuth/elevation offset from the pointing is what YrotateOffset
// makes of (x, y) with the position angle pa = elsign * elevation + offset; it appears on the
// instrument's display at (r', u') = (parity * x, -y) and on the detector at (r', u') turned back
// by the detector's rotation. The world coordinates follow from the same chain and the
// parallactic angle (up, toward the zenith, lies at position angle q on the sky): the frames
// agree with the client's Manual configuration (elsign -1, offset -120, parity +1) by default.
// The simulator computes all this with its own code, as it does its sky.
//
// Thread: a SimFrameMaker is used by one thread (the writer's).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SimTelescope.h"

struct SimFrameOptions {
  std::string folder;   // empty: no frames
  double seconds = 2.0; // between frames
  int width = 1024;
  int height = 1024;
  double scale = 0.25;  // arcseconds per pixel
  double parity = 1.0;  // the instrument's, as the client's configuration has it
  double elsign = -1.0; // the position-angle model: pa = elsign * elevation + offset
  double paOffset = -120.0;
  double rotation = 0.0;   // the detector's axes, degrees counter-clockwise from the instrument's
  double boresightX = NAN; // FITS pixel coordinates (the first pixel's centre is 1, 1);
  double boresightY = NAN; // NaN: the frame's centre
  double seeing = 1.0;     // full width at half maximum, arcseconds
  bool placeStar = false;
  double starRight = 0; // arcseconds right of the boresight on the detector
  double starUp = 0;    // arcseconds above it
  int keep = 5;         // frames kept in the folder
  bool worldCoords = true;
};

// One header card of a frame.
struct SimCard {
  std::string key;
  bool isText = false;
  double number = 0;
  std::string text;
  std::string comment;
};

struct SimFrame {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> pixels; // row-major, the first (bottom) row first
  std::vector<SimCard> cards;
  double time = 0; // Unix seconds of the moment shown
};

class SimFrameMaker {
public:
  // The sky's fixed numbers.
  static constexpr double kSky = 1000.0;       // background, ADU per pixel
  static constexpr double kReadNoise = 5.0;    // ADU
  static constexpr double kGain = 1.0;         // electrons per ADU
  static constexpr double kPlacedFlux = 3.0e5; // ADU: about signal-to-noise 300 at 1" seeing
  static constexpr double kFieldClear = 12.0;  // arcseconds kept free of field stars around
                                               // the target and the placed star

  SimFrameMaker(SimFrameOptions options, SimSite site);

  // The frame of this moment; noiseSeed picks the noise.
  SimFrame render(const SimTelescope::Snapshot& s, uint64_t noiseSeed);

  // The boresight in 0-based pixel coordinates.
  double boresightX() const { return bx_; }
  double boresightY() const { return by_; }

  // The instrument's position angle at an elevation, wrapped as the client wraps it.
  double positionAngle(double elevation) const;

private:
  struct Star {
    double ra; // degrees, of date
    double dec;
    double flux; // ADU
  };
  struct Place {
    double x;
    double y;
  };
  void makeField(const SimTelescope::Snapshot& s);
  // Where a star's position of date falls on the detector now (0-based pixels).
  Place detectorPlace(const SimTelescope::Snapshot& s, double ra, double dec) const;
  // The sky position of a detector offset (arcseconds right and up of the boresight) now.
  void skyOfDetector(const SimTelescope::Snapshot& s, double right, double up, double* ra,
                     double* dec) const;
  void drawStar(std::vector<double>& image, Place p, double flux) const;
  std::vector<SimCard> header(const SimTelescope::Snapshot& s) const;

  SimFrameOptions o_;
  SimSite site_;
  double bx_ = 0;
  double by_ = 0;
  std::string fieldOf_; // the target whose field this is
  std::vector<Star> stars_;
  bool placed_ = false;
  double placedRa_ = 0;
  double placedDec_ = 0;
};
