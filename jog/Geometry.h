#pragma once
// The geometry of a jog: the position angle from the elevation, the direction table with its
// parity, and the rotation of an instrument-frame step into an azimuth/elevation offset.
// Angles are degrees; steps and offsets are in the server's units.
#include <optional>
#include <string_view>

namespace jog {

// Wraps a position-angle sum into [-360, 360] keeping its sign; 0 becomes 360. The same as
// subtracting (adding) 360 while above 360 (below -360), but bounded for any input.
double wrapPositionAngle(double sum);

// elsign * elevation + offset, wrapped.
double positionAngle(double elevation, double elsign, double offset);

enum class Direction { Up, Down, Left, Right };

// "Up", "Down", "Left", "Right": the window's button titles (exact, case-sensitive).
std::optional<Direction> directionFromTitle(std::string_view title);
// "up", "down", "left", "right": the command line's words, in any case ("UP", "Left").
std::optional<Direction> directionFromWord(std::string_view word);
// The button title of a direction.
const char* directionTitle(Direction d);

// An offset in the instrument's own frame: x across, y along the instrument's vertical.
struct Step {
  double x = 0;
  double y = 0;
  bool operator==(const Step&) const = default;
};

// The instrument-frame step of one move of `size` in a direction. Only the across-step follows
// the parity (a mirrored instrument swaps left and right); Up is y = -size.
Step directionStep(Direction d, double size, double parity);

// A step as the observer sees it on the detector: how far right and how far up (negative: left,
// down). Right is where the Right button moves, whatever the parity; up is where Up moves. The
// instrument frame's own signs (Up is y < 0, a mirrored instrument's Right is x < 0) stay
// behind these two functions.
struct Detector {
  double right = 0;
  double up = 0;
};
Detector toDetector(Step step, double parity);
Step fromDetector(Detector d, double parity);

// An azimuth/elevation offset.
struct AzEl {
  double az = 0;
  double el = 0;
};

// The step turned by the position angle (YrotateOffset).
AzEl rotate(Step step, double pa);

} // namespace jog
