#include "Compass.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace compass {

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

Pointers pointers(double pa, double para, double parity) {
  const bool positive = (parity > 0 && pa > 0) || (!(parity > 0) && pa < 0);
  const double k = positive ? 1.0 : -1.0;
  Pointers p{};
  const float skyNorth = static_cast<float>((para - std::fabs(pa)) * parity);
  p.skyNorth = skyNorth;
  p.skyEast = static_cast<float>(skyNorth + 90.0 * k);
  const double m = std::fabs(pa) * parity;
  p.teleNorth = static_cast<float>(-m);
  p.teleEast = static_cast<float>(-m - 90.0 * k);
  return p;
}

Geometry geometry(double w, double h, double north, double east) {
  Geometry g{};
  g.cx = static_cast<float>(w * 0.5);
  g.cy = static_cast<float>(h * 0.5);
  g.r = static_cast<float>(0.8 * std::min(g.cx, g.cy));
  const double n = north / kDegPerRad;
  const double e = east / kDegPerRad;
  g.northX = static_cast<float>(g.cx + g.r * std::sin(n));
  g.northY = static_cast<float>(g.cy + g.r * std::cos(n));
  g.eastX = static_cast<float>(g.cx + (g.r / 2) * std::sin(e));
  g.eastY = static_cast<float>(g.cy + (g.r / 2) * std::cos(e));
  return g;
}

namespace {
// A fresh image with the same pixels: one block copy, where QImage::copy goes line by line.
QImage copyOf(const QImage& from) {
  QImage image(from.width(), from.height(), from.format());
  if (image.isNull() || image.sizeInBytes() != from.sizeInBytes()) return from.copy();
  std::memcpy(image.bits(), from.constBits(), static_cast<size_t>(from.sizeInBytes()));
  return image;
}

// The circle is the same for every drawing of a given size and takes most of the drawing's time
// (an antialiased ellipse); it is drawn once per size and each drawing starts from a copy of it.
// The lines then go on top exactly as they would on a freshly drawn circle, so the pixels are
// the same. Two entries: the jog window has two compasses, usually of one size.
QImage ringImage(int w, int h) {
  struct Entry {
    int w = 0;
    int h = 0;
    QImage image;
  };
  // Drawing happens on the main thread; thread_local keeps any other caller (a test, a tool)
  // off the main thread's copies without a lock.
  thread_local std::array<Entry, 2> cache;
  thread_local size_t next = 0;
  for (const Entry& e : cache)
    if (e.w == w && e.h == h && !e.image.isNull()) return copyOf(e.image);

  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image; // too large to allocate: nothing to draw on
  image.fill(Qt::transparent);
  const Geometry g = geometry(w, h, 0.0, 0.0);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0, 0, 0, 255), 1.0));
  // The geometry has its origin at the bottom; the image has it at the top.
  painter.drawEllipse(QPointF(g.cx, h - g.cy), g.r, g.r);
  painter.end();

  Entry& slot = cache[next];
  next = (next + 1) % cache.size();
  slot.w = w;
  slot.h = h;
  slot.image = image;
  return copyOf(image);
}
} // namespace

QImage draw(int w, int h, const QColor& color, double north, double east) {
  if (w <= 0 || h <= 0) return {};
  QImage image = ringImage(w, h);
  if (image.isNull()) return image;
  const Geometry g = geometry(w, h, north, east);
  // The geometry has its origin at the bottom; the image has it at the top.
  auto at = [h](float x, float y) { return QPointF(x, h - y); };

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);

  QPen arrows(color, 2.0);
  arrows.setCapStyle(Qt::FlatCap);
  painter.setPen(arrows);
  const std::array<QLineF, 2> lines{QLineF(at(g.cx, g.cy), at(g.northX, g.northY)),
                                    QLineF(at(g.cx, g.cy), at(g.eastX, g.eastY))};
  for (const QLineF& line : lines) {
    // A reply that is not a number gives no line rather than a painter fed with NaN.
    if (std::isfinite(line.x2()) && std::isfinite(line.y2())) painter.drawLine(line);
  }
  painter.end();
  return image;
}

namespace {
struct StepEntry {
  std::string_view title;
  double x; // across the instrument, before the parity
  double y; // along the instrument
};
constexpr std::array<StepEntry, 4> kSteps{{
    {"Up", 0.0, -0.1},
    {"Down", 0.0, +0.1},
    {"Left", -0.1, 0.0},
    {"Right", +0.1, 0.0},
}};
} // namespace

Step jogStep(std::string_view title, double parity) {
  for (const StepEntry& e : kSteps) {
    if (e.title == title) {
      // Only the across-step follows the parity (a mirrored instrument swaps left and right).
      return {e.x * parity, e.y};
    }
  }
  return {0.0, 0.0};
}

} // namespace compass
