/*
 * Paints a frame scaled into the widget with marks, labels and a drag in progress on top, and
 * turns mouse, wheel and key input into zooming, panning or callbacks in frame coordinates. The
 * view is held as zoom_, in widget pixels per frame pixel, and centre_, the frame position at the
 * widget's middle; toFrame and toWidget convert through both. A change to these, the levels or the
 * frame sets stale_, and the next paintEvent renders display_ again. Overlay and drag are drawn
 * afresh in each paint and need no new rendering.
 */
#include "FrameView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

#include "NightVision.h"

namespace {

// Screen pixels a press must move before it is a drag rather than a click.
constexpr double kDragStart = 4;
// The arrows of the frame's directions, screen pixels from the boresight.
constexpr double kAxisLength = 48;
constexpr double kWheelStep = 1.25;
constexpr double kMostZoom = 32;

struct Palette {
  QColor boresight, sky, instrument, preview, box, text, textBack;
};

// By day the sky's directions in the sky compass's green and the instrument's in the telescope
// compass's red; at night only reds, told apart by brightness and dashes.
Palette overlayColours() {
  if (YnightVision())
    return {QColor(230, 0, 0), QColor(200, 0, 0), QColor(140, 0, 0),   QColor(255, 70, 40),
            QColor(150, 0, 0), QColor(200, 0, 0), QColor(0, 0, 0, 190)};
  return {QColor(0, 230, 230), QColor(0, 230, 0),     QColor(255, 60, 60), QColor(255, 160, 0),
          QColor(255, 230, 0), QColor(255, 255, 255), QColor(0, 0, 0, 160)};
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, Qt::PenStyle style,
           double width) {
  p.setPen(QPen(colour, width, style, Qt::RoundCap));
  p.drawLine(from, to);
  const QPointF d = to - from;
  const double n = std::hypot(d.x(), d.y());
  if (n < 1) return;
  const QPointF u = d / n;
  const QPointF side(-u.y(), u.x());
  // The head takes at most half the line: 10 pixels on a 48-pixel arrow, but 6 on one of 12.
  const double head = std::min(10.0, n / 2);
  QPainterPath tip;
  tip.moveTo(to);
  tip.lineTo(to - u * head + side * head * 0.45);
  tip.lineTo(to - u * head - side * head * 0.45);
  tip.closeSubpath();
  p.fillPath(tip, colour);
}

void label(QPainter& p, const QRectF& r, const QString& text, const Palette& c) {
  p.fillRect(r, c.textBack);
  p.setPen(c.text);
  p.drawText(r, Qt::AlignCenter, text);
}

// Where a label goes: the first place, out from where it belongs in rings of eight directions
// (its own direction first), at which it meets no label placed before it and stays within the
// view; then one that meets none but leaves the view (a text wider than a small view); where
// none is free, where it belongs. The directions' names crowd the boresight when two
// of them point alike (north along up) and the preview's words lie over them on a short move.
QRectF place(QRectF r, QPointF belongs, QPointF direction, const std::vector<QRectF>& taken,
             const QRectF& view) {
  // Ring 0 is the single place at belongs; rings 1 to 24 try 8 places each, 5 to 120 pixels out,
  // so a pass makes at most 193 tries.
  constexpr int kRings = 24;
  constexpr double kRingStep = 5;
  r.moveCenter(belongs);
  const double turn = std::atan2(direction.y(), direction.x());
  for (const bool within : {true, false}) {
    for (int ring = 0; ring <= kRings; ++ring) {
      for (int k = 0; k < (ring ? 8 : 1); ++k) {
        // Its own direction, then the two beside it, and so on round to the opposite one.
        const int side = (k + 1) / 2 * (k % 2 ? 1 : -1);
        // For k from 0 to 7, side runs 0, 1, -1, 2, -2, 3, -3, 4 in steps of 45 degrees; positive
        // is clockwise on the screen.
        const double a = turn + side * M_PI / 4;
        QRectF at = r;
        at.moveCenter(belongs + QPointF(std::cos(a), std::sin(a)) * ring * kRingStep);
        const bool free = std::none_of(taken.begin(), taken.end(),
                                       [&](const QRectF& t) { return t.intersects(at); });
        if (free && (!within || view.contains(at))) return at;
      }
    }
  }
  return r;
}

bool finite(acquire::PixelPos v) {
  return std::isfinite(v.x) && std::isfinite(v.y);
}

// The four directions drawn at the boresight: the sky's (solid) and the instrument's (dashed).
struct AxisMark {
  acquire::PixelPos dir;
  const char* name;
  bool sky;
};
// Feeds both labels and drawOverlay, so names and arrows agree. The order matters: labels places
// the names in it, so where up lies along north it is "Up" that gives way to "N".
std::array<AxisMark, 4> axisMarks(const acquire::FrameAxes& axes) {
  return {{{axes.north, "N", true},
           {axes.east, "E", true},
           {axes.up, "Up", false},
           {axes.right, "Right", false}}};
}

} // namespace

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends moves only while a button is held, and pointerMoved would miss a
  // hovering pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(160, 160);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// A frame of the same size as the last keeps zoom and centre; the first one, or one of another
