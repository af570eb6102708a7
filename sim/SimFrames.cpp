/*
 * Paints the guider frames: a field of stars fixed on the sky, seen through the pointing of each
 * snapshot. render() has makeField() build the stars when the target's key changes, maps each
 * through detectorPlace(), adds its light with drawStar(), then applies the noise and attaches
 * header(). skyOfDetector() is the same chain run backwards, so a change to a rotation or sign in
 * one must be matched in the other and in the CD matrix of header(). The field is kept between
 * calls in stars_, placedRa_ and placedDec_, and header() reads the placed star from there, so it
 * has to run after makeField().
 */
#include "SimFrames.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "Astro.h"
#include "cnumbers.h"

using namespace simastro;

namespace {

// Degrees per radian times 3600, about 206265.
constexpr double kArcsecPerRad = kDegPerRad * 3600.0;
// For a Gaussian this ratio is 2 * sqrt(2 * ln 2).
constexpr double kFwhmPerSigma = 2.3548200450309493;
// The field: one star per so many square arcseconds, fluxes from a power law between these
// (the brightest saturate), over a square 1.5 frame diagonals wide around the target.
constexpr double kFieldArea = 2000.0;
constexpr double kFaintest = 2000.0;
constexpr double kBrightest = 5.0e6;
constexpr double kFluxSlope = 0.6; // N(> F) grows as F^-0.6
constexpr size_t kMostStars = 5000;

double rad(double deg) {
  return deg / kDegPerRad;
}

// The gnomonic projection about (lon0, lat0), degrees: the offset of (lon, lat) toward larger
// longitude and larger latitude, in arcseconds. The same for the sky (right ascension and
// declination: east and north) and the horizon (azimuth and elevation).
void toTangent(double lon0, double lat0, double lon, double lat, double* along, double* up) {
  const double dl = rad(lon - lon0), b0 = rad(lat0), b = rad(lat);
  // The cosine of the angular distance from the centre. The projection holds only while it is
  // positive, that is, less than 90 degrees away.
  const double d = std::sin(b) * std::sin(b0) + std::cos(b) * std::cos(b0) * std::cos(dl);
  *along = std::cos(b) * std::sin(dl) / d * kArcsecPerRad;
  *up =
      (std::sin(b) * std::cos(b0) - std::cos(b) * std::sin(b0) * std::cos(dl)) / d * kArcsecPerRad;
}

void fromTangent(double lon0, double lat0, double along, double up, double* lon, double* lat) {
  const double xi = along / kArcsecPerRad, eta = up / kArcsecPerRad;
  const double rho = std::hypot(xi, eta);
  // At the centre itself the formulas below would divide zero by zero.
  if (rho == 0) {
    *lon = lon0;
    *lat = lat0;
    return;
  }
  // The inverse of toTangent(). The longitude comes out as lon0 plus a difference and is not
  // wrapped, so it can leave 0 to 360; callers wrap where it matters.
  const double c = std::atan(rho), b0 = rad(lat0);
  *lat =
      std::asin(std::cos(c) * std::sin(b0) + eta * std::sin(c) * std::cos(b0) / rho) * kDegPerRad;
  *lon = lon0 + std::atan2(xi * std::sin(c),
                           rho * std::cos(b0) * std::cos(c) - eta * std::sin(b0) * std::sin(c)) *
                    kDegPerRad;
}

// The instrument's mounting as the client's moves have it: an instrument-frame step (x, y)
// points the telescope by (az, el). For pa >= 0 the instrument's axes are the horizon's turned
// by 180 - |pa|; for pa < 0 they are mirrored about the line at -|pa| / 2 (a reflection is its
// own inverse).
void instrumentToHorizon(double x, double y, double pa, double* az, double* el) {
  if (pa >= 0) {
    // At pa = 180 the angle is 0 and (x, y) passes through unchanged as (az, el).
    const double b = rad(180.0 - std::fabs(pa));
    *az = std::cos(b) * x - std::sin(b) * y;
    *el = std::sin(b) * x + std::cos(b) * y;
  } else {
    // At pa = -90 this gives az = -y and el = -x; doing it twice brings (x, y) back.
    const double g = rad(-std::fabs(pa));
    *az = std::cos(g) * x + std::sin(g) * y;
    *el = std::sin(g) * x - std::cos(g) * y;
  }
}

void horizonToInstrument(double az, double el, double pa, double* x, double* y) {
  if (pa >= 0) {
    // The transpose of the matrix above, which for a rotation is its inverse.
    const double b = rad(180.0 - std::fabs(pa));
    *x = std::cos(b) * az + std::sin(b) * el;
    *y = -std::sin(b) * az + std::cos(b) * el;
  } else {
    instrumentToHorizon(az, el, pa, x, y);
  }
}

// An azimuth/elevation offset on the sky as east and north: up lies at position angle q
// (north through east), the direction of larger azimuth at q - 90.
void horizonToSky(double az, double el, double q, double* east, double* north) {
  // With q = 0, on the meridian south of the zenith, up is north and larger azimuth is west, so
  // east = -az and north = el.
  const double up = rad(q), right = rad(q - 90.0);
  *east = az * std::sin(right) + el * std::sin(up);
  *north = az * std::cos(right) + el * std::cos(up);
}

// A pixel's share of a Gaussian of sigma centred at c (pixel i spans i - 0.5 to i + 0.5).
double pixelShare(int i, double c, double sigma) {
  // The shares along an axis add up to 1, so a star's flux is spread over the pixels without loss,
  // even when it is narrower than a pixel.
  const double k = 1.0 / (std::sqrt(2.0) * sigma);
  return 0.5 * (std::erf((i + 0.5 - c) * k) - std::erf((i - 0.5 - c) * k));
}

std::string isoTime(double t) {
  const time_t whole = static_cast<time_t>(std::floor(t));
  tm ut{};
  gmtime_r(&whole, &ut);
  const int ms = std::min(999, static_cast<int>((t - std::floor(t)) * 1000.0));
  char buf[40];
  YsnprintfC(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", ut.tm_year + 1900,
             ut.tm_mon + 1, ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec, ms);
  return buf;
}

// What a field is made for: a new target (after a slew) gets a field of its own.
std::string fieldKey(const SimTelescope::Target& t) {
  // The name is part of the key but not of the seed. A renamed target at the same coordinates gets
  // the same field stars again, but its placed star is put down anew from the pointing of that
  // moment.
  return t.name + YformatC(" %.9f %.9f %.3f", t.raHours, t.decDegrees, t.equinox);
}

SimCard number(const char* key, double value, const char* comment) {
  return {key, false, value, {}, comment};
}

SimCard text(const char* key, std::string value, const char* comment) {
  return {key, true, 0, std::move(value), comment};
}

} // namespace

