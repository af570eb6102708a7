/*
 * Offers clock readings, UT formatting, rounding and angle helpers that share no state. Ytime and
 * YcurrentTime follow the system clock, which can be set, whereas YsecondsSince uses the monotonic
 * clock and is unaffected by such changes.
 */
#include "ytime.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

int64_t Ytime(int64_t seconds) {
  return static_cast<int64_t>(::time(nullptr)) - seconds;
}

char* YutTimeText(char* buf, int64_t t) {
  if (!buf) return buf;
  const time_t tt = static_cast<time_t>(t);
  tm ut{};
  // Fails when the year does not fit tm_year; the caller then gets an empty string.
  if (!::gmtime_r(&tt, &ut)) {
    buf[0] = '\0';
    return buf;
  }
  // Formatted by hand: independent of the process's locale, like strftime in the "C" locale.
  std::snprintf(buf, 16, "%02u:%02u:%02u", static_cast<unsigned>(ut.tm_hour) % 100u,
                static_cast<unsigned>(ut.tm_min) % 100u, static_cast<unsigned>(ut.tm_sec) % 100u);
  return buf;
}

double YcurrentTime() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

double Yround(double value, int n) {
  if (n <= 0) return std::floor(value + 0.5);
  // Scaled by repeated multiplication, so that the result matches the readouts' rounding.
  for (int i = 0; i < n; ++i)
    value *= 10.0;
  // Yround(1.26, 1) scales to 12.6, floors 13.1 to 13 and returns about 1.3. Negative halves go
  // up: -2.5 with n = 0 gives -2.
  value = std::floor(value + 0.5);
  for (int i = 0; i < n; ++i)
    value /= 10.0;
  return value;
}

void YrotateOffset(double* az, double* el, double x, double y, double pa) {
  // Dividing by 180/pi turns degrees into radians; the sign dropped here is taken up by the branch
  // below.
  const double a = std::fabs(pa) / 57.29577951308232;
  const double s = std::sin(a);
  const double c = std::cos(a);
  double outAz = 0;
  double outEl = 0;
  if (pa < 0) {
    outAz = c * x - s * y;
    outEl = -s * x - c * y;
  } else {
    outAz = -c * x - s * y;
    outEl = s * x - c * y;
  }
  // Either pointer may be null when only one component is wanted.
  if (az) *az = outAz;
  if (el) *el = outEl;
}

void Ysleep(int milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double YsecondsSince(std::chrono::steady_clock::time_point moment) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - moment).count();
}
