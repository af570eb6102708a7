/*
 * Works out where a simulated mount points, and when its motions will be over, from a stored
 * target, offsets and a clock. Nothing moves step by step: a command changes the state at once
 * and, where travel takes time, stores the moment it will be finished, which the waits compare
 * with the clock. One non-recursive mutex guards the changeable state, so methods ending in Locked
 * expect it held, and public methods that hold it call those instead of each other. Changes that
 * can affect a wait wake the sleepers, which then recompute their ready time.
 */
#include "SimTelescope.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "Astro.h"
#include "cnumbers.h"

using namespace simastro;

namespace {
constexpr double kTwoPi = 2.0 * kPi;

// A name for a target from its coordinates, as catalogues designate unnamed positions:
// truncated, never rounded, so that a name never points to the next second over.
std::string designation(double raHours, double decDeg) {
  const long long day = 24LL * 36000;
  // Works in tenths of a second of time, 864000 to the day. The 1e-6 keeps a value that floating
  // point left just under a whole tenth from dropping to the one before.
  long long tenths = static_cast<long long>(std::floor(raHours * 36000.0 + 1e-6)) % day;
  if (tenths < 0) tenths += day;
  const int h = static_cast<int>(tenths / 36000), m = static_cast<int>(tenths / 600 % 60);
  const double s = static_cast<double>(tenths % 600) / 10.0;
  const long long arcsec = static_cast<long long>(std::floor(std::fabs(decDeg) * 3600.0 + 1e-6));
  char buf[40];
  // The sign comes from decDeg itself, since whole degrees would lose it: 5.5 hours and -0.5
  // degrees give J053000.0-003000.
  YsnprintfC(buf, sizeof buf, "J%02d%02d%04.1f%c%02lld%02lld%02lld", h, m, s,
             decDeg < 0 ? '-' : '+', arcsec / 3600, arcsec / 60 % 60, arcsec % 60);
  return buf;
}

// A latitude (declination, elevation) pushed past a pole by an offset comes back down on the
// far side, half a turn round in longitude (right ascension, azimuth).
void foldOverPole(double* latitude, double* longitude) {
  // 95 becomes 85 with the longitude turned by 180. The longitude may leave its usual range here,
  // so callers wrap it afterwards.
  if (*latitude > 90.0) {
    *latitude = 180.0 - *latitude;
    *longitude += 180.0;
  } else if (*latitude < -90.0) {
    *latitude = -180.0 - *latitude;
    *longitude += 180.0;
  }
}

// Keeps the two axes apart, because the mount drives both at once: returns the elevation travel
// and stores the azimuth travel, taken the short way round, so 350 to 10 is 20 degrees.
double angularDistance(double az1, double el1, double az2, double el2, double* daz) {
  *daz = std::fabs(wrap180(az2 - az1));
  return std::fabs(el2 - el1);
}
} // namespace

SimSite SimTelescope::defaultSite() {
  // A high, dry mountain site in the northern subtropics.
  return {28.7606, -17.8814, 2396.0};
}

double SimTelescope::systemTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

SimTelescope::SimTelescope(SimSite site, Clock c) : _site(site), clock(std::move(c)) {
  // Must come before the first now(), since calling an empty std::function throws.
  if (!clock) clock = &SimTelescope::systemTime;
  const double t = now();
  // Start on a field an hour east of the meridian, well up in the sky, already tracking.
  const double lst = lstDegrees(julianDate(t), _site.longitude);
  const double dec = std::clamp(_site.latitude - 15.0, -80.0, 80.0);
  // Right ascension ahead of the sidereal time means a negative hour angle, here -15 degrees.
  // Wrapping before the division keeps the hours below 24.
  active.raHours = wrap360(lst + 15.0) / 15.0;
  active.decDegrees = dec;
  active.equinox = 2000.0;
  active.name = designation(active.raHours, active.decDegrees);
  // With next filled in from the start, a slew after setting just one coordinate keeps the others.
  next = active;
  probes[0].pos = {-20.0, 15.0, 0.0};
  probes[1].pos = {20.0, -15.0, 0.0};
  // Seeded with the whole second of the clock, so a test clock that starts at the same time gives
  // the same weather.
  std::mt19937 gen(static_cast<unsigned>(t));
  std::uniform_real_distribution<double> phase(0.0, kTwoPi);
  for (double& p : phases)
    p = phase(gen);
}