SimFrameMaker::SimFrameMaker(SimFrameOptions options, SimSite site)
    : o_(std::move(options)), site_(site) {
  // FITS counts pixels from 1 and the code here from 0. The default for a width of 1024 is 511.5,
  // halfway between the two middle pixels.
  bx_ = std::isfinite(o_.boresightX) ? o_.boresightX - 1.0 : (o_.width - 1) / 2.0;
  by_ = std::isfinite(o_.boresightY) ? o_.boresightY - 1.0 : (o_.height - 1) / 2.0;
}

double SimFrameMaker::positionAngle(double elevation) const {
  // The sign of the result matters, since it chooses between turning and mirroring in
  // instrumentToHorizon(). Zero is therefore never returned: it becomes 360, while whole turns
  // beyond the range keep their side, 720 giving 360 and -720 giving -360. With the default model
  // an elevation of 60 gives -180.
  double pa = o_.elsign * elevation + o_.paOffset;
  if (pa > 360.0 || pa < -360.0) {
    const double kept = pa > 0 ? 360.0 : -360.0;
    pa = std::fmod(pa, 360.0);
    if (pa == 0.0) pa = kept;
  }
  return pa == 0.0 ? 360.0 : pa;
}

void SimFrameMaker::skyOfDetector(const SimTelescope::Snapshot& s, double right, double up,
                                  double* ra, double* dec) const {
  // Turns detector axes into display axes: with a rotation of 90, one arcsecond to the right on
  // the detector is one arcsecond up on the display.
  const double t = rad(o_.rotation);
  const double r = right * std::cos(t) - up * std::sin(t);
  const double u = right * std::sin(t) + up * std::cos(t);
  double az = 0, el = 0, starAz = 0, starEl = 0, ha = 0;
  // Undoes the display's (parity * x, -y). Parity is +1 or -1, so multiplying by it again is its
  // own inverse.
  instrumentToHorizon(o_.parity * r, -u, positionAngle(s.pointing.elevation), &az, &el);
  fromTangent(s.pointing.azimuth, s.pointing.elevation, az, el, &starAz, &starEl);
  horizontalToEquatorial(starAz, starEl, site_.latitude, &ha, dec);
  *ra = wrap360(s.lstDegrees - ha);
}

