// The acquisition view offscreen: the newest frame of the configured folder on screen, its
// stretch and zoom, the pointer's readout, the preview of a click, a box and a vector, and the
// whole loop against zenta-sim writing frames: a star 20″ from the boresight, clicked and
// confirmed with Enter, lies on the boresight in the next frame.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "AcquireConfig.h"
#include "AcquisitionWindow.h"
#include "Centroid.h"
#include "Configuration.h"
#include "FitsMaker.h"
#include "FrameWatcher.h"
#include "Move.h"
#include "NightVision.h"
#include "SimRun.h"
#include "prefs.h"
#include "test_status_support.h"

namespace {

// The frame of the view tests: 200 x 150 pixels of sky (1000 and its noise) with one star at
// (120.3, 80.6), and the boresight at FITS (101, 76), 0-based (100, 75). No world coordinates:
// the configuration's plate scale (0.25″/px) and an unturned detector.
std::string testFrame() {
  fitsmaker::ImageSpec shape;
  shape.bitpix = 16;
  shape.bzero = 32768;
  shape.width = 200;
  shape.height = 150;
  shape.values.assign(200 * 150, 1000.0);
  fitsmaker::addStar(shape.values, 200, 150, 120.3, 80.6, 1.5e5, 3.0);
  fitsmaker::addNoise(shape.values, 10, 11);
  shape.cards = {{"BSIGHTX", 101.0}, {"BSIGHTY", 76.0}};
  return fitsmaker::image(shape);
}

// Written as a camera writes: under a hidden name, then renamed into place.
void putFrame(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string temp = dir + "/." + name;
  testenv::writeFile(temp, bytes);
  ASSERT_EQ(::rename(temp.c_str(), (dir + "/" + name).c_str()), 0);
}

QPoint at(FrameView* v, acquire::PixelPos p) {
  return v->toWidget(p).toPoint();
}

} // namespace

class AcquisitionView : public JogFixture {
protected:
  AcquisitionWindow* window() { return app->acquisitionWindow(); }
  FrameView* view() { return window()->view(); }

  // The manual configuration's camera: this folder, the rest as it is at first.
  void pointAt(const std::string& frames) {
    acquire::AcquireConfig c;
    c.frames = frames;
    ASSERT_TRUE(acquire::storeManualAcquire(c));
  }
  // Opens the view and waits for its first frame.
  void open() {
    app->setAcquisitionView(true);
    ASSERT_TRUE(window()->isVisible());
    ASSERT_TRUE(waitFor([&] { return window()->framesShown() > 0; }, 10000))
        << window()->statusText().toStdString();
    QApplication::processEvents();
  }
  void openOnTestFrame() {
    const std::string dir = testenv::freshDir("frames");
    putFrame(dir, "a.fits", testFrame());
    pointAt(dir);
    open();
  }
};

TEST_F(AcquisitionView, TheNewestFrameIsShownStretchedAtTheScreensPixels) {
  openOnTestFrame();
  ASSERT_TRUE(view()->frame());
  EXPECT_TRUE(view()->frame()->image.narrow()); // one copy, at the frame's own 16 bits
  EXPECT_NE(window()->statusText().indexOf(QStringLiteral("a.fits \u00b7 200 \u00d7 150")), -1)
      << window()->statusText().toStdString();
  ASSERT_TRUE(waitFor([&] { return view()->paintsOfFrame() > 0; }));
  const QImage& shown = view()->rendered();
  EXPECT_EQ(shown.size(), view()->size() * view()->devicePixelRatioF());
  // The sky stretch: the sky a dark grey (not black), the star's core white.
  const auto greyAt = [&](acquire::PixelPos p) {
    const QPointF w = view()->toWidget(p) * view()->devicePixelRatioF();
    return qRed(shown.pixel(w.toPoint()));
  };
  EXPECT_EQ(greyAt({120, 81}), 255);
  EXPECT_GT(greyAt({30, 30}), 0);
  EXPECT_LT(greyAt({30, 30}), 60);
  const acquire::Levels usual = view()->levels();
  EXPECT_LT(usual.high, 2000);
  // Min-max: the star's peak is the top, and the sky goes nearly black.
  window()->setStretch({acquire::StretchKind::MinMax, 0});
  EXPECT_GT(view()->levels().high, 9000);
  QApplication::processEvents();
  view()->repaint();
  EXPECT_LT(greyAt({30, 30}), 10);
}

