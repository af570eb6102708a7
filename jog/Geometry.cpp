#include "Geometry.h"

#include <array>
#include <cmath>

#include "ytime.h"

namespace jog {

double wrapPositionAngle(double sum) {
  double pa = sum;
  if (pa > 360.0) {
    // fmod is exact, so this is what repeated subtraction gives, without its unbounded loop.
    pa = std::fmod(pa, 360.0);
    if (pa == 0.0) pa = 360.0;
  } else if (pa < -360.0) {
    pa = std::fmod(pa, 360.0);
    if (pa == 0.0) pa = -360.0;
  }
  if (pa == 0.0) pa = 360.0;
  return pa;
}

double positionAngle(double elevation, double elsign, double offset) {
  return wrapPositionAngle(elsign * elevation + offset);
}

namespace {
struct Entry {
  Direction direction;
  std::string_view title;
  std::string_view word;
  double x; // across the instrument, per unit step, before the parity
  double y; // along the instrument, per unit step
};
constexpr std::array<Entry, 4> kTable{{
    {Direction::Up, "Up", "up", 0.0, -1.0},
    {Direction::Down, "Down", "down", 0.0, +1.0},
    {Direction::Left, "Left", "left", -1.0, 0.0},
    {Direction::Right, "Right", "right", +1.0, 0.0},
}};

const Entry& entryOf(Direction d) {
  for (const Entry& e : kTable)
    if (e.direction == d) return e;
  return kTable[0];
}
} // namespace

std::optional<Direction> directionFromTitle(std::string_view title) {
  for (const Entry& e : kTable)
    if (e.title == title) return e.direction;
  return std::nullopt;
}

std::optional<Direction> directionFromWord(std::string_view word) {
  // ASCII only: the words are English and the comparison must not follow the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const Entry& e : kTable) {
    if (e.word.size() != word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i)
      same = lower(word[i]) == e.word[i];
    if (same) return e.direction;
  }
  return std::nullopt;
}

const char* directionTitle(Direction d) {
  return entryOf(d).title.data();
}

Step directionStep(Direction d, double size, double parity) {
  const Entry& e = entryOf(d);
  // The unit table times the size: 0.1 gives exactly the window's 0.1 and -0.1 (and the same
  // signed zeros, which reach the rotation).
  return {e.x * size * parity, e.y * size};
}

namespace {
// Only the sign of the parity counts, as in directionStep with a parity of +1 or -1.
double paritySign(double parity) {
  return parity < 0 ? -1.0 : 1.0;
}
} // namespace

Detector toDetector(Step step, double parity) {
  // 0.0 - y rather than -y: a step with no vertical part is 0 up, not -0.
  return {step.x * paritySign(parity), 0.0 - step.y};
}

Step fromDetector(Detector d, double parity) {
  return {d.right * paritySign(parity), 0.0 - d.up};
}

AzEl rotate(Step step, double pa) {
  AzEl out;
  YrotateOffset(&out.az, &out.el, step.x, step.y, pa);
  return out;
}

} // namespace jog
