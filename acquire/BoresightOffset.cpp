#include "BoresightOffset.h"

#include "AcquireErrors.h"
#include "WorldCoords.h"

namespace acquire {

namespace {

constexpr double kDegPerRad = 57.29577951308232;

void fillPixels(PixelPos star, PixelPos boresight, double scale, BoresightOffset* out) {
  out->pixels = {star.x - boresight.x, star.y - boresight.y};
  out->right = scale * out->pixels.x;
  out->up = scale * out->pixels.y;
}

} // namespace

jog::Step unrotateOffset(jog::AzEl offset, double pa) {
  const double a = std::fabs(pa) / kDegPerRad;
  const double c = std::cos(a), s = std::sin(a);
  if (pa < 0) return {c * offset.az - s * offset.el, -s * offset.az - c * offset.el};
  return {-c * offset.az + s * offset.el, -s * offset.az - c * offset.el};
}

jog::AzEl skyToHorizon(double east, double north, double parallactic) {
  const double q = parallactic / kDegPerRad;
  return {-east * std::cos(q) + north * std::sin(q), east * std::sin(q) + north * std::cos(q)};
}

int32_t plateOffset(PixelPos star, PixelPos boresight, const DetectorModel& detector,
                    BoresightOffset* out, std::string* message) {
  if (!(detector.scale > 0) || !std::isfinite(detector.scale) ||
      !std::isfinite(detector.rotation) || !std::isfinite(detector.parity)) {
    *message = "the frame has no world coordinates and no plate scale is configured";
    return kNoWorldCoords;
  }
  *out = BoresightOffset{};
  out->route = Route::Plate;
  fillPixels(star, boresight, detector.scale, out);
  const double t = detector.rotation / kDegPerRad;
  const double r = out->right * std::cos(t) - out->up * std::sin(t);
  const double u = out->right * std::sin(t) + out->up * std::cos(t);
  out->step = {detector.parity * r, -u};
  return 0;
}

int32_t skyOffset(const WorldCoords& wcs, PixelPos star, PixelPos boresight,
                  const SkyAngles& angles, BoresightOffset* out, std::string* message) {
  if (!std::isfinite(angles.pa) || !std::isfinite(angles.parallactic)) {
    *message = "no position or parallactic angle to turn the sky into the instrument's frame";
    return kNoWorldCoords;
  }
  BoresightOffset r;
  r.route = Route::Sky;
  if (!wcs.skyOffset(boresight, star, &r.east, &r.north)) {
    *message = "the frame's world coordinates do not place the star and the boresight";
    return kNoWorldCoords;
  }
  fillPixels(star, boresight, wcs.pixelScale(boresight), &r);
  r.step = unrotateOffset(skyToHorizon(r.east, r.north, angles.parallactic), angles.pa);
  *out = r;
  return 0;
}

int32_t boresightOffset(const WorldCoords* wcs, PixelPos star, PixelPos boresight,
                        const SkyAngles& angles, const DetectorModel& detector,
                        BoresightOffset* out, std::string* message) {
  if (wcs) return skyOffset(*wcs, star, boresight, angles, out, message);
  return plateOffset(star, boresight, detector, out, message);
}

} // namespace acquire