// size, is fitted, which must wait until frame_ is stored because fit() measures it. The frame's
// own levels replace those given to setLevels.
void FrameView::setFrame(std::shared_ptr<const ShownFrame> frame) {
  const bool firstOrResized = !frame_ || !frame || frame_->image.width() != frame->image.width() ||
                              frame_->image.height() != frame->image.height();
  frame_ = std::move(frame);
  if (frame_) levels_ = frame_->levels;
  paintsOfFrame_ = 0;
  if (firstOrResized && frame_) fit();
  stale_ = true;
  update();
}

void FrameView::setLevels(const acquire::Levels& levels) {
  levels_ = levels;
  stale_ = true;
  update();
}

void FrameView::setOverlay(const Overlay& overlay) {
  overlay_ = overlay;
  update();
}

// The smaller ratio lets the whole frame show: 1000 x 500 in a 400 x 400 view gives min(0.4, 0.8)
// = 0.4. Without a frame, or with an empty one, the result is 1 and nothing is divided by zero.
double FrameView::fitZoom() const {
  if (!frame_ || frame_->image.width() <= 0 || frame_->image.height() <= 0) return 1;
  return std::min(width() / double(frame_->image.width()),
                  height() / double(frame_->image.height()));
}

void FrameView::fit() {
  fitted_ = true;
  zoom_ = fitZoom();
  // Whole numbers are pixel centres, so a frame 100 wide spans -0.5 to 99.5 and its middle is
  // 49.5.
  if (frame_) centre_ = {(frame_->image.width() - 1) / 2.0, (frame_->image.height() - 1) / 2.0};
  stale_ = true;
  update();
}

void FrameView::setZoom(double zoom, std::optional<QPointF> around) {
  const double fitting = fitZoom();
  // The inner min and max keep the lower bound at or under kMostZoom and the upper at or above it,
  // as std::clamp needs them in order. A fitting zoom of 0.5 allows 0.125 to 32; one of 200 allows
  // 32 to 200.
  zoom = std::clamp(zoom, std::min(fitting / 4, kMostZoom), std::max(fitting, kMostZoom));
  const QPointF at = around.value_or(QPointF(width() / 2.0, height() / 2.0));
  // Worked out with the old zoom_ and centre_, so it must come before the assignments below.
  const acquire::PixelPos fixed = toFrame(at);
  zoom_ = zoom;
  // The frame's place under the pointer stays under it.
  centre_.x = fixed.x - (at.x() - width() / 2.0) / zoom_;
  centre_.y = fixed.y + (at.y() - height() / 2.0) / zoom_;
  fitted_ = false;
  stale_ = true;
  update();
}