double SimTelescope::now() const {
  return clock();
}

// The caller holds the mutex and chooses t, so that two pointings can be compared for the same
// instant. The order matters: precess to the date, add the equatorial offsets, turn to azimuth and
// elevation, then add the offsets of those axes.
SimTelescope::Pointing SimTelescope::pointingLocked(double t) const {
  const double jd = julianDate(t);
  double ra = 0, dec = 0;
  precess(active.raHours * 15.0, active.decDegrees, active.equinox, julianEpoch(jd), &ra, &dec);
  dec += decOffset / 3600.0;
  const double cd = std::cos(dec / kDegPerRad);
  // Offsets are measured on the sky, and circles of right ascension shrink with cos(dec): 10
  // arcseconds at declination 60 need 20 in right ascension. At the pole itself the division would
  // blow up, so the offset is left out.
  if (std::fabs(cd) > 1e-9) ra += raOffset / 3600.0 / cd;
  foldOverPole(&dec, &ra);
  const double ha = wrap180(lstDegrees(jd, _site.longitude) - ra);
  double az = 0, el = 0;
  equatorialToHorizontal(ha, dec, _site.latitude, &az, &el);

  el += elOffset / 3600.0;
  foldOverPole(&el, &az);
  const double ce = std::cos(el / kDegPerRad);
  if (std::fabs(ce) > 1e-9) az += azOffset / 3600.0 / ce;
  az = wrap360(az);

  Pointing p;
  p.azimuth = az;
  p.elevation = el;
  // Converted back from the final direction, so that hour angle and declination include the
  // azimuth and elevation offsets too.
  horizontalToEquatorial(az, el, _site.latitude, &p.hourAngle, &p.declination);
  p.parallactic = parallacticAngle(p.hourAngle, p.declination, _site.latitude);
  p.airmass = airmass(el);
  p.rotangle = rotator;
  p.rotatore = wrap180(rotator - p.parallactic);
  return p;
}

SimTelescope::Pointing SimTelescope::pointing() const {
  std::lock_guard<std::mutex> g(mutex);
  return pointingLocked(now());
}

SimTelescope::Target SimTelescope::target() const {
  std::lock_guard<std::mutex> g(mutex);
  return active;
}

SimTelescope::Snapshot SimTelescope::snapshot() const {
  std::lock_guard<std::mutex> g(mutex);
  // One clock reading under one lock: separate queries could fall on either side of a slew and
  // disagree.
  const double t = now();
  return {t, pointingLocked(t), lstDegrees(julianDate(t), _site.longitude), active};
}

void SimTelescope::setNextRA(double hours) {
  std::lock_guard<std::mutex> g(mutex);
  next.raHours = hours;
}

void SimTelescope::setNextDec(double degrees) {
  std::lock_guard<std::mutex> g(mutex);
  next.decDegrees = degrees;
}

void SimTelescope::setNextEquinox(double years) {
  std::lock_guard<std::mutex> g(mutex);
  next.equinox = years;
}

void SimTelescope::changedLocked() {
  changed.notify_all();
}

void SimTelescope::slew() {
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  // Has to be taken before the target and offsets change. Using the same t for both ends keeps the
  // sky's rotation out of the travel.
  const Pointing from = pointingLocked(t);
  active = next;
  active.name = designation(active.raHours, active.decDegrees);
  // Offsets that were set but not yet applied are dropped as well.
  azOffset = elOffset = raOffset = decOffset = nextRaOffset = nextDecOffset = 0;
  const Pointing to = pointingLocked(t);
  double daz = 0;
  const double del = angularDistance(from.azimuth, from.elevation, to.azimuth, to.elevation, &daz);
  // The slower axis decides: 90 degrees in azimuth and 30 in elevation take max(45, 20) + 2 = 47
  // seconds. This replaces any earlier ready time instead of adding to it.
  mountReadyAt = t + std::max(daz / kAzRate, del / kElRate) + kSlewSettle;
  changedLocked();
}

