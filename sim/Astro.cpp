#include "Astro.h"

#include <cmath>

namespace simastro {
namespace {
double rad(double deg) {
  return deg / kDegPerRad;
}
double deg(double rad) {
  return rad * kDegPerRad;
}
} // namespace

double julianDate(double unixSeconds) {
  return unixSeconds / 86400.0 + 2440587.5;
}

double julianEpoch(double jd) {
  return 2000.0 + (jd - kJ2000) / 365.25;
}

double epochToJulianDate(double epoch) {
  return kJ2000 + (epoch - 2000.0) * 365.25;
}

double wrap360(double d) {
  double r = std::fmod(d, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r -= 360.0;
  return r;
}

double wrap180(double d) {
  double r = wrap360(d);
  if (r > 180.0) r -= 360.0;
  return r;
}

double gmstDegrees(double jd) {
  // Split the day count so that the large multiple does not eat the double's precision.
  const double d = jd - kJ2000;
  const double t = d / 36525.0;
  const double whole = std::floor(d);
  const double frac = d - whole;
  const double turns = std::fmod(whole * 360.98564736629, 360.0) + frac * 360.98564736629;
  return wrap360(280.46061837 + turns + 0.000387933 * t * t - t * t * t / 38710000.0);
}

double lstDegrees(double jd, double longitudeEast) {
  return wrap360(gmstDegrees(jd) + longitudeEast);
}

void precess(double raDeg, double decDeg, double from, double to, double* raOut, double* decOut) {
  if (from == to) {
    *raOut = wrap360(raDeg);
    *decOut = decDeg;
    return;
  }
  const double T = (epochToJulianDate(from) - kJ2000) / 36525.0;
  const double t = (epochToJulianDate(to) - epochToJulianDate(from)) / 36525.0;
  const double base = 2306.2181 + 1.39656 * T - 0.000139 * T * T;
  const double zeta = base * t + (0.30188 - 0.000344 * T) * t * t + 0.017998 * t * t * t;
  const double z = base * t + (1.09468 + 0.000066 * T) * t * t + 0.018203 * t * t * t;
  const double theta = (2004.3109 - 0.85330 * T - 0.000217 * T * T) * t -
                       (0.42665 + 0.000217 * T) * t * t - 0.041833 * t * t * t;
  const double zr = rad(zeta / 3600.0), zz = rad(z / 3600.0), th = rad(theta / 3600.0);
  const double a0 = rad(raDeg), d0 = rad(decDeg);
  const double A = std::cos(d0) * std::sin(a0 + zr);
  const double B = std::cos(th) * std::cos(d0) * std::cos(a0 + zr) - std::sin(th) * std::sin(d0);
  const double C = std::sin(th) * std::cos(d0) * std::cos(a0 + zr) + std::cos(th) * std::sin(d0);
  *raOut = wrap360(deg(std::atan2(A, B) + zz));
  // Near the poles asin loses precision; the hypotenuse of A and B does not.
  *decOut = deg(std::atan2(C, std::hypot(A, B)));
}

namespace {
// The rotation between the hour-angle and the horizon frames is its own inverse: the same
// formula takes (hour angle, declination) to (azimuth, elevation) and back. Angles in degrees;
// the first output is unwrapped.
void rotateAboutMeridian(double lonDeg, double latInDeg, double siteLatDeg, double* lonOut,
                         double* latOut) {
  const double h = rad(lonDeg), d = rad(latInDeg), p = rad(siteLatDeg);
  const double x = std::sin(d) * std::cos(p) - std::cos(d) * std::cos(h) * std::sin(p);
  const double y = -std::cos(d) * std::sin(h);
  const double s = std::sin(p) * std::sin(d) + std::cos(p) * std::cos(d) * std::cos(h);
  *lonOut = deg(std::atan2(y, x));
  *latOut = deg(std::atan2(s, std::hypot(x, y)));
}
} // namespace

void equatorialToHorizontal(double haDeg, double decDeg, double latDeg, double* azDeg,
                            double* elDeg) {
  rotateAboutMeridian(haDeg, decDeg, latDeg, azDeg, elDeg);
  *azDeg = wrap360(*azDeg);
}

void horizontalToEquatorial(double azDeg, double elDeg, double latDeg, double* haDeg,
                            double* decDeg) {
  rotateAboutMeridian(azDeg, elDeg, latDeg, haDeg, decDeg);
  *haDeg = wrap180(*haDeg);
}

double parallacticAngle(double haDeg, double decDeg, double latDeg) {
  const double h = rad(haDeg), d = rad(decDeg), p = rad(latDeg);
  // The tangent form with cos(lat) multiplied through stays finite at the poles.
  const double y = std::sin(h) * std::cos(p);
  const double x = std::sin(p) * std::cos(d) - std::cos(p) * std::sin(d) * std::cos(h);
  if (y == 0.0 && x == 0.0) return 0.0;
  double q = deg(std::atan2(y, x));
  if (q <= -180.0) q += 360.0;
  return q;
}

double airmass(double elDeg) {
  const double h = elDeg > 0.0 ? elDeg : 0.0;
  return 1.0 / std::sin(rad(h + 244.0 / (165.0 + 47.0 * std::pow(h, 1.1))));
}

} // namespace simastro