// The centre is not held within the frame. Clearing fitted_ stops a later resize from undoing the
// pan.
void FrameView::panTo(acquire::PixelPos centre) {
  centre_ = centre;
  fitted_ = false;
  stale_ = true;
  update();
}

// The inverse of toWidget; y changes sign because frame y grows upward and widget y downward. With
// a width of 400, centre_.x 500 and zoom_ 2, widget x 300 is frame x 500 + 100 / 2 = 550.
acquire::PixelPos FrameView::toFrame(QPointF w) const {
  return {centre_.x + (w.x() - width() / 2.0) / zoom_,
          centre_.y - (w.y() - height() / 2.0) / zoom_};
}

QPointF FrameView::toWidget(acquire::PixelPos f) const {
  return {width() / 2.0 + (f.x - centre_.x) * zoom_, height() / 2.0 - (f.y - centre_.y) * zoom_};
}

// display_ stores indices, so switching between grey and red takes a new table and no rendering.
// At night the brightest level is red 220, and level 128 becomes 128 * 220 / 255 = 110.
void FrameView::colourTable() {
  if (display_.isNull()) return;
  const bool night = YnightVision();
  QList<QRgb> table(256);
  for (int i = 0; i < 256; ++i)
    table[i] = night ? qRgb(i * 220 / 255, 0, 0) : qRgb(i, i, i);
  display_.setColorTable(table);
}

void FrameView::renderIfStale() {
  const qreal dpr = devicePixelRatioF();
  const QSize device(std::max(1, qRound(width() * dpr)), std::max(1, qRound(height() * dpr)));
  if (!frame_) {
    display_ = QImage();
    return;
  }
  // Size and ratio are compared besides stale_, since a move to a screen with another scale
  // changes them without a setter being called.
  if (!stale_ && display_.size() == device && display_.devicePixelRatio() == dpr) return;
  if (display_.size() != device) display_ = QImage(device, QImage::Format_Indexed8);
  acquire::ViewPort port;
  // Frame pixels per device pixel: zoom_ 2 on a screen with ratio 2 gives 0.25. left and top are
  // the frame position of the view's upper left corner, and top adds half the view's height
  // because frame y grows upward.
  port.scale = 1.0 / (zoom_ * dpr);
  port.left = centre_.x - width() / (2.0 * zoom_);
  port.top = centre_.y + height() / (2.0 * zoom_);
  acquire::renderFrame(frame_->image, levels_, port, display_.bits(), device.width(),
                       device.height(), static_cast<int>(display_.bytesPerLine()));
  display_.setDevicePixelRatio(dpr);
  colourTable();
  stale_ = false;
}

void FrameView::paintEvent(QPaintEvent*) {
  renderIfStale();
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!display_.isNull()) p.drawImage(QPointF(0, 0), display_);
  p.setRenderHint(QPainter::Antialiasing);
  drawOverlay(p);
  drawDrag(p);
  if (frame_) ++paintsOfFrame_;
}

