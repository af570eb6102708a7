#pragma once
// The jog window's angle arithmetic and compass drawing, kept free of any window so that it can
// be checked on plain numbers and on a QImage. Angles are degrees; compass angles are measured
// from straight up, turning clockwise on the screen.
#include <QColor>
#include <QImage>
#include <QString>

namespace compass {

// Degrees per radian, as the drawing and the step rotation use it.
inline constexpr double kDegPerRad = 57.29577951308232;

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

} // namespace compass

namespace compass {

// How the jog window dresses a compass beyond the plain drawing above. With marks off, the
// plain drawing's black ring, its line colour and a ratio of 1, the picture is the plain
// drawing's, pixel for pixel.
struct Style {
  QColor ring{0, 0, 0};
  QColor lines;
  // Letters and the instrument-up mark.
  QColor marksColor{0, 0, 0};
  // N and E at the ends of the sky compass's lines; on the telescope compass dashed lines and a
  // mark for the instrument's up direction. Line style and letters tell the compasses apart
  // where their colours cannot (red-green colour blindness, the night palette's reds).
  bool marks = false;
  bool telescope = false;
  // Device pixels per logical pixel: the image has w x h logical pixels and this many times as
  // many device pixels on each side, so that it stays sharp on a scaled screen.
  double devicePixelRatio = 1.0;
};

// Where the sky compass's letters are centred in a w x h view (logical pixels, origin at the
// bottom left): N just outside the ring beyond the north line's end, E just beyond the east
// line's end, inside the ring. fontPixels is the letters' height.
struct Letters {
  float nX;
  float nY;
  float eX;
  float eY;
  float fontPixels;
};
Letters letters(double w, double h, double north, double east);

// A dressed compass; a null image when either side is not positive.
QImage draw(int w, int h, const Style& style, double north, double east);

// "north 20°, east 110°": the two angles in whole degrees, turned into (-180, 180].
QString anglesInWords(double north, double east);

} // namespace compass

namespace compass {

// The motion drawn over a compass, in other colours than the compass itself: nothing of it
// touches a pixel when there is nothing to show. Angles as for the compass (degrees from
// straight up, clockwise on the screen); lengths as fractions of the ring's radius.
struct Motion {
  bool pending = false; // the step that a direction control under the pointer or focus would make
  double pendingAngle = 0;
  bool last = false; // the last step made, drawn faintly
  double lastAngle = 0;
  bool total = false; // the ledger's total: a ring where it has taken the pointing
  double totalAngle = 0;
  double totalFraction = 0; // of the largest total, held within the ring
  QColor pendingColor{255, 140, 0};
  QColor totalColor{0, 110, 255};
};

// The screen angle of an instrument-frame step: Up is 0, Right is 90 whatever the parity, since
// the buttons are named for the direction in the picture.
double stepAngle(double x, double y, double parity);

// Draws the motion over a compass image of w x h logical pixels.
void drawMotion(QImage& image, const Motion& motion);

} // namespace compass