TEST_F(AcquisitionView, TheWheelZoomsAroundThePointerAndThePointerReadsOff) {
  openOnTestFrame();
  const QPointF pointer(view()->width() * 0.3, view()->height() * 0.6);
  const acquire::PixelPos under = view()->toFrame(pointer);
  const double zoom = view()->zoom();
  QWheelEvent wheel(pointer, view()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view(), &wheel);
  EXPECT_NEAR(view()->zoom(), zoom * 1.25, 1e-9);
  EXPECT_NEAR(view()->toFrame(pointer).x, under.x, 1e-9);
  EXPECT_NEAR(view()->toFrame(pointer).y, under.y, 1e-9);
  QTest::keyClick(view(), Qt::Key_0);
  EXPECT_NEAR(view()->zoom(), zoom, 1e-9);

  // The pointer's place in FITS pixels and, at 0.25″/px, its offset from the boresight (100, 75).
  const QPoint w = at(view(), {60.4, 90.2});
  QTest::mouseMove(view(), w);
  const acquire::PixelPos f = view()->toFrame(w);
  const std::string expected = "x " + jog::fixed(f.x + 1, 1) + " y " + jog::fixed(f.y + 1, 1) +
                               " px \u00b7 " + jog::fixed(0.25 * (100 - f.x), 2) + "\u2033 left, " +
                               jog::fixed(0.25 * (f.y - 75), 2) + "\u2033 up of the boresight";
  EXPECT_EQ(window()->pointerText().toStdString(), expected);
}

TEST_F(AcquisitionView, AClickPreviewsTheMoveOntoTheBoresightAndEscapeForgetsIt) {
  openOnTestFrame();
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(view(), {121.5, 79.8}));
  ASSERT_TRUE(window()->hasPreview());
  const FrameView::Overlay o = view()->overlay();
  ASSERT_TRUE(o.from && o.to);
  EXPECT_NEAR(o.from->x, 120.3, 0.05);
  EXPECT_NEAR(o.from->y, 80.6, 0.05);
  EXPECT_EQ(o.to->x, 100);
  EXPECT_EQ(o.to->y, 75);
  // In the observer's words, at 0.25″/px: right and up of the boresight.
  const std::string words = jog::fixed(0.25 * (o.from->x - 100), 2) + "\u2033 right, " +
                            jog::fixed(0.25 * (o.from->y - 75), 2) + "\u2033 up";
  EXPECT_EQ(o.text.toStdString(), words);
  EXPECT_EQ(window()->previewText().toStdString().rfind(words + ": Enter moves the star", 0), 0u)
      << window()->previewText().toStdString();
  EXPECT_TRUE(window()->findChild<QPushButton*>(QStringLiteral("button_move"))->isEnabled());

  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(window()->hasPreview());
  EXPECT_FALSE(view()->overlay().from);

  // Empty sky: no star, and nothing to send.
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(view(), {30, 120}));
  EXPECT_FALSE(window()->hasPreview());
  EXPECT_EQ(view()->overlay().text.toStdString(), "no star here");
  EXPECT_NE(window()
                ->findChild<QLabel*>(QStringLiteral("label_preview"))
                ->text()
                .indexOf(QStringLiteral("no star here")),
            -1);
  EXPECT_FALSE(window()->confirmMove());
}

