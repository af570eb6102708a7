#pragma once
// The simulated telescope behind zenta-sim: a site, a clock, a target that the mount tracks,
// offsets, a rotator, two guider probes with their guiders, and slowly drifting weather.
// Every query is computed from the state and the clock at the moment it is asked.
//
// Units: angles in degrees, offsets in arcseconds on the sky, probe positions and focus in
// millimetres, times in seconds. One object serves every connection; all operations are
// thread-safe, and the waits block only their caller.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct SimSite {
  double latitude;  // degrees, north positive
  double longitude; // degrees, east positive
  double altitude;  // metres above sea level
};

// Faults of the simulated machinery, for practice and tests: a mount that never settles, a
// probe that never arrives, a probe that refuses every move. Their commands still answer "OK";
// only the waits and the probes' positions show them.
struct SimMotionFaults {
  bool mountStuck = false;
  bool probeStuck[2] = {false, false};
  bool probeRefuses[2] = {false, false};
};

class SimTelescope {
public:
  // Unix time in seconds; the system clock unless a test gives another.
  using Clock = std::function<double()>;

  static SimSite defaultSite();
  static double systemTime();

  // Slew rates of the mount (degrees per second) and the time it takes to settle afterwards.
  static constexpr double kAzRate = 2.0;
  static constexpr double kElRate = 1.5;
  static constexpr double kSlewSettle = 2.0;
  // Offsets: a short settle plus the distance at this rate (arcseconds per second).
  static constexpr double kOffsetSettle = 0.25;
  static constexpr double kOffsetRate = 100.0;
  // Guider probes: millimetres of travel from the centre, speed, settle, plate scale.
  static constexpr double kProbeLimit = 60.0;
  static constexpr double kProbeRate = 5.0;
  static constexpr double kProbeSettle = 0.2;
  static constexpr double kProbeScale = 0.5; // millimetres per arcsecond
  // Time a guider needs to lock once its probe and the mount are still (state 1 and 2).
  static constexpr double kLockTime = 1.0;
  static constexpr double kRelockTime = 2.5;

  explicit SimTelescope(SimSite site = defaultSite(), Clock clock = {});

  const SimSite& site() const { return _site; }
  double now() const;

  // What the pointing queries report, computed for the current moment.
  struct Pointing {
    double azimuth;   // [0, 360), north 0, east 90
    double elevation; // unrefracted
    double parallactic;
    double airmass;
    double rotangle; // commanded rotator position angle
    double rotatore; // rotator mechanical angle: rotangle - parallactic, (-180, 180]
    double hourAngle;
    double declination; // of date, offsets included
  };
  Pointing pointing() const;

  struct Target {
    double raHours;
    double decDegrees;
    double equinox;
    std::string name;
  };
  // The target the mount tracks (set by slew()), in its own equinox.
  Target target() const;

  // What a guider frame needs of one moment, all of the same instant: the pointing, the local
  // mean sidereal time and the target.
  struct Snapshot {
    double time; // Unix seconds
    Pointing pointing;
    double lstDegrees;
    Target target;
  };
  Snapshot snapshot() const;
  // The next target, taken over by slew().
  void setNextRA(double hours);
  void setNextDec(double degrees);
  void setNextEquinox(double years);
  // Slews to the next target: clears every offset and keeps the mount busy while it travels.
  void slew();
  void setRotator(double degrees);
  // Incremental offsets in arcseconds on the sky.
  void offsetAzEl(double az, double el);
  void setNextRAOffset(double arcsec);
  void setNextDecOffset(double arcsec);
  // Applies the equatorial offsets set before (incrementally) and clears them.
  void applyEquatorialOffset();

  // Universal time and local sidereal time in seconds of the day [0, 86400).
  double utSeconds() const;
  double lstSeconds() const;

  struct Probe {
    double x;
    double y;
    double focus;
  };
  // Probe 1 or 2.
  Probe probe(int n) const;
  // Moves probe 1, 2 or both (3) by dx, dy millimetres. A move that would leave the travel
  // range is rejected: the probe stays, and its status says so until its next move.
  void moveProbe(int selector, double dx, double dy);
  // Moves the probes by an azimuth and elevation displacement in arcseconds, turned into the
  // probe frame by the rotator's mechanical angle.
  void dragProbes(int selector, double az, double el);
  void setProbeFocus(int selector, double focus);
  // Takes effect for every later wait and move.
  void setMotionFaults(const SimMotionFaults& faults);
  // Guider 1 or 2: 0 off, 1 guiding, 2 guiding with re-acquisition (locks more slowly).
  void setGuiding(int guider, int state);

  // The waits block up to `seconds` (never longer) for the mount, the probes or the guiders.
  // Status characters: 0 done, 1 still moving, 2 move rejected.
  // Mount: 0 settled, 1 still moving.
  int waitMount(int seconds);
  // Mount, probe 1, probe 2, waiting for all three.
  std::string waitMountAndProbes(int seconds);
  // Same three characters, waiting for the probes only.
  std::string waitProbes(int seconds);
  // 0 when every active guider has locked, 1 otherwise (also when no guider is on).
  int waitGuiding(int seconds);

  struct Weather {
    double temperature;   // degrees Celsius
    double pressure;      // hectopascals
    double humidity;      // percent
    double windSpeed;     // metres per second
    double windDirection; // degrees, where the wind comes from
  };
  Weather weather() const;
  struct Temperatures {
    double ambient;
    double cell;
    double truss;
    double secondary;
  };
  Temperatures temperatures() const;

  // Ends every wait and pause at once; used when the server stops.
  void requestStop();
  bool stopping() const;
  // Sleeps up to `duration`; false when cut short by requestStop().
  bool pause(std::chrono::milliseconds duration);

private:
  struct ProbeState {
    Probe pos;
    double readyAt = 0;
    bool rejected = false;
  };
  struct GuiderState {
    int state = 0;
    double since = 0;
  };
  Pointing pointingLocked(double t) const;
  void moveProbeLocked(int n, double dx, double dy, double t);
  char probeStatusLocked(int n, double t) const;
  // When the mount or probe n will be still, the stuck faults included (never: infinity).
  double mountReadyLocked() const;
  double probeReadyLocked(int n) const;
  double guidersLockedAtLocked(bool* anyActive) const;
  double ambientAt(double t) const;
  // Waits until ready(t) gives a time not after now, or the wait time is over.
  template <class ReadyAt> void waitUntil(int seconds, ReadyAt readyAt);
  void changedLocked();

  SimSite _site;
  Clock clock;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool _stopping = false;

  Target active;
  Target next;
  double azOffset = 0, elOffset = 0;          // arcsec, accumulated
  double raOffset = 0, decOffset = 0;         // arcsec on the sky, accumulated
  double nextRaOffset = 0, nextDecOffset = 0; // arcsec, set by ofra/ofdc
  double rotator = 0;
  double mountReadyAt = 0;
  SimMotionFaults motion;
  ProbeState probes[2];
  GuiderState guiders[2];
  double phases[12];
};
