/*
 * Checks a probe drag against the patrol fields and keeps the last probe reading in a small text
 * file. readProbes fills a ProbePositions from the telescope; checkPatrol turns the drag by the
 * rotator's angle, adds the same shift to both probes and words a refusal for those that would
 * leave. ProbeMemory carries positions from one call to the next through formatProbes and
 * parseProbes, which must change together. known() has to hold before checkPatrol is called,
 * because NaN coordinates pass its comparisons.
 */
#include "ProbePatrol.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "Move.h"
#include "VelkIO.h"
#include "bundle.h"
#include "folders.h"
#include "safefile.h"

namespace jog {

namespace {

constexpr double kDegPerRad = 57.29577951308232;

// fmod leaves a value strictly between -360 and 360, so one turn added or taken is enough. 200
// becomes -160, and -180 becomes 180, the end that the range includes.
double wrap180(double a) {
  a = std::fmod(a, 360.0);
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return a;
}

// Shortest text that reads back as the same double, in the C locale.
std::string numberText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The whole text must be one finite number: "12mm" stops from_chars early and is refused, and
// "inf" parses but fails the last test. *out may have been written even when this returns false.
bool readNumber(std::string_view text, double* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() &&
         std::isfinite(*out);
}

// The words are views into the line's own text; probeLine relies on this to find a word's offset
// by pointer difference.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ')
      ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ')
      ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// How far a coordinate lies outside [lo, hi]; 0 inside.
double beyond(double v, double lo, double hi) {
  return v < lo ? lo - v : v > hi ? v - hi : 0.0;
}

// The clause of one probe that would leave its field, or empty.
std::string leaving(int probe, double x, double y, const PatrolField& f) {
  const double bx = beyond(x, f.xMin, f.xMax);
  const double by = beyond(y, f.yMin, f.yMax);
  if (bx <= 0 && by <= 0) return {};
  // With both axes outside, the clause names only the one further out, x on a tie: 2 mm beyond in
  // x and 3 mm in y reports y.
  const bool alongX = bx >= by;
  const double to = alongX ? x : y;
  const double lo = alongX ? f.xMin : f.yMin;
  const double hi = alongX ? f.xMax : f.yMax;
  return "guider probe " + std::to_string(probe) + " would leave its patrol field by " +
         fixed(alongX ? bx : by, 2) + " mm (" + (alongX ? "x " : "y ") + fixed(to, 2) +
         " mm, the field is " + fixed(lo, 2) + " to " + fixed(hi, 2) + ")";
}

} // namespace

// A reason in unknown outweighs whatever numbers are present. One of the two rotator angles is
// enough.
bool ProbePositions::known() const {
  if (time <= 0 || !unknown.empty()) return false;
  for (int i = 0; i < kProbes; ++i)
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
  return std::isfinite(rotatore) || std::isfinite(rotangle);
}

int32_t readProbes(VelkIO& tcs, double now, ProbePositions* out) {
  // Gathered in a local and copied out only after the last query, so a failure midway never mixes
  // new coordinates with old ones.
  ProbePositions p;
  for (int i = 0; i < kProbes; ++i) {
    float x = NAN, y = NAN;
    if (const int32_t code = tcs.getGprobe(i + 1, nullptr, &x, &y); code != 0) return code;
    p.x[i] = x;
    p.y[i] = y;
  }
  float rotangle = NAN, rotatore = NAN;
  if (const int32_t code = tcs.getAirmass(nullptr, &rotangle, &rotatore, nullptr, nullptr, nullptr);
      code != 0)
    return code;
  p.rotangle = rotangle;
  p.rotatore = rotatore;
  p.time = now;
  *out = p;
  return 0;
}

// At 90 degrees and scale 0.5, a drag of az 10, el 0 gives dx 0 and dy -5 mm.
ProbeShift dragShift(double az, double el, double mechanical, double scale) {
  const double r = mechanical / kDegPerRad;
  return {scale * (az * std::cos(r) + el * std::sin(r)),
          scale * (-az * std::sin(r) + el * std::cos(r))};
}

double mechanicalAngle(const ProbePositions& at, double parallactic) {
  // A rotangle of 170 with a parallactic angle of -30 gives 200, wrapped to -160.
  if (std::isfinite(at.rotangle) && std::isfinite(parallactic))
    return wrap180(at.rotangle - parallactic);
  return at.rotatore;
}

int32_t checkPatrol(const ProbeModel& model, const ProbePositions& at, double az, double el,
                    double parallactic, std::string* why, ProbePositions* after) {
  const ProbeShift s = dragShift(az, el, mechanicalAngle(at, parallactic), model.scale);
  ProbePositions moved = at;
  std::string refusal;
  // The loop goes on after a refusal, so that the message can name both probes and the prediction
  // covers both.
  for (int i = 0; i < kProbes; ++i) {
    moved.x[i] = at.x[i] + s.dx;
    moved.y[i] = at.y[i] + s.dy;
    const std::string clause = leaving(i + 1, moved.x[i], moved.y[i], model.fields[i]);
    if (clause.empty()) continue;
    refusal += refusal.empty() ? "move refused: " : "; ";
    refusal += clause;
  }
  // The time stays that of the real reading, so positionsAge still counts from when the probes
  // were read.
  moved.predicted = true;
  if (after) *after = moved;
  if (refusal.empty()) return 0;
  if (why) *why = refusal;
  return kProbePatrol;
}

std::string positionsAge(const ProbePositions& at, double now) {
  const std::string age = fixed(std::max(0.0, now - at.time), 0) + " s before";
  return at.predicted ? "as predicted after the last move (read " + age + ")" : "as read " + age;
}

std::string formatProbes(const ProbePositions& p) {
  std::string t =
      "# Skyjogger guider probes: where they were last read (millimetres), the rotator's\n"
      "# position and mechanical angles (degrees), and when (seconds since 1970, UT).\n"
      "format 1\n";
  // An unknown record holds only its time and reason. Line breaks in the reason become spaces,
  // since the reader takes one entry per line.
  if (!p.unknown.empty()) {
    std::string why;
    for (char c : p.unknown)
      why += c == '\n' || c == '\r' ? ' ' : c;
    return t + "unknown " + numberText(p.time) + " " + why + "\nend\n";
  }
  t += "time " + numberText(p.time) + "\n";
  for (int i = 0; i < kProbes; ++i)
    t += "probe" + std::to_string(i + 1) + " " + numberText(p.x[i]) + " " + numberText(p.y[i]) +
         "\n";
  // A NaN angle is left out because readNumber would refuse it; without its line the field stays
  // NaN on reading.
  if (std::isfinite(p.rotangle)) t += "rotangle " + numberText(p.rotangle) + "\n";
  if (std::isfinite(p.rotatore)) t += "rotatore " + numberText(p.rotatore) + "\n";
  if (p.predicted) t += "predicted\n";
  return t + "end\n";
}

namespace {

// One line of the text form into p; false when it is none of its forms.
bool probeLine(std::string_view line, ProbePositions* p) {
  const std::vector<std::string_view> w = wordsOf(line);
  if (w.empty() || w[0].front() == '#') return true;
  if (w[0] == "format") return w.size() == 2 && w[1] == "1";
  if (w[0] == "predicted") return (p->predicted = w.size() == 1);
  if (w[0] == "unknown" && w.size() >= 3 && readNumber(w[1], &p->time)) {
    // The reason is the rest of the line from the third word on, so its inner spacing survives.
    p->unknown = std::string(line.substr(static_cast<size_t>(w[2].data() - line.data())));
    return true;
  }
  if (w.size() == 2 && (w[0] == "time" || w[0] == "rotangle" || w[0] == "rotatore"))
    return readNumber(w[1], w[0] == "time"       ? &p->time
                            : w[0] == "rotangle" ? &p->rotangle
                                                 : &p->rotatore);
  for (int i = 0; i < kProbes; ++i)
    if (w[0] == "probe" + std::to_string(i + 1))
      return w.size() == 3 && readNumber(w[1], &p->x[i]) && readNumber(w[2], &p->y[i]);
  return false;
}

} // namespace

bool parseProbes(const std::string& text, ProbePositions* out, std::string* why) {
  ProbePositions p;
  size_t at = 0;
  int number = 0;
  bool ended = false;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = std::string_view(text).substr(at, nl - at);
    at = nl + 1;
    ++number;
    if (ended) {
      *why = "line " + std::to_string(number) + ": text after the end line";
      return false;
    }
    if (line == "end") {
      ended = true;
    } else if (!probeLine(line, &p)) {
      *why = "line " + std::to_string(number) + ": '" + std::string(line.substr(0, 40)) +
             "' is no line of the probes' file";
      return false;
    }
  }
  // A file cut short at a line break still has valid lines; only the missing end line gives it
  // away.
  if (!ended) {
    *why = "the file ends before its end line";
    return false;
  }
  // An unknown record needs no positions; any other must satisfy known(), so "format 1" and "end"
  // alone are refused.
  if (p.unknown.empty() && !p.known()) {
    *why = "the probes' positions, the rotator's angles or the time are missing";
    return false;
  }
  *out = p;
  return true;
}