SimFrameMaker::Place SimFrameMaker::detectorPlace(const SimTelescope::Snapshot& s, double ra,
                                                  double dec) const {
  double az = 0, el = 0, dAz = 0, dEl = 0, x = 0, y = 0;
  equatorialToHorizontal(wrap180(s.lstDegrees - ra), dec, site_.latitude, &az, &el);
  toTangent(s.pointing.azimuth, s.pointing.elevation, az, el, &dAz, &dEl);
  horizonToInstrument(dAz, dEl, positionAngle(s.pointing.elevation), &x, &y);
  const double r = o_.parity * x, u = -y;
  // Turns back by the rotation, the opposite of skyOfDetector(), then goes from arcseconds to
  // pixels. Larger y is up.
  const double t = rad(o_.rotation);
  return {bx_ + (r * std::cos(t) + u * std::sin(t)) / o_.scale,
          by_ + (-r * std::sin(t) + u * std::cos(t)) / o_.scale};
}

void SimFrameMaker::makeField(const SimTelescope::Snapshot& s) {
  const SimTelescope::Target& target = s.target;
  double ra0 = 0, dec0 = 0;
  precess(target.raHours * 15.0, target.decDegrees, target.equinox, julianEpoch(julianDate(s.time)),
          &ra0, &dec0);
  // The same target gives the same field, run after run.
  const uint64_t seed = static_cast<uint64_t>(std::llround(target.raHours * 360000.0)) * 1000003u ^
                        static_cast<uint64_t>(std::llround(target.decDegrees * 36000.0 + 3.3e6)) ^
                        static_cast<uint64_t>(std::llround(target.equinox * 1000.0)) << 40;
  // The seed comes from the target's coordinates and equinox, each rounded to an integer. The
  // 3.3e6 keeps the declination's part positive: at -90 degrees it is -3240000 + 3300000 = 60000.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  placed_ = o_.placeStar;
  // So far away that the distance test below never fires when there is no placed star.
  double placedAlong = 1e9, placedUp = 1e9;
  if (placed_) {
    // Done before the loop, which needs the placed star's offset from the target to keep its
    // surroundings clear.
    skyOfDetector(s, o_.starRight, o_.starUp, &placedRa_, &placedDec_);
    toTangent(ra0, dec0, placedRa_, placedDec_, &placedAlong, &placedUp);
  }
  // Half the side of the field's square. For 1024 x 1024 at 0.25 arcseconds it is about 271.5, so
  // the area is 294912 square arcseconds and the count 147.
  const double half = 0.75 * std::hypot(o_.width, o_.height) * o_.scale;
  const size_t count =
      std::min(kMostStars, static_cast<size_t>(std::llround(4.0 * half * half / kFieldArea)));
  stars_.clear();
  for (size_t k = 0; k < count; ++k) {
    const double along = (2.0 * unit(rng) - 1.0) * half, up = (2.0 * unit(rng) - 1.0) * half;
    // unit() stays below 1, so the base is never 0. A base of 1 gives the faintest flux, 2000, and
    // a base of 0.5 about 6350; less than one draw in a hundred reaches the cap.
    const double flux =
        std::min(kBrightest, kFaintest * std::pow(1.0 - unit(rng), -1.0 / kFluxSlope));
    // The test comes after all three draws, so a star left out does not shift the random numbers
    // of those that follow. Placing a star thus only removes field stars near it and leaves the
    // others as they were.
    if (std::hypot(along, up) < kFieldClear ||
        std::hypot(along - placedAlong, up - placedUp) < kFieldClear)
      continue;
    Star star{0, 0, flux};
    fromTangent(ra0, dec0, along, up, &star.ra, &star.dec);
    stars_.push_back(star);
  }
  if (placed_) stars_.push_back({placedRa_, placedDec_, kPlacedFlux});
  fieldOf_ = fieldKey(target);
}