void SimTelescope::setRotator(double degrees) {
  std::lock_guard<std::mutex> g(mutex);
  rotator = wrap180(degrees);
  changedLocked();
}

void SimTelescope::offsetAzEl(double az, double el) {
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  azOffset += az;
  elOffset += el;
  // Starts from the end of a motion still under way, so quick successive offsets add up. An offset
  // of (30, 40) is 50 arcseconds and takes 0.25 + 0.5 seconds.
  mountReadyAt = std::max(mountReadyAt, t) + kOffsetSettle + std::hypot(az, el) / kOffsetRate;
  changedLocked();
}

void SimTelescope::setNextRAOffset(double arcsec) {
  std::lock_guard<std::mutex> g(mutex);
  // Overwrites the pending value; adding up happens in applyEquatorialOffset().
  nextRaOffset = arcsec;
}

void SimTelescope::setNextDecOffset(double arcsec) {
  std::lock_guard<std::mutex> g(mutex);
  nextDecOffset = arcsec;
}

void SimTelescope::applyEquatorialOffset() {
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  raOffset += nextRaOffset;
  decOffset += nextDecOffset;
  mountReadyAt = std::max(mountReadyAt, t) + kOffsetSettle +
                 std::hypot(nextRaOffset, nextDecOffset) / kOffsetRate;
  // Cleared so that a second call does not shift the mount again.
  nextRaOffset = nextDecOffset = 0;
  changedLocked();
}

double SimTelescope::utSeconds() const {
  const double s = std::fmod(now(), 86400.0);
  // fmod keeps the sign of its argument, so a clock before 1970 would give a negative time of day.
  return s < 0 ? s + 86400.0 : s;
}

double SimTelescope::lstSeconds() const {
  // One degree of sidereal angle is 86400 / 360 = 240 seconds.
  return lstDegrees(julianDate(now()), _site.longitude) * 240.0;
}

SimTelescope::Probe SimTelescope::probe(int n) const {
  std::lock_guard<std::mutex> g(mutex);
  return probes[n == 2 ? 1 : 0].pos;
}

// Needs the mutex held and n to be 1 or 2, as it indexes the arrays directly.
void SimTelescope::moveProbeLocked(int n, double dx, double dy, double t) {
  ProbeState& p = probes[n - 1];
  const double x = p.pos.x + dx, y = p.pos.y + dy;
  // Written as a negated "within limits" so that a NaN, which fails every comparison, is rejected
  // too.
  if (motion.probeRefuses[n - 1] || !(std::fabs(x) <= kProbeLimit && std::fabs(y) <= kProbeLimit)) {
    p.rejected = true;
    return;
  }
  p.rejected = false;
  p.pos.x = x;
  p.pos.y = y;
  // The position jumps to its end at once and only this time stands for the travel: a move of (3,
  // 4) is 5 mm and takes 0.2 + 1 seconds.
  p.readyAt = std::max(p.readyAt, t) + kProbeSettle + std::hypot(dx, dy) / kProbeRate;
}

void SimTelescope::moveProbe(int selector, double dx, double dy) {
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  if (selector == 1 || selector == 3) moveProbeLocked(1, dx, dy, t);
  if (selector == 2 || selector == 3) moveProbeLocked(2, dx, dy, t);
  changedLocked();
}

void SimTelescope::dragProbes(int selector, double az, double el) {
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  // Uses the rotator angle of this moment; at 90 degrees, 10 arcseconds of elevation become 5 mm
  // in x.
  const double r = pointingLocked(t).rotatore / kDegPerRad;
  const double dx = kProbeScale * (az * std::cos(r) + el * std::sin(r));
  const double dy = kProbeScale * (-az * std::sin(r) + el * std::cos(r));
  if (selector == 1 || selector == 3) moveProbeLocked(1, dx, dy, t);
  if (selector == 2 || selector == 3) moveProbeLocked(2, dx, dy, t);
  changedLocked();
}

