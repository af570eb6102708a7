/*
 * Turns a star's distance from the boresight in pixels into the telescope move that covers it.
 * boresightOffset takes the sky route when the frame has world coordinates (pixels to east and
 * north, to azimuth and elevation, to the instrument's step) and otherwise the plate route, which
 * scales, rotates and mirrors the pixels directly. frameAxes runs the same routes on one-pixel
 * offsets and inverts the result, so its directions agree with the moves. The functions share no
 * state; a failed route comes back as a code with a message.
 */
#include "BoresightOffset.h"

#include <array>

#include "AcquireErrors.h"
#include "Move.h"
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

// The angle enters as |pa| and its sign picks the formula, with 0 on the rotation side. At pa = 90
// an offset of az 1, el 0 gives the step (0, -1).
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
  // Written as !(scale > 0) so that NaN, the model's default scale, is refused too; *out is not
  // touched then.
  if (!(detector.scale > 0) || !std::isfinite(detector.scale) ||
      !std::isfinite(detector.rotation) || !std::isfinite(detector.parity)) {
    *message = "the frame has no world coordinates and no plate scale is configured";
    return kNoWorldCoords;
  }
  *out = BoresightOffset{};
  out->route = Route::Plate;
  fillPixels(star, boresight, detector.scale, out);
  const double t = detector.rotation / kDegPerRad;
  // With scale 0.25, rotation 90 and a star 8 pixels right and 4 up, right is 2 and up is 1, so r
  // is -1, u is 2, and the step for parity 1 is (-1, -2).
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
  // A failure of the sky route is returned as it is; the plate route does not step in for it.
  if (wcs) return skyOffset(*wcs, star, boresight, angles, out, message);
  return plateOffset(star, boresight, detector, out, message);
}

DisplayOffset displayOffset(jog::Step step, double parity) {
  return {parity * step.x, -step.y};
}

std::string sideWords(double value, const char* plus, const char* minus) {
  return jog::fixed(std::fabs(value), 2) + "\u2033 " + (value < 0 ? minus : plus);
}

std::string observerWords(double right, double up) {
  return sideWords(right, "right", "left") + ", " + sideWords(up, "up", "down");
}

namespace {

using Matrix = std::array<std::array<double, 2>, 2>; // m[row][column]

// The unit vector d with m d along t; NaN when m is singular or not known.
PixelPos along(const Matrix& m, double tx, double ty) {
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  // For a plate scale of 0.25 arcseconds per pixel det is 0.0625 in size, far above the limit,
  // which is there for maps that collapse to a line; the finite test catches the NaN columns of
  // mapOf.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return {NAN, NAN};
  const double x = (m[1][1] * tx - m[0][1] * ty) / det;
  const double y = (-m[1][0] * tx + m[0][0] * ty) / det;
  const double n = std::hypot(x, y);
  return {x / n, y / n};
}

// The linear map from a pixel offset at the boresight to what f makes of it (f gives false when
// it cannot), column by column: one pixel along x, one along y.
template <typename F> Matrix mapOf(PixelPos boresight, F&& f) {
  // No offset maps to zero, so the value one pixel away from the boresight is the column itself.
  Matrix m{};
  const PixelPos units[2] = {{boresight.x + 1, boresight.y}, {boresight.x, boresight.y + 1}};
  for (int c = 0; c < 2; ++c) {
    double a = NAN, b = NAN;
    if (!f(units[c], &a, &b)) a = b = NAN;
    m[0][c] = a;
    m[1][c] = b;
  }
  return m;
}

} // namespace

FrameAxes frameAxes(const WorldCoords* wcs, PixelPos boresight, const SkyAngles& angles,
                    const DetectorModel& detector, double parity) {
  const auto step = [&](PixelPos p, double* x, double* y) {
    BoresightOffset o;
    std::string unused;
    if (boresightOffset(wcs, p, boresight, angles, detector, &o, &unused) != 0) return false;
    *x = o.step.x;
    *y = o.step.y;
    return true;
  };
  const auto sky = [&](PixelPos p, double* east, double* north) {
    if (wcs) return wcs->skyOffset(boresight, p, east, north);
    double x = 0, y = 0;
    // The plate route gives a step without the angles, so they are tested here before the turn to
    // the sky uses them.
    if (!step(p, &x, &y) || !std::isfinite(angles.pa) || !std::isfinite(angles.parallactic))
      return false;
    // The offset that points the telescope at the place is its sky offset turned to the horizon,
    // and that turn is its own inverse.
    const jog::AzEl h = jog::rotate({x, y}, angles.pa);
    // Called in reverse: azimuth and elevation go in as east and north, so en.az holds east and
    // en.el north.
    const jog::AzEl en = skyToHorizon(h.az, h.el, angles.parallactic);
    *east = en.az;
    *north = en.el;
    return true;
  };
  const Matrix toStep = mapOf(boresight, step);
  const Matrix toSky = mapOf(boresight, sky);
  FrameAxes a;
  a.right = along(toStep, parity, 0);
  a.up = along(toStep, 0, -1);
  a.east = along(toSky, 1, 0);
  a.north = along(toSky, 0, 1);
  return a;
}

} // namespace acquire