void SimFrameMaker::drawStar(std::vector<double>& image, Place p, double flux) const {
  const double sigma = o_.seeing / kFwhmPerSigma / o_.scale;
  // Six sigma on each side, but at least 3 pixels. With 1 arcsecond seeing at 0.25 per pixel,
  // sigma is about 1.7 pixels and the reach about 10.2.
  const double reach = std::max(3.0, 6.0 * sigma);
  const int i0 = std::max(0, static_cast<int>(std::floor(p.x - reach)));
  const int i1 = std::min(o_.width - 1, static_cast<int>(std::ceil(p.x + reach)));
  const int j0 = std::max(0, static_cast<int>(std::floor(p.y - reach)));
  const int j1 = std::min(o_.height - 1, static_cast<int>(std::ceil(p.y + reach)));
  if (i0 > i1 || j0 > j1) return;
  // The Gaussian is a product of an x part and a y part, so the x shares are worked out once and
  // reused for every row.
  std::vector<double> across(static_cast<size_t>(i1 - i0 + 1));
  for (int i = i0; i <= i1; ++i)
    across[static_cast<size_t>(i - i0)] = pixelShare(i, p.x, sigma);
  for (int j = j0; j <= j1; ++j) {
    const double row = flux * pixelShare(j, p.y, sigma);
    double* line = image.data() + static_cast<size_t>(j) * o_.width;
    for (int i = i0; i <= i1; ++i)
      line[i] += row * across[static_cast<size_t>(i - i0)];
  }
}

