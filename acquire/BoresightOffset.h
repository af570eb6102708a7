#pragma once
// The offset from a star on the guider frame to the boresight (the slit or fibre), as the move
// that brings the star onto it: in the instrument's frame (jog::Step, x across and y along the
// instrument, what jog::planOffset takes and turns by the position angle into "aeg"), and in
// the observer's terms, how far right and up of the boresight the star sits on the detector.
//
// Conventions
//   Detector: pixel x to the right, y up, as viewers show a FITS frame (its first row at the
//     bottom); the star lies d = star - boresight pixels from the boresight.
//   Instrument: a step (x, y) is what the jog buttons make: "Right" x = +size * parity, "Up"
//     y = -size. A press moves the telescope toward that side of the instrument's display, so a
//     star seen right of the boresight needs a move Right to reach it. Between the display
//     (r', u': right and up) and the instrument's frame:
//         x = parity * r',   y = -u'.
//   Telescope: "aeg az el" moves the pointing el arcseconds toward the zenith and az arcseconds
//     along the horizon toward larger azimuth (north through east): to the right of up for an
//     observer facing the sky. YrotateOffset turns a step into it (c = cos|pa|, s = sin|pa|):
//         pa >= 0:  az = -c x - s y,   el =  s x - c y     (a rotation)
//         pa <  0:  az =  c x - s y,   el = -s x - c y     (a reflection)
//     and unrotateOffset undoes it:
//         pa >= 0:  x = -c az + s el,  y = -s az - c el
//         pa <  0:  x =  c az - s el,  y = -s az - c el
//   Sky: east and north in the plane tangent at the boresight. The parallactic angle q is the
//     position angle (north through east) of the direction to the zenith, so up (+el) lies at q
//     and +az at q - 90:
//         az = -E cos q + N sin q,   el = E sin q + N cos q    (its own inverse, with E, N and
//                                                             az, el swapped)
//
// The plate route, for a frame without world coordinates: the detector is fixed in the
// instrument, its axes turned `rotation` degrees counter-clockwise (as displayed) from the
// instrument's display axes:
//     (r, u)   = scale * d                                    the observer's terms
//     (r', u') = (r cos t - u sin t,  r sin t + u cos t)      t = rotation
//     step     = (parity * r', -u')
//
// The sky route, for a frame with world coordinates: the header says where the star is on the
// sky, the telescope's angles how the sky lies on the instrument at the moment of the move:
//     (E, N)   = the star's offset from the boresight on the sky (wcslib, WorldCoords)
//     (az, el) = the offset that points the telescope at the star (q = the parallactic angle)
//     step     = unrotateOffset(az, el, pa)
//     (r, u)   = scale * d, with the frame's own scale at the boresight
// so that jog::planOffset(step) sends exactly "aeg az el": the telescope moves by the star's own
// offset, whatever way the detector is turned or mirrored (the image carries its parity).
//
// The sky compass of the jog window (north = (para - |pa|) * parity, east = north + 90 k) draws
// this same relation for negative position angles, the manual configuration's: a star due north
// of the boresight needs the move toward the compass's north on the instrument's display, one
// due east the move toward its east. For positive position angles YrotateOffset is a rotation,
// and there the moves find north at (|pa| - para) * parity: the compass has the right handedness
// but is turned by twice (para - |pa|) from it. The moves decide where the telescope goes, so
// this route follows YrotateOffset; the compass is left as it is.
//
// Plain functions and value types; any thread.
#include <cmath>
#include <cstdint>
#include <string>

#include "FitsImage.h"
#include "Geometry.h"

namespace acquire {

class WorldCoords;

// How the detector sits in the instrument, for frames without world coordinates.
struct DetectorModel {
  double scale = NAN;  // arcseconds per pixel
  double rotation = 0; // degrees, counter-clockwise as displayed (above)
  double parity = 1;   // the configuration's parity: +1, or -1 for a mirrored instrument
};

// The telescope's angles at the moment of the move (degrees): the position angle as the jog
// core works it out (jog::positionAngle) and the parallactic angle the server reports.
struct SkyAngles {
  double pa = NAN;
  double parallactic = NAN;
};

enum class Route { Sky, Plate };

struct BoresightOffset {
  Route route = Route::Plate;
  PixelPos pixels;                // star - boresight, in pixels
  double right = NAN;             // arcseconds right of the boresight on the detector
  double up = NAN;                // arcseconds above it
  double east = NAN, north = NAN; // arcseconds on the sky (the sky route only)
  jog::Step step;                 // the move that brings the star onto the boresight
};

// The inverse of YrotateOffset (jog::rotate): the instrument-frame step that gives the offset.
jog::Step unrotateOffset(jog::AzEl offset, double pa);
// An offset on the sky (east, north) as the telescope's azimuth/elevation offset that covers it.
jog::AzEl skyToHorizon(double east, double north, double parallactic);

// The plate route. 0, or kNoWorldCoords when the model has no usable plate scale.
int32_t plateOffset(PixelPos star, PixelPos boresight, const DetectorModel& detector,
                    BoresightOffset* out, std::string* message);
// The sky route. 0, or kNoWorldCoords when the world coordinates place neither point or the
// angles are not numbers.
int32_t skyOffset(const WorldCoords& wcs, PixelPos star, PixelPos boresight,
                  const SkyAngles& angles, BoresightOffset* out, std::string* message);
// The sky route when the frame has world coordinates (wcs not null), else the plate route.
int32_t boresightOffset(const WorldCoords* wcs, PixelPos star, PixelPos boresight,
                        const SkyAngles& angles, const DetectorModel& detector,
                        BoresightOffset* out, std::string* message);

// Where a move of the instrument-frame step takes the telescope on the instrument's display, in
// the observer's words: right = parity * x, up = -y (arcseconds; a move Right, Up).
struct DisplayOffset {
  double right = 0;
  double up = 0;
};
DisplayOffset displayOffset(jog::Step step, double parity);
// "3.20″ right, 1.10″ up", "0.05″ left, 2.00″ down".
std::string observerWords(double right, double up);
// One side of it: "3.20″ right" for a positive value, "3.20″ left" for a negative one.
std::string sideWords(double value, const char* plus, const char* minus);

// The directions on the frame (unit vectors in pixels, FitsImage.h's axes) of north and east on
// the sky, and of the instrument's display's up and right (where the jog's Up and Right take the
// telescope, so where a star must lie to need that move), at the boresight. NaN where not known:
// the sky route knows north and east from the frame alone and needs the angles for up and right;
// the plate route the other way round. `parity` is the configuration's (the jog's Right is the
// step x = parity).
struct FrameAxes {
  PixelPos north{NAN, NAN};
  PixelPos east{NAN, NAN};
  PixelPos up{NAN, NAN};
  PixelPos right{NAN, NAN};
};
FrameAxes frameAxes(const WorldCoords* wcs, PixelPos boresight, const SkyAngles& angles,
                    const DetectorModel& detector, double parity);

} // namespace acquire