// Order decides which label yields: the marks claim their room in taken first, then the preview's
// text, then the axis names, and each label avoids what came before it as far as place finds room.
std::vector<FrameView::Label> FrameView::labels() const {
  const Overlay& o = overlay_;
  const QFontMetricsF m(font());
  const QRectF view = QRectF(rect());
  std::vector<Label> out;
  std::vector<QRectF> taken;
  const auto add = [&](const QString& text, QPointF belongs, QPointF direction) {
    const QRectF r = m.boundingRect(text).adjusted(-3, -1, 3, 1);
    out.push_back({text, place(r, belongs, direction, taken, view)});
    taken.push_back(out.back().rect);
  };
  // No text over the marks either: the boresight's, the arrows (a few points along each) and the
  // star measured.
  const auto keepClear = [&](QPointF from, QPointF to) {
    constexpr double kStep = 8, kHalf = 4;
    // Squares 8 pixels wide, at most 8 apart, cover the line: 48 pixels give n = 6 and 7 squares.
    // When both ends coincide n is 0, and the test below avoids 0 / 0.
    const double n = std::ceil(std::hypot(to.x() - from.x(), to.y() - from.y()) / kStep);
    for (int k = 0; k <= n; ++k) {
      const QPointF at = n > 0 ? from + (to - from) * (k / n) : from;
      taken.push_back(QRectF(at - QPointF(kHalf, kHalf), at + QPointF(kHalf, kHalf)));
    }
  };
  if (o.boresight) {
    const QPointF b = toWidget(*o.boresight);
    taken.push_back(QRectF(b - QPointF(13, 13), b + QPointF(13, 13)));
    for (const auto& a : axisMarks(o.axes))
      if (finite(a.dir)) keepClear(b, b + QPointF(a.dir.x, -a.dir.y) * kAxisLength);
  }
  if (o.from) {
    const QPointF a = toWidget(*o.from);
    taken.push_back(QRectF(a - QPointF(7, 7), a + QPointF(7, 7)));
    if (o.to) keepClear(a, toWidget(*o.to));
  }
  // The preview's words first: they say what Enter will do.
  if (o.from && !o.text.isEmpty()) {
    const QPointF a = toWidget(*o.from);
    const QPointF mid = o.to ? (a + toWidget(*o.to)) / 2 : a;
    add(o.text, mid + QPointF(0, -16), QPointF(0, -1));
  } else if (!o.text.isEmpty()) {
    add(o.text, QPointF(width() / 2.0, 16), QPointF(0, 1));
  }
  if (o.boresight) {
    const QPointF b = toWidget(*o.boresight);
    for (const auto& a : axisMarks(o.axes)) {
      if (!finite(a.dir)) continue;
      const QPointF d(a.dir.x, -a.dir.y);
      add(QString::fromLatin1(a.name), b + d * (kAxisLength + 12), d);
    }
  }
  return out;
}

void FrameView::drawOverlay(QPainter& p) const {
  const Palette c = overlayColours();
  const Overlay& o = overlay_;
  if (o.box) {
    // The corners name pixel centres, so half a pixel is added on each side: x0 = 10 and x1 = 12
    // draw from 9.5 to 12.5, three whole pixels. The flipped y turns the rectangle upside down,
    // hence normalized().
    const QPointF a = toWidget({o.box->x0 - 0.5, o.box->y0 - 0.5});
    const QPointF b = toWidget({o.box->x1 + 0.5, o.box->y1 + 0.5});
    p.setPen(QPen(c.box, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(a, b).normalized());
  }
  if (o.boresight) {
    const QPointF b = toWidget(*o.boresight);
    for (const auto& a : axisMarks(o.axes)) {
      if (!finite(a.dir)) continue;
      // The frame's y grows upward, the screen's downward.
      const QPointF tip = b + QPointF(a.dir.x, -a.dir.y) * kAxisLength;
      arrow(p, b, tip, a.sky ? c.sky : c.instrument, a.sky ? Qt::SolidLine : Qt::DashLine, 1.5);
    }
    p.setPen(QPen(c.boresight, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b, 7, 7);
    p.drawLine(b + QPointF(-13, 0), b + QPointF(-4, 0));
    p.drawLine(b + QPointF(4, 0), b + QPointF(13, 0));
    p.drawLine(b + QPointF(0, -13), b + QPointF(0, -4));
    p.drawLine(b + QPointF(0, 4), b + QPointF(0, 13));
  }
  if (o.from) {
    const QPointF a = toWidget(*o.from);
    p.setPen(QPen(c.preview, 1.5));
    p.drawEllipse(a, 6, 6);
    if (o.to) arrow(p, a, toWidget(*o.to), c.preview, Qt::SolidLine, 2);
  }
  for (const Label& l : labels())
    label(p, l.rect, l.text, c);
}

void FrameView::drawDrag(QPainter& p) const {
  if (drag_ != Drag::Box && drag_ != Drag::Vector) return;
  const Palette c = overlayColours();
  if (drag_ == Drag::Box) {
    p.setPen(QPen(c.box, 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(dragFrom_, dragTo_).normalized());
  } else {
    arrow(p, dragFrom_, dragTo_, c.preview, Qt::DashLine, 1.5);
  }
}

// A view that is still fitted is fitted again; after a zoom or pan by hand, the zoom and the
// centred frame position stay.
void FrameView::resizeEvent(QResizeEvent*) {
  if (fitted_) fit();
  stale_ = true;
}

void FrameView::changeEvent(QEvent* event) {
  // Night vision changes the application's palette: the frame's reds and greys follow.
  if (event->type() == QEvent::PaletteChange) {
    colourTable();
    update();
  }
  QWidget::changeEvent(event);
}

// A left press is undecided at first: mouseMoveEvent makes it a box or a vector once it has moved
// far enough, otherwise the release counts as a click.
void FrameView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    drag_ = Drag::Pending;
  } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    drag_ = Drag::Pan;
    // Each move pans from this start by the whole distance dragged, so rounding does not build up
    // from move to move.
    panFrom_ = centre_;
  } else {
    return;
  }
  dragFrom_ = dragTo_ = event->position();
}