std::vector<SimCard> SimFrameMaker::header(const SimTelescope::Snapshot& s) const {
  const SimTelescope::Pointing& p = s.pointing;
  const double pa = positionAngle(p.elevation);
  std::vector<SimCard> cards{
      text("DATE-OBS", isoTime(s.time), "UTC of the frame"),
      number("EXPTIME", o_.seconds, "seconds"),
      text("TELESCOP", "zenta-sim", "the simulated telescope"),
      text("OBJECT", s.target.name, "the target"),
      number("SATURATE", 65535, "ADU: the detector's full well"),
      number("GAIN", kGain, "electrons per ADU"),
      number("BSIGHTX", bx_ + 1.0, "boresight, FITS pixel x"),
      number("BSIGHTY", by_ + 1.0, "boresight, FITS pixel y"),
      number("PIXSCALE", o_.scale, "arcseconds per pixel"),
      number("DETROT", o_.rotation, "detector rotation in the instrument, degrees"),
      number("PARITY", o_.parity, "instrument parity"),
      number("AZIMUTH", p.azimuth, "degrees, offsets included"),
      number("ELEVATIO", p.elevation, "degrees, offsets included"),
      number("PARANGLE", p.parallactic, "parallactic angle, degrees"),
      number("POSANGLE", pa, "position angle: elsign * elevation + offset"),
  };
  if (placed_) {
    cards.push_back(number("STARRA", placedRa_, "the placed star, degrees of date"));
    cards.push_back(number("STARDEC", placedDec_, "the placed star, degrees of date"));
  }
  if (!o_.worldCoords) return cards;
  // One pixel along each axis of the detector, carried through to the sky.
  double cd[2][2];
  const double t = rad(o_.rotation);
  for (int axis = 0; axis < 2; ++axis) {
    // Column 0 of the matrix is a step to the right, column 1 a step up. With pa = -180, q = 0, no
    // rotation, parity +1 and 0.25 arcseconds per pixel, a step right goes 0.25 east and a step up
    // 0.25 south, so CD1_1 is 0.25 / 3600 and CD2_2 is its negative.
    const double r0 = axis == 0 ? o_.scale : 0.0, u0 = axis == 0 ? 0.0 : o_.scale;
    const double r = r0 * std::cos(t) - u0 * std::sin(t), u = r0 * std::sin(t) + u0 * std::cos(t);
    double az = 0, el = 0, east = 0, north = 0;
    instrumentToHorizon(o_.parity * r, -u, pa, &az, &el);
    horizonToSky(az, el, p.parallactic, &east, &north);
    cd[0][axis] = east / 3600.0;
    cd[1][axis] = north / 3600.0;
  }
  // Right ascension is sidereal time minus hour angle, the relation skyOfDetector() uses too.
  const double ra = wrap360(s.lstDegrees - p.hourAngle);
  const std::vector<SimCard> wcs{
      text("CTYPE1", "RA---TAN", ""),
      text("CTYPE2", "DEC--TAN", ""),
      text("CUNIT1", "deg", ""),
      text("CUNIT2", "deg", ""),
      number("CRPIX1", bx_ + 1.0, "the boresight"),
      number("CRPIX2", by_ + 1.0, "the boresight"),
      number("CRVAL1", ra, "the pointing, offsets included"),
      number("CRVAL2", p.declination, "the pointing, offsets included"),
      number("CD1_1", cd[0][0], ""),
      number("CD1_2", cd[0][1], ""),
      number("CD2_1", cd[1][0], ""),
      number("CD2_2", cd[1][1], ""),
      text("RADESYS", "FK5", "mean place of date"),
      number("EQUINOX", julianEpoch(julianDate(s.time)), "of date"),
  };
  cards.insert(cards.end(), wcs.begin(), wcs.end());
  return cards;
}

SimFrame SimFrameMaker::render(const SimTelescope::Snapshot& s, uint64_t noiseSeed) {
  if (fieldOf_ != fieldKey(s.target)) makeField(s);
  std::vector<double> image(static_cast<size_t>(o_.width) * o_.height, kSky);
  // Stars beyond the edge still count, since their light may reach the frame. The margin is 32
  // pixels with the default seeing and scale. It also keeps far-off places from reaching the int
  // casts in drawStar().
  const double margin = 8.0 * o_.seeing / o_.scale;
  for (const Star& star : stars_) {
    const Place p = detectorPlace(s, star.ra, star.dec);
    if (p.x < -margin || p.y < -margin || p.x > o_.width + margin || p.y > o_.height + margin)
      continue;
    drawStar(image, p, star.flux);
  }
  SimFrame f;
  f.width = o_.width;
  f.height = o_.height;
  f.time = s.time;
  f.pixels.resize(image.size());
  // A generator apart from the field's, so the noise changes with noiseSeed while the stars stay
  // the same.
  std::mt19937_64 rng(noiseSeed);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (size_t k = 0; k < image.size(); ++k) {
    const double v = image[k];
    // Photon and read noise add as variances. On bare sky that is 1000 / 1 + 25 = 1025, a spread
    // of about 32 ADU.
    const double noisy =
        v + normal(rng) * std::sqrt(std::max(v, 0.0) / kGain + kReadNoise * kReadNoise);
    // Clamped before the cast, because converting a double outside the range of uint16_t is
    // undefined. Bright cores flatten at 65535.
    f.pixels[k] = static_cast<uint16_t>(std::clamp(std::round(noisy), 0.0, 65535.0));
  }
  f.cards = header(s);
  return f;
}
