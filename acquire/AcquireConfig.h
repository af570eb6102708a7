#pragma once
// The acquisition settings of a configuration: where the guider camera leaves its frames, where
// the boresight is on them, and how the detector sits in the instrument for frames without
// world coordinates. The manual configuration keeps them in the preference store (the settings
// of jog/Settings.h, one each); an instrument of the list carries them as entries of its element,
// checked as those settings are. The window's acquisition view and skyjog read them the same way.
//
// Plain functions and a value type; any thread.
#include <cmath>
#include <optional>
#include <string>

#include "BoresightOffset.h"
#include "FitsImage.h"
#include "Settings.h"
#include "plist.h"

namespace acquire {

// zenta-sim's frames, as it writes them by default: 0.25"/px, the detector's axes along the
// instrument's, the boresight at the centre of a 1024 x 1024 frame (FITS 512.5, 512.5).
inline constexpr double kDefaultPlateScale = jog::kDefaultPlateScale;

struct AcquireConfig {
  // The camera's folder (the newest frame in it is shown) or one file it rewrites; empty: none.
  std::string frames;
  // The boresight in FITS pixel coordinates (the first pixel's centre is 1, 1); NaN: the
  // frame's own (BSIGHTX, BSIGHTY), else its centre.
  double boresightX = NAN;
  double boresightY = NAN;
  // Arcseconds per pixel and the detector's rotation (degrees counter-clockwise as displayed),
  // for frames without world coordinates.
  double plateScale = kDefaultPlateScale;
  double rotation = 0;
  // The parity of the detector as the frames show it: -1 when a star right of the boresight on
  // the frame needs a move Left to reach it; NaN: the configuration's parity.
  double parity = NAN;
  // The level at which the detector saturates, in the frame's unit; NaN: the frame's (its
  // SATURATE, else its data type's largest value).
  double saturation = NAN;

  bool operator==(const AcquireConfig&) const = default;
};

// The manual configuration's settings from the store (of the run's set-up, sharedSetup).
AcquireConfig loadManualAcquire();
// Stores them as the manual configuration's; whether every one was stored (*why says what was
// not).
bool storeManualAcquire(const AcquireConfig& config, std::string* why = nullptr);
// An instrument element's: "frames" (text), "boresightX", "boresightY", "plateScale" (above 0),
// "detectorRotation", "detectorParity" (+1 or -1) and "saturation" (above 0), numbers; a missing
// entry keeps the default, and so does one that the setting refuses, which the user is told.
// item: the element's number in the list (from 1), which names it when it has no name.
AcquireConfig readAcquireSettings(const PlistValue& element, int item);
// The settings of a configuration: the manual one's (index 0, or an index that names no
// element) or the instrument's.
AcquireConfig loadAcquireConfig(const std::optional<PlistValue>& instruments, int index);

// The boresight on a frame (0-based pixel coordinates, FitsImage.h): the configured one, else the
// frame's own, else the frame's centre.
PixelPos boresightOn(const AcquireConfig& config, const Image& image);
// The plate route's model: the configured scale, rotation and parity (the configuration's parity
// when the detector's is not set).
DetectorModel detectorModel(const AcquireConfig& config, double configurationParity);

} // namespace acquire