void FrameView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (pointerMoved) pointerMoved(frame_ ? std::optional(toFrame(at)) : std::nullopt);
  if (drag_ == Drag::None) return;
  dragTo_ = at;
  if (drag_ == Drag::Pan) {
    const QPointF d = at - dragFrom_;
    panTo({panFrom_.x - d.x() / zoom_, panFrom_.y + d.y() / zoom_});
    return;
  }
  // Shift is read once, as the drag passes the threshold; pressing or releasing it later does not
  // change the kind.
  if (drag_ == Drag::Pending &&
      std::hypot(at.x() - dragFrom_.x(), at.y() - dragFrom_.y()) > kDragStart)
    drag_ = event->modifiers().testFlag(Qt::ShiftModifier) ? Drag::Vector : Drag::Box;
  update();
}

// The state is cleared before the callbacks run, so they find no drag in progress. A click reports
// where the button went down, not where it came up; box and vector ends come in drag order,
// unsorted.
void FrameView::mouseReleaseEvent(QMouseEvent* event) {
  const Drag drag = drag_;
  drag_ = Drag::None;
  update();
  if (event->button() != Qt::LeftButton || !frame_) return;
  const acquire::PixelPos a = toFrame(dragFrom_);
  const acquire::PixelPos b = toFrame(event->position());
  if (drag == Drag::Pending && clicked) clicked(a);
  if (drag == Drag::Box && boxDragged) boxDragged(a, b);
  if (drag == Drag::Vector && vectorDragged) vectorDragged(a, b);
}

void FrameView::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for a usual wheel notch: two notches zoom by 1.25 * 1.25 = 1.5625, and finer
  // devices give fractions of a step.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0 || !frame_) return;
  setZoom(zoom_ * std::pow(kWheelStep, steps), event->position());
}

void FrameView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
  case Qt::Key_Plus:
  case Qt::Key_Equal:
    setZoom(zoom_ * kWheelStep);
    return;
  case Qt::Key_Minus:
    setZoom(zoom_ / kWheelStep);
    return;
  case Qt::Key_0:
    fit();
    return;
  case Qt::Key_1:
    // One frame pixel per logical pixel, so a screen with ratio 2 shows it as 2 x 2 device pixels.
    setZoom(1);
    return;
  default:
    QWidget::keyPressEvent(event);
  }
}

void FrameView::leaveEvent(QEvent* event) {
  if (pointerMoved) pointerMoved(std::nullopt);
  QWidget::leaveEvent(event);
}