std::string ProbeMemory::defaultPath(bool shared) {
  const std::string folder = shared ? YsharedRoot() + "/Preferences" : YuserConfigFolder();
  return folder + "/" + YbundleIdentifier() + ".probes";
}

ProbeMemory::ProbeMemory(std::string path, bool shared) : path_(std::move(path)), shared_(shared) {}

ProbePositions ProbeMemory::read() const {
  ProbePositions p;
  if (path_.empty()) return p;
  FileError error;
  const std::optional<std::string> text = YreadSmallFile(path_, kFileSizeLimit, &error);
  if (!text) {
    // Nothing there: never read. Anything else is a file that says nothing usable.
    if (!error.missing()) p.unknown = "the probes' file cannot be read: " + error.text;
    return p;
  }
  std::string why;
  if (!parseProbes(*text, &p, &why)) {
    p = {};
    p.unknown = "the probes' file '" + path_ + "' does not read whole: " + why;
  }
  return p;
}

bool ProbeMemory::store(const ProbePositions& p, std::string* why) const {
  if (path_.empty()) {
    if (why) *why = "no file to keep the probes' positions in";
    return false;
  }
  // A bare file name, or one directly under the root, has no folder to make. The folder call's
  // result is not looked at; the write below reports its own failure.
  const auto slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    YcreateFolder(path_.substr(0, slash), true, shared_ ? 0777 : -1);
  FileError error;
  // Worth no wait for the disk: a crash loses a reading, which the next update takes again.
  if (YwriteFileAtomically(path_, formatProbes(p), shared_ ? 0666 : 0600, &error, false))
    return true;
  if (why) *why = error.text;
  return false;
}

// The fresh ProbePositions drops the old coordinates. why must not be empty, since formatProbes
// and known() tell an unknown record by that text.
bool ProbeMemory::forget(const std::string& why, double now) const {
  ProbePositions p;
  p.time = now;
  p.unknown = why;
  return store(p);
}

} // namespace jog
