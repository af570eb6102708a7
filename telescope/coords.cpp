/*
 * Turns hours and degrees into sexagesimal text and carries positions between equinoxes. Both
 * formatters use one splitter, which settles the rounding carry before printing and leaves the
 * sign and the 24-hour wrap to them. The precession works in radians and shares no state with the
 * formatters.
 */
#include "coords.h"

#include <cmath>
#include <cstdio>

#include "cnumbers.h"

namespace {
// Splits a non-negative value into whole units, minutes and seconds, carrying a second count
// that would print as 60.0 into the minutes (and 60 minutes into the units).
void sexagesimal(double x, double* units, double* minutes, double* seconds) {
  double g = std::floor(x);
  double f = x - g;
  double m = std::floor(60.0 * f);
  double s = 3600.0 * (f - m / 60.0);
  // Taking off 59.95 rather than 60 keeps the rest non-negative: 59.97 leaves 0.02, printed as
  // 00.0.
  if (s >= 59.95) {
    m += 1.0;
    s -= 59.95;
  }
  if (m >= 60.0) {
    g += 1.0;
    m -= 60.0;
  }
  *units = g;
  *minutes = m;
  *seconds = s;
}
} // namespace

char* YalphaToText(char* buf, size_t size, double x) {
  double h, m, s;
  sexagesimal(x, &h, &m, &s);
  // The carry can reach 24: 23.99999 splits into 23, 59 and 59.964, which becomes 24:00:00.0 and
  // must print as 00.
  if (h >= 24.0) h -= 24.0;
  YsnprintfC(buf, size, " %02.0f:%02.0f:%04.1f", h, m, s);
  return buf;
}

char* YdeltaToText(char* buf, size_t size, double x) {
  double g, m, s;
  sexagesimal(std::fabs(x), &g, &m, &s);
  // The sign comes from x because the whole degrees may be zero: -0.5 gives -00:30:00.0.
  YsnprintfC(buf, size, "%c%02.0f:%02.0f:%04.1f", x < 0 ? '-' : '+', g, m, s);
  return buf;
}

void Yprecess(double* alphaOut, double* deltaOut, double alpha, double delta, double from,
              double to) {
  if (from == to) {
    *alphaOut = alpha;
    *deltaOut = delta;
    return;
  }
  const double arcsecPerRadian = 206264.8;
  const double T0 = (from - 1900.0) / 100.0;
  const double t = (to - 1900.0) / 100.0 - T0;
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double zetaArc = (2304.25 + 1.396 * T0) * t + 0.302 * t2 + 0.018 * t3;
  const double zeta = zetaArc / arcsecPerRadian;
  const double z = (zetaArc + 0.791 * t2 + 0.001 * t3) / arcsecPerRadian;
  const double theta = ((2004.682 - 0.853 * T0) * t - 0.426 * t2 - 0.042 * t3) / arcsecPerRadian;

  const double a = alpha * 0.2617993877991494;
  const double d = delta * 0.017453292519943295;
  const double A = a + zeta;

  const double sinD = std::cos(theta) * std::sin(d) + std::sin(theta) * std::cos(d) * std::cos(A);
  const double dNew = std::asin(sinD);
  const double cosD = std::sqrt(1.0 - sinD * sinD);

  double x = (std::cos(d) * std::cos(theta) * std::cos(A) - std::sin(theta) * std::sin(d)) / cosD;
  // Rounding can push the quotient just past 1, where acos returns NaN.
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  double w = std::acos(x);
  // acos covers only 0 to pi; a negative sine puts the angle in the other half turn.
  if (std::sin(A) * std::cos(d) / cosD < 0) w = 6.283185307179586 - w;

  double aNew = (z + w) * 3.819718634205488;
  if (aNew < 0) aNew += 24.0;
  if (aNew >= 24.0) aNew -= 24.0;
  *alphaOut = aNew;
  *deltaOut = dNew * 57.29577951308232;
}
