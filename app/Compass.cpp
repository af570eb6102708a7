#include "Compass.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace compass {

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

} // namespace compass

namespace compass {

Letters letters(double w, double h, double north, double east) {
  const Geometry g = geometry(w, h, north, east);
  // s is the half side the ring sits in: the ring at 0.8 s leaves 0.2 s outside it for N.
  const double s = std::min(g.cx, g.cy);
  const double n = north / kDegPerRad;
  const double e = east / kDegPerRad;
  const double nAt = 0.9 * s;
  const double eAt = 0.52 * s;
  Letters l{};
  l.nX = static_cast<float>(g.cx + nAt * std::sin(n));
  l.nY = static_cast<float>(g.cy + nAt * std::cos(n));
  l.eX = static_cast<float>(g.cx + eAt * std::sin(e));
  l.eY = static_cast<float>(g.cy + eAt * std::cos(e));
  l.fontPixels = static_cast<float>(0.16 * s);
  return l;
}

QImage draw(int w, int h, const Style& style, double north, double east) {
  if (w <= 0 || h <= 0) return {};
  const double ratio = style.devicePixelRatio > 0 ? style.devicePixelRatio : 1.0;
  QImage image(static_cast<int>(std::lround(w * ratio)), static_cast<int>(std::lround(h * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  const Geometry g = geometry(w, h, north, east);
  auto at = [h](double x, double y) { return QPointF(x, h - y); };

  // The painter works in logical pixels; the image's ratio scales everything to device pixels.
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(style.ring, 1.0));
  painter.drawEllipse(QPointF(g.cx, h - g.cy), g.r, g.r);

  QPen arrows(style.lines, 2.0);
  arrows.setCapStyle(Qt::FlatCap);
  if (style.marks && style.telescope) arrows.setDashPattern({3.0, 2.0});
  painter.setPen(arrows);
  const std::array<QLineF, 2> lines{QLineF(at(g.cx, g.cy), at(g.northX, g.northY)),
                                    QLineF(at(g.cx, g.cy), at(g.eastX, g.eastY))};
  const bool finite = std::isfinite(g.northX) && std::isfinite(g.northY) &&
                      std::isfinite(g.eastX) && std::isfinite(g.eastY);
  for (const QLineF& line : lines) {
    if (std::isfinite(line.x2()) && std::isfinite(line.y2())) painter.drawLine(line);
  }

  if (style.marks) {
    const double s = std::min(g.cx, g.cy);
    if (style.telescope) {
      // The instrument's up: a small wedge on the ring at the top, pointing outward.
      const double base = g.r + 0.02 * s;
      const double tip = g.r + 0.17 * s;
      const double half = 0.08 * s;
      const QPolygonF wedge{at(g.cx - half, g.cy + base), at(g.cx + half, g.cy + base),
                            at(g.cx, g.cy + tip)};
      painter.setPen(Qt::NoPen);
      painter.setBrush(style.marksColor);
      painter.drawPolygon(wedge);
    } else if (finite) {
      const Letters l = letters(w, h, north, east);
      QFont font;
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(l.fontPixels))));
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(style.marksColor);
      const double box = l.fontPixels * 1.4;
      auto letter = [&](double x, double y, const QString& text) {
        const QPointF c = at(x, y);
        painter.drawText(QRectF(c.x() - box / 2, c.y() - box / 2, box, box), Qt::AlignCenter, text);
      };
      letter(l.nX, l.nY, QStringLiteral("N"));
      letter(l.eX, l.eY, QStringLiteral("E"));
    }
  }
  painter.end();
  return image;
}

QString anglesInWords(double north, double east) {
  auto words = [](double a) {
    if (!std::isfinite(a)) return QStringLiteral("unknown");
    double d = std::fmod(a, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    long whole = std::lround(d);
    if (whole == -180) whole = 180;
    return QStringLiteral("%1°").arg(whole);
  };
  return QStringLiteral("north %1, east %2").arg(words(north), words(east));
}

} // namespace compass

namespace compass {

double stepAngle(double x, double y, double parity) {
  if (x == 0 && y == 0) return 0;
  return std::atan2(x * (parity < 0 ? -1.0 : 1.0), -y) * kDegPerRad;
}

namespace {

void arrow(QPainter& painter, const Geometry& g, double h, double angle, double fraction,
           const QColor& color) {
  const double a = angle / kDegPerRad;
  const QPointF from(g.cx, h - g.cy);
  const QPointF to(g.cx + g.r * fraction * std::sin(a), h - (g.cy + g.r * fraction * std::cos(a)));
  const double width = std::max(2.0, g.r / 25.0);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(from, to);
  // The head: two short strokes back from the tip.
  const double head = std::max(5.0, g.r / 6.0);
  for (double side : {-0.45, 0.45}) {
    const double b = a + M_PI + side;
    painter.drawLine(to, QPointF(to.x() + head * std::sin(b), to.y() - head * std::cos(b)));
  }
}

} // namespace

void drawMotion(QImage& image, const Motion& motion) {
  if (image.isNull() || !(motion.pending || motion.last || motion.total)) return;
  const double dpr = image.devicePixelRatio();
  const double w = image.width() / dpr;
  const double h = image.height() / dpr;
  const Geometry g = geometry(w, h, 0.0, 0.0);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (motion.last) {
    QColor faint = motion.pendingColor;
    faint.setAlpha(90);
    arrow(painter, g, h, motion.lastAngle, 0.6, faint);
  }
  if (motion.pending) arrow(painter, g, h, motion.pendingAngle, 0.75, motion.pendingColor);
  if (motion.total) {
    const double f = std::clamp(motion.totalFraction, 0.0, 1.0);
    const double a = motion.totalAngle / kDegPerRad;
    const QPointF at(g.cx + g.r * f * std::sin(a), h - (g.cy + g.r * f * std::cos(a)));
    const double size = std::max(3.0, g.r / 10.0);
    painter.setPen(QPen(motion.totalColor, std::max(2.0, g.r / 30.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, size, size);
    painter.drawLine(QPointF(at.x() - size * 1.6, at.y()), QPointF(at.x() + size * 1.6, at.y()));
    painter.drawLine(QPointF(at.x(), at.y() - size * 1.6), QPointF(at.x(), at.y() + size * 1.6));
  }
  painter.end();
}

} // namespace compass