void SimTelescope::setProbeFocus(int selector, double focus) {
  std::lock_guard<std::mutex> g(mutex);
  if (selector == 1 || selector == 3) probes[0].pos.focus = focus;
  if (selector == 2 || selector == 3) probes[1].pos.focus = focus;
  changedLocked();
}

void SimTelescope::setGuiding(int guider, int state) {
  std::lock_guard<std::mutex> g(mutex);
  GuiderState& gs = guiders[guider == 2 ? 1 : 0];
  // Repeating the current state keeps the lock already gained; only a real change restarts the
  // locking time.
  if (gs.state != state) gs.since = now();
  gs.state = state;
  changedLocked();
}

void SimTelescope::setMotionFaults(const SimMotionFaults& faults) {
  std::lock_guard<std::mutex> g(mutex);
  motion = faults;
  changedLocked();
}

double SimTelescope::mountReadyLocked() const {
  // Infinity is later than any clock reading, so the comparisons need no special case for a stuck
  // mount.
  return motion.mountStuck ? HUGE_VAL : mountReadyAt;
}

double SimTelescope::probeReadyLocked(int n) const {
  return motion.probeStuck[n - 1] ? HUGE_VAL : probes[n - 1].readyAt;
}

char SimTelescope::probeStatusLocked(int n, double t) const {
  // Checked first, so a refused move shows even while an earlier one is still running.
  if (probes[n - 1].rejected) return '2';
  return t >= probeReadyLocked(n) ? '0' : '1';
}

double SimTelescope::guidersLockedAtLocked(bool* anyActive) const {
  double at = 0;
  *anyActive = false;
  for (int i = 0; i < 2; ++i) {
    if (guiders[i].state == 0) continue;
    *anyActive = true;
    // Locking starts when the last of guider, probe and mount is ready, so a later offset delays
    // it anew. In state 2, with times 100, 101.2 and 103, the lock comes at 105.5.
    const double still = std::max({guiders[i].since, probeReadyLocked(i + 1), mountReadyLocked()});
    at = std::max(at, still + (guiders[i].state == 2 ? kRelockTime : kLockTime));
  }
  return at;
}

template <class ReadyAt> void SimTelescope::waitUntil(int seconds, ReadyAt readyAt) {
  // The caller holds no lock; the deadline runs on the steady clock so that a clock step
  // cannot stretch a wait beyond its wait time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  std::unique_lock<std::mutex> lk(mutex);
  for (;;) {
    if (_stopping) return;
    // Worked out afresh on each pass with the mutex held, so early wakeups and commands given
    // meanwhile are both taken into account.
    const double left = readyAt() - now();
    if (left <= 0) return;
    const auto steadyNow = std::chrono::steady_clock::now();
    if (steadyNow >= deadline) return;
    // What never settles (a stuck fault: infinity) waits out the whole wait time.
    auto wake = deadline;
    // An infinite time left fails this test and so never reaches the cast, which could not
    // represent it.
    if (left < std::chrono::duration<double>(deadline - steadyNow).count())
      wake = steadyNow + std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(left));
    // Releases the mutex while asleep, so other connections can go on giving commands.
    changed.wait_until(lk, wake);
  }
}

int SimTelescope::waitMount(int seconds) {
  waitUntil(seconds, [this] { return mountReadyLocked(); });
  std::lock_guard<std::mutex> g(mutex);
  // waitUntil() does not say why it ended, so the state is looked at again; a timeout or a stop
  // while still moving gives 1.
  return now() >= mountReadyLocked() ? 0 : 1;
}

namespace {
// A rejected probe will not arrive: it does not hold up a wait.
double probeReadyAt(bool rejected, double readyAt) {
  return rejected ? 0 : readyAt;
}
} // namespace

std::string SimTelescope::waitMountAndProbes(int seconds) {
  waitUntil(seconds, [this] {
    return std::max({mountReadyLocked(), probeReadyAt(probes[0].rejected, probeReadyLocked(1)),
                     probeReadyAt(probes[1].rejected, probeReadyLocked(2))});
  });
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  // Built from three characters: "021" is a settled mount, probe 1 rejected and probe 2 still
  // moving.
  return {t >= mountReadyLocked() ? '0' : '1', probeStatusLocked(1, t), probeStatusLocked(2, t)};
}