TEST_F(AcquisitionView, ABoxAroundAStarAndAShiftDragBetweenTwoPlaces) {
  openOnTestFrame();
  // A box dragged around the star measures the star in it.
  QTest::mousePress(view(), Qt::LeftButton, {}, at(view(), {110, 70}));
  QTest::mouseMove(view(), at(view(), {131, 92}));
  QTest::mouseRelease(view(), Qt::LeftButton, {}, at(view(), {131, 92}));
  ASSERT_TRUE(window()->hasPreview());
  ASSERT_TRUE(view()->overlay().box);
  EXPECT_NEAR(view()->overlay().from->x, 120.3, 0.05);
  window()->cancelMove();

  // With Shift, from the star to an empty place: the move that takes the star there.
  const acquire::PixelPos place{60.3, 40.7};
  QTest::mousePress(view(), Qt::LeftButton, Qt::ShiftModifier, at(view(), {120, 81}));
  QMouseEvent move(QEvent::MouseMove, view()->toWidget(place),
                   view()->mapToGlobal(view()->toWidget(place)), Qt::LeftButton, Qt::LeftButton,
                   Qt::ShiftModifier);
  QApplication::sendEvent(view(), &move);
  QTest::mouseRelease(view(), Qt::LeftButton, Qt::ShiftModifier, at(view(), place));
  ASSERT_TRUE(window()->hasPreview());
  const FrameView::Overlay o = view()->overlay();
  EXPECT_NEAR(o.from->x, 120.3, 0.05);
  const acquire::PixelPos to = view()->toFrame(at(view(), place));
  EXPECT_NEAR(o.to->x, to.x, 1e-9);
  EXPECT_EQ(o.text.toStdString(), jog::fixed(0.25 * (o.from->x - to.x), 2) + "\u2033 right, " +
                                      jog::fixed(0.25 * (o.from->y - to.y), 2) + "\u2033 up");
}

TEST_F(AcquisitionView, AtNightTheFrameIsRedAndClosingTheWindowTurnsTheToggleOff) {
  openOnTestFrame();
  ASSERT_TRUE(waitFor([&] { return view()->paintsOfFrame() > 0; }));
  EXPECT_EQ(view()->rendered().color(255), qRgb(255, 255, 255));
  app->setNightVision(true);
  QApplication::processEvents();
  const QRgb top = view()->rendered().color(255);
  EXPECT_GT(qRed(top), 150);
  EXPECT_EQ(qGreen(top), 0);
  EXPECT_EQ(qBlue(top), 0);
  const QImage grabbed = view()->grab().toImage();
  int coloured = 0;
  for (int y = 0; y < grabbed.height(); y += 3)
    for (int x = 0; x < grabbed.width(); x += 3) {
      const QRgb c = grabbed.pixel(x, y);
      coloured += qGreen(c) > 0 || qBlue(c) > 0;
    }
  EXPECT_EQ(coloured, 0); // the overlays too: nothing but reds
  app->setNightVision(false);

  window()->close();
  EXPECT_FALSE(app->controls().action_acquisitionView->isChecked());
  EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(jog::settings::acquisitionView.key));
  // A hidden view keeps no frame.
  EXPECT_FALSE(view()->frame());
}

// The loop in the window: zenta-sim writes a frame every 0.3 s with a star placed 20″
// from the boresight (12″ right, 16″ down); the observer clicks beside it and presses Enter; the
// press goes through the jog window's link; the next frame has the star on the boresight.
TEST_F(AcquisitionView, AStarTwentyArcsecondsAwayClickedAndConfirmedLandsOnTheBoresight) {
  SimRun sim({"--frame-star", "12,-16", "--frame-seconds", "0.3"}, "window-loop");
  ASSERT_NE(sim.port(), 0);
  // 20″ is above the manual configuration's largest step at first.
  jog::settings::maxStep.remember(100);
  confirm("127.0.0.1", sim.port(), -120.0, -1, +1); // the manual configuration, as zenta-sim's
  pointAt(sim.dir());
  open();
  const acquire::PixelPos boresight{511.5, 511.5};
  // 12″ right and 16″ down at 0.25″/px; the click a pixel or two off.
  QTest::mouseClick(view(), Qt::LeftButton, {}, at(view(), {559.5 + 1.3, 447.5 - 0.8}));
  ASSERT_TRUE(window()->hasPreview()) << window()->previewText().toStdString();
  EXPECT_NEAR(view()->overlay().from->x, 559.5, 0.1);
  EXPECT_NEAR(view()->overlay().from->y, 447.5, 0.1);
  // About 12″ right and 16″ down, as far as the centroid goes.
  const QRegularExpression words(
      QStringLiteral("^1[12]\\.\\d\\d\u2033 right, 1[56]\\.\\d\\d\u2033 down: "));
  EXPECT_TRUE(words.match(window()->previewText()).hasMatch())
      << window()->previewText().toStdString();

  QTest::keyClick(window(), Qt::Key_Return);
  EXPECT_FALSE(window()->hasPreview());
  // The move's log line is written once the offset is answered and its waits are over: the
  // frame after the next one was surely made after the offset.
  ASSERT_TRUE(waitFor([&] { return logLinesWith("skyjogger: move acquire ") == 1; }, 15000))
      << testenv::readFile(appLog->logfile());
  settle();
  const std::string next = sim.frameAfter(sim.newest());
  ASSERT_FALSE(next.empty());
  acquire::Frame frame;
  std::string message;
  ASSERT_EQ(acquire::loadFrame(next, &frame, &message), 0) << message;
  acquire::Centroid landed;
  ASSERT_EQ(acquire::centroidAt(frame.image, boresight, {}, &landed, &message), 0) << message;
  const double miss =
      std::hypot(landed.position.x - boresight.x, landed.position.y - boresight.y) * 0.25;
  EXPECT_LT(miss, 0.2) << "the star landed " << miss << "″ from the boresight";

  // The window measured it too, on the first frame a second after the move.
  ASSERT_TRUE(waitFor([&] { return !window()->landingText().isEmpty(); }, 10000));
  const QString landing = window()->landingText();
  EXPECT_TRUE(landing.startsWith(QStringLiteral("After the move: the star lies 0.")))
      << landing.toStdString();
  EXPECT_EQ(logLinesWith("skyjogger: move acquire 1"), 1) << testenv::readFile(appLog->logfile());
  quit();
}

