#pragma once
// The jog window's angle arithmetic and compass drawing, kept free of any window so that it can
// be checked on plain numbers and on a QImage. Angles are degrees; compass angles are measured
// from straight up, turning clockwise on the screen.
#include <QColor>
#include <QImage>
#include <string_view>

namespace compass {

// Degrees per radian, as the drawing and the step rotation use it.
inline constexpr double kDegPerRad = 57.29577951308232;

// Wraps a position-angle sum into [-360, 360] keeping its sign; 0 becomes 360. Equivalent to
// subtracting (adding) 360 while above 360 (below -360), but bounded for any input, so a wild
// reply from the server cannot spin the main thread.
double wrapPositionAngle(double sum);

// elsign * elevation + offset, wrapped.
double positionAngle(double elevation, double elsign, double offset);

// The four angles handed to the drawing, in single precision as the drawing takes them.
struct Pointers {
  float skyNorth;
  float skyEast;
  float teleNorth;
  float teleEast;
};
Pointers pointers(double pa, double para, double parity);

// Where the circle and the two lines go in a w x h image, with the origin in the lower-left
// corner and y growing upward (flip y for a QImage).
struct Geometry {
  float cx;
  float cy;
  float r;
  float northX;
  float northY;
  float eastX;
  float eastY;
};
Geometry geometry(double w, double h, double north, double east);

// A w x h transparent image with a black circle and, in the given colour, a full-radius line
// toward north and a half-radius line toward east. A null image when either side is not positive.
QImage draw(int w, int h, const QColor& color, double north, double east);

// Instrument-frame step of one press of a direction button, chosen by the button's title.
struct Step {
  double x;
  double y;
};
// Unknown titles step by (0, 0): the press still runs its whole sequence, with zero offsets.
Step jogStep(std::string_view title, double parity);

} // namespace compass
