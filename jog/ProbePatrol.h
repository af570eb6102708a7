#pragma once
// The guider probes' patrol fields: where the probe drag of a move would put each probe, and
// whether it stays inside the field the probe can reach. A drag that takes one probe out of its
// field is rejected by that probe alone: the other probe moves, the offset follows, and guiding
// is lost. A press checks its drag here first and refuses such a move, saying which probe and by
// how much (Press.h).
//
// The model (zenta-sim's, sim/README.md): a drag "gpaer AZ EL" is an offset on the sky in
// arcseconds, turned into the probe frame by the rotator's mechanical angle r and scaled by
// `scale` millimetres per arcsecond:
//     dx = scale * ( az cos r + el sin r),   dy = scale * (-az sin r + el cos r)
// The mechanical angle is the rotator's position angle less the parallactic angle ("rotatore" =
// "rotangle" - "telpa"): a press that has just read the parallactic angle turns the remembered
// position angle by it, since the mechanical angle follows the sky's turning; without a fresh
// parallactic angle (undo, return) the mechanical angle as last read stands.
//
// Where the probes are is read with the client's probe queries ("guiderx1", "guidery1",
// "guiderx2", "guidery2") and the rotator's ("rotangle", "rotatore"): after a move's offset and
// after an update's own lines, never before the lines a press has always sent first. What was
// read is remembered with the time it was read in a small file beside the ledger (ProbeMemory),
// so that the window and skyjog check their moves against the same last reading; a move that is
// made moves the remembered probes by its prediction until they are read again, and a move whose
// outcome is unknown makes them unknown. A move checked against no known positions goes ahead,
// and its move-log line says so.
//
// Plain functions and value types. ProbeMemory is a value too (the file's path): its calls may
// come from any thread and process, each read or write one whole file, replaced atomically.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

class VelkIO;

namespace jog {

// zenta-sim's probes: +-60 mm of travel in x and y, 0.5 mm per arcsecond on the sky.
inline constexpr double kDefaultProbeTravel = 60.0;
inline constexpr double kDefaultProbeScale = 0.5;
inline constexpr int kProbes = 2;

// The rectangle a probe can stand in, probe-frame millimetres.
struct PatrolField {
  double xMin = -kDefaultProbeTravel;
  double xMax = kDefaultProbeTravel;
  double yMin = -kDefaultProbeTravel;
  double yMax = kDefaultProbeTravel;
  bool operator==(const PatrolField&) const = default;
};

// An instrument's probes: how a drag moves them and where each may go.
struct ProbeModel {
  double scale = kDefaultProbeScale; // millimetres per arcsecond on the sky
  std::array<PatrolField, kProbes> fields{};
  bool operator==(const ProbeModel&) const = default;
};

// The probes as last read.
struct ProbePositions {
  double time = 0;                         // when they were read, seconds since 1970; 0: never
  std::array<double, kProbes> x{NAN, NAN}; // millimetres
  std::array<double, kProbes> y{NAN, NAN};
  double rotangle = NAN; // the rotator's position angle, degrees
  double rotatore = NAN; // its mechanical angle, degrees
  // Moved by a move's prediction since they were read (not read again yet).
  bool predicted = false;
  // When they are not known: why ("the probes may have moved: ..."); empty when never read.
  std::string unknown;

  bool known() const;
  bool operator==(const ProbePositions&) const = default;
};

// Reads both probes' x and y and the rotator's two angles (six queries, in the order above);
// `now` stamps them. 0 or the first failing query's code (*out untouched).
int32_t readProbes(VelkIO& tcs, double now, ProbePositions* out);

// The probe-frame shift of a drag of (az, el) arcseconds at mechanical angle r (degrees).
struct ProbeShift {
  double dx = 0;
  double dy = 0;
};
ProbeShift dragShift(double az, double el, double mechanical, double scale);

// The mechanical angle of the moment: rotangle - parallactic (wrapped to (-180, 180]) when both
// are numbers, else the mechanical angle as read.
double mechanicalAngle(const ProbePositions& at, double parallactic);

// Checks a drag of (az, el) arcseconds, as "gpaer3" sends it, against the fields. 0, or
// kProbePatrol with *why saying which probe would leave its field, where to and by how much
// ("move refused: guider probe 2 would leave its patrol field by 3.20 mm (y 63.20 mm, the field
// is -60.00 to 60.00)"). *after (when given) gets the positions the drag predicts, also when it
// is refused. `at` must be known().
int32_t checkPatrol(const ProbeModel& model, const ProbePositions& at, double az, double el,
                    double parallactic, std::string* why, ProbePositions* after = nullptr);

// "as read 12 s before", "as predicted after the last move (read 40 s before)": how old the
// positions a move was checked against were, for its move-log line.
std::string positionsAge(const ProbePositions& at, double now);

// The text form of the remembered positions, and back: false (with *why) for anything that is
// not one whole file of this form.
std::string formatProbes(const ProbePositions& p);
bool parseProbes(const std::string& text, ProbePositions* out, std::string* why);

// The probes' positions as last read, kept in a file of the set-up beside the ledger.
class ProbeMemory {
public:
  // <folder of the preference file>/<bundle id>.probes.
  static std::string defaultPath(bool shared);

  // No file: nothing is remembered (read() says never read, store() fails).
  ProbeMemory() = default;
  ProbeMemory(std::string path, bool shared);
  const std::string& path() const { return path_; }

  // The positions remembered: never read (nothing there), read, or unknown with why (also a file
  // that cannot be read: its trouble is the why).
  ProbePositions read() const;
  // Replaces the remembered positions; false (with *why) when the file cannot be written.
  bool store(const ProbePositions& p, std::string* why = nullptr) const;
  // The probes are where nobody knows: remembered as unknown, with why, from `now`.
  bool forget(const std::string& why, double now) const;

private:
  std::string path_;
  bool shared_ = false;
};

} // namespace jog