// Run again by app.scale2 on a screen scaled by 2.
class ScaledAcquisition : public AcquisitionView {};

TEST_F(ScaledAcquisition, TheFrameIsRenderedAtTheScreensDevicePixels) {
  openOnTestFrame();
  const double factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
  ASSERT_TRUE(waitFor([&] { return view()->paintsOfFrame() > 0; }));
  EXPECT_DOUBLE_EQ(view()->rendered().devicePixelRatio(), factor);
  EXPECT_EQ(view()->rendered().size(),
            QSize(std::lround(view()->width() * factor), std::lround(view()->height() * factor)));
}

// The overlay's texts at the boresight, where they crowd: the sky's and the instrument's
// directions pointing alike or opposite, and the preview's words over them on a short move.
// At the view's least size and at a usual one, no two of them overlap.
TEST(FrameViewLabels, NoTwoTextsOverlapAtTheLeastAndAUsualSize) {
  using acquire::PixelPos;
  const double s = std::sqrt(0.5);
  const struct Case {
    const char* name;
    acquire::FrameAxes axes;
    bool preview;
  } cases[] = {
      {"north along up, east along left, with a preview", {{0, 1}, {-1, 0}, {0, 1}, {1, 0}}, true},
      {"north along up, flipped: east along right", {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, false},
      {"turned by 45 degrees against the instrument", {{s, s}, {-s, s}, {0, 1}, {1, 0}}, true},
      {"right below the preview's words", {{0, -1}, {1, 0}, {0, 1}, {-1, 0}}, true},
  };
  for (const QSize size : {QSize(160, 160), QSize(640, 600)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.name << " at " << size.width() << " x " << size.height());
      FrameView view;
      view.resize(size);
      FrameView::Overlay o;
      o.boresight = PixelPos{0, 0};
      o.axes = c.axes;
      if (c.preview) {
        // A star 20 pixels right of and below the boresight, its arrow onto the boresight.
        o.from = PixelPos{20, -20};
        o.to = PixelPos{0, 0};
        o.text = QStringLiteral("12.00\u2033 right, 16.00\u2033 down");
      }
      view.setOverlay(o);
      const std::vector<FrameView::Label> labels = view.labels();
      ASSERT_EQ(labels.size(), c.preview ? 5u : 4u);
      for (size_t i = 0; i < labels.size(); ++i) {
        // Nor does one hide the boresight or the star.
        EXPECT_FALSE(labels[i].rect.contains(view.toWidget(*o.boresight)));
        if (o.from) {
          EXPECT_FALSE(labels[i].rect.contains(view.toWidget(*o.from)));
        }
        for (size_t k = i + 1; k < labels.size(); ++k)
          EXPECT_FALSE(labels[i].rect.intersects(labels[k].rect))
              << labels[i].text.toStdString() << " and " << labels[k].text.toStdString();
      }
    }
  }
}
