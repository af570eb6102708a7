#pragma once
// The guider frame on screen: the newest frame stretched to grey levels, zoomed and panned, with
// the boresight, north and east, the instrument's up and right, and the preview of a move drawn
// over it. It shows and reports; what a click or a drag means is the acquisition window's.
//
// Pixels: the frame is rendered at the widget's device pixels (one byte each, renderFrame of
// FrameDisplay.h) only when the frame, the levels, the zoom, the pan, the size or the screen
// changed; the overlays are drawn in logical coordinates over it, so that they stay sharp at any
// pixel ratio. At night the grey levels become reds and the overlays reds and dim reds.
//
// Gestures: a left click, a left drag (a box around a star), a left drag with Shift (a vector
// from one place to another); the wheel zooms around the pointer, the right or middle button
// pans; "+", "-", "0" (fit) and "1" (one frame pixel per screen pixel) from the keyboard.
//
// Ownership: the view shares the frame it shows (ShownFrame) with its window. Main thread only.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BoresightOffset.h"
#include "FrameDisplay.h"
#include "FrameWatcher.h"

// A frame as the view keeps it: the pixels in compact form, its world coordinates, and the
// levels of the stretch it was read with.
struct ShownFrame {
  std::string path;
  acquire::FileStamp stamp;
  acquire::CompactImage image;
  std::shared_ptr<const acquire::WorldCoords> wcs; // null when the header has none
  std::string wcsMessage;
  acquire::Stretch stretch;
  acquire::Levels levels;
};

class FrameView : public QWidget {
public:
  explicit FrameView(QWidget* parent = nullptr);

  // What is drawn over the frame (frame pixel coordinates, FitsImage.h's).
  struct Overlay {
    std::optional<acquire::PixelPos> boresight;
    acquire::FrameAxes axes;
    // The preview of a move: the star (or the place) from which an arrow goes to where it will
    // be, and its text; a box around the star measured.
    std::optional<acquire::PixelPos> from;
    std::optional<acquire::PixelPos> to;
    QString text;
    std::optional<acquire::PixelBox> box;
  };

  void setFrame(std::shared_ptr<const ShownFrame> frame);
  const std::shared_ptr<const ShownFrame>& frame() const { return frame_; }
  void setLevels(const acquire::Levels& levels);
  const acquire::Levels& levels() const { return levels_; }
  void setOverlay(const Overlay& overlay);
  const Overlay& overlay() const { return overlay_; }

  // Screen (logical) pixels per frame pixel; fit() makes the whole frame fill the view.
  double zoom() const { return zoom_; }
  void setZoom(double zoom, std::optional<QPointF> around = std::nullopt);
  void fit();
  bool fitted() const { return fitted_; }
  // The frame's place at the centre of the view; pans there.
  acquire::PixelPos centre() const { return centre_; }
  void panTo(acquire::PixelPos centre);

  // Between the widget's logical coordinates and the frame's pixel coordinates.
  acquire::PixelPos toFrame(QPointF widget) const;
  QPointF toWidget(acquire::PixelPos frame) const;

  // What the gestures report to the window.
  std::function<void(acquire::PixelPos)> clicked;
  std::function<void(acquire::PixelPos a, acquire::PixelPos b)> boxDragged;
  std::function<void(acquire::PixelPos a, acquire::PixelPos b)> vectorDragged;
  std::function<void(std::optional<acquire::PixelPos>)> pointerMoved; // nothing: left the view

  // The overlay's texts (the directions' names, the preview's words) and where they are drawn,
  // widget coordinates: no two of them overlap.
  struct Label {
    QString text;
    QRectF rect;
  };
  std::vector<Label> labels() const;

  // The image last rendered (device pixels, one byte each); for tests and the benchmark.
  const QImage& rendered() const { return display_; }
  // How many times a frame has been painted since it was set (0: not yet on screen).
  int paintsOfFrame() const { return paintsOfFrame_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  // Renders the frame again when what it depends on changed.
  void renderIfStale();
  void colourTable();
  void drawOverlay(QPainter& p) const;
  void drawDrag(QPainter& p) const;
  double fitZoom() const;

  std::shared_ptr<const ShownFrame> frame_;
  acquire::Levels levels_;
  Overlay overlay_;
  double zoom_ = 1;
  acquire::PixelPos centre_;
  bool fitted_ = true;
  QImage display_;
  bool stale_ = true;
  int paintsOfFrame_ = 0;
  // The drag under way: where it began, where it is, and what it is.
  enum class Drag { None, Pending, Box, Vector, Pan };
  Drag drag_ = Drag::None;
  QPointF dragFrom_;
  QPointF dragTo_;
  acquire::PixelPos panFrom_;
};