std::string SimTelescope::waitProbes(int seconds) {
  waitUntil(seconds, [this] {
    return std::max(probeReadyAt(probes[0].rejected, probeReadyLocked(1)),
                    probeReadyAt(probes[1].rejected, probeReadyLocked(2)));
  });
  std::lock_guard<std::mutex> g(mutex);
  const double t = now();
  // The mount was not waited for, so the first character may be 1 even when the probes have
  // arrived.
  return {t >= mountReadyLocked() ? '0' : '1', probeStatusLocked(1, t), probeStatusLocked(2, t)};
}

int SimTelescope::waitGuiding(int seconds) {
  waitUntil(seconds, [this] {
    bool any = false;
    const double at = guidersLockedAtLocked(&any);
    // With no guider on, zero ends the wait at once.
    return any ? at : 0.0;
  });
  std::lock_guard<std::mutex> g(mutex);
  bool any = false;
  const double at = guidersLockedAtLocked(&any);
  return any && now() >= at ? 0 : 1;
}

// Depends only on t and on values fixed at construction, so it needs no lock and can be asked
// about the past. The base falls 6.5 degrees per kilometre, to about -0.6 at 2396 m.
double SimTelescope::ambientAt(double t) const {
  const double base = 15.0 - 6.5 * _site.altitude / 1000.0;
  return base + 4.0 * std::sin(kTwoPi * t / 86400.0 + phases[0]) +
         0.6 * std::sin(kTwoPi * t / 5400.0 + phases[1]) +
         0.2 * std::sin(kTwoPi * t / 900.0 + phases[2]);
}

SimTelescope::Weather SimTelescope::weather() const {
  const double t = now();
  Weather w;
  w.temperature = ambientAt(t);
  w.pressure = 1013.25 * std::exp(-_site.altitude / 8400.0) +
               1.2 * std::sin(kTwoPi * t / 43200.0 + phases[3]) +
               0.3 * std::sin(kTwoPi * t / 7200.0 + phases[4]);
  w.humidity = std::clamp(35.0 + 15.0 * std::sin(kTwoPi * t / 21600.0 + phases[5]) +
                              5.0 * std::sin(kTwoPi * t / 3000.0 + phases[6]),
                          2.0, 100.0);
  // The sines can add up to -6.3, which would take the speed just below zero.
  w.windSpeed = std::max(0.0, 6.0 + 4.0 * std::sin(kTwoPi * t / 14400.0 + phases[7]) +
                                  1.5 * std::sin(kTwoPi * t / 600.0 + phases[8]) +
                                  0.8 * std::sin(kTwoPi * t / 97.0 + phases[9]));
  w.windDirection = wrap360(250.0 + 40.0 * std::sin(kTwoPi * t / 28800.0 + phases[10]) +
                            10.0 * std::sin(kTwoPi * t / 1300.0 + phases[11]));
  return w;
}

SimTelescope::Temperatures SimTelescope::temperatures() const {
  // The structure follows the air with the lag of its thermal mass.
  const double t = now();
  // Each lag is the air temperature of an earlier moment, such as an hour ago for the second
  // value, plus a fixed excess.
  return {ambientAt(t) + 0.8, ambientAt(t - 3600.0) + 1.2, ambientAt(t - 1200.0) + 0.5,
          ambientAt(t - 1800.0) + 0.9};
}

void SimTelescope::requestStop() {
  std::lock_guard<std::mutex> g(mutex);
  // Set under the mutex, so a waiter cannot miss it between its check and its sleep. It is never
  // cleared, so later waits return at once too.
  _stopping = true;
  changed.notify_all();
}

bool SimTelescope::stopping() const {
  std::lock_guard<std::mutex> g(mutex);
  return _stopping;
}

bool SimTelescope::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lk(mutex);
  // State changes wake this sleeper as well; the predicate sends it back to sleep for the rest of
  // its time.
  return !changed.wait_for(lk, duration, [this] { return _stopping; });
}
