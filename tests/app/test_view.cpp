// The window for the dark: dressed compasses (letters, the instrument-up mark, dashes, the
// screen's pixel ratio), a layout that gives its room to the compasses, night vision on every
// window, the keyboard and screen-reader side, Cancel and Escape, About and the transcript.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Compass.h"
#include "FakeZenta.h"
#include "LogWindow.h"
#include "NightVision.h"
#include "VelkIO.h"
#include "bundle.h"
#include "prefs.h"
#include "test_status_support.h"

namespace {

// Sky compasses are drawn in green and telescope compasses in red. Blue is kept for letters and
// marks in the drawing tests, so a blue pixel can be told from a line by its colour alone.
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// QImage's equality also compares the pixel format, so the file is converted to the format the
// drawing is compared in. A file that can't be read gives a null image, which the caller checks
// before comparing.
QImage reference(const char* name) {
  const QString path = QStringLiteral(SKYJOGGER_TEST_DATA "/compass-reference/%1.png").arg(name);
  return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Sets nothing but the line colour, so the other members keep their defaults. The pixel-for-pixel
// test therefore also pins those defaults: a default that added letters or dashes would break it.
compass::Style plain(const QColor& lines) {
  compass::Style s;
  s.lines = lines;
  return s;
}

// Pixels of roughly the colour, by their top-left coordinates.
std::vector<QPoint> pixelsOf(const QImage& image, const QColor& want) {
  // Points come row by row with y counted downward, while Geometry and Letters count y upward from
  // the bottom. Callers convert with height - (y + 0.5), the half reaching the middle of the
  // pixel.
  std::vector<QPoint> found;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (isColour(image.pixelColor(x, y), want)) found.push_back({x, y});
  return found;
}

// A window's picture is red on black: not one pixel with any green or blue.
void expectRedOnBlack(QWidget* w, const char* what) {
  // An ASSERT in here leaves this helper but not the calling test, so several windows can be
  // checked in a row. The trace tells which of them failed.
  SCOPED_TRACE(what);
  const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(image.isNull());
  // The checks on green and blue alone would pass for an all-black window, so red brighter than
  // 120 has to show too. Values from 40 to 120, such as the soft edges of text, count neither as
  // bright nor as dark.
  int bright = 0;
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      ASSERT_LE(c.green(), 0) << x << "," << y;
      ASSERT_LE(c.blue(), 0) << x << "," << y;
      if (c.red() > 120) ++bright;
      if (c.red() < 40) ++dark;
    }
  EXPECT_GT(bright, 20) << "red text shows";
  EXPECT_GT(dark, image.width() * image.height() / 2) << "mostly black";
}

QString accessibleText(QObject* o, QAccessible::Text t) {
  // An object without an accessible interface gives an empty string, so the comparison in the
  // caller fails with a readable message and no null pointer is followed.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
  return iface ? iface->text(t) : QString();
}

} // namespace

// ---- The dressed drawing, on images alone ----

TEST(CompassDressing, PlainStyleIsTheDrawingAsItWasPixelForPixel) {
  // The cases cover both senses of east: 90 degrees above north (20 and 110) and 90 below it (20
  // and -70). They also cover negative angles, angles beyond 180, and views that are not square or
  // have odd sides.
  struct Case {
    const char* name;
    int w, h;
    QColor colour;
    double north, east;
  } cases[] = {
      {"view100x60-n0-e90", 100, 60, kGreen, 0, 90},
      {"sky120-n20-e110", 120, 120, kGreen, 20, 110},
      {"tele120-n-30-e-120", 120, 120, kRed, -30, -120},
      {"sky120-n20-e-70", 120, 120, kGreen, 20, -70},
      {"tele120-n-30-e60", 120, 120, kRed, -30, 60},
      {"sky120-n-20-e-110", 120, 120, kGreen, -20, -110},
      {"tele120-n30-e120", 120, 120, kRed, 30, 120},
      {"sky191x157-n200-e290", 191, 157, kGreen, 200, 290},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage want = reference(c.name);
    ASSERT_FALSE(want.isNull());
    const QImage dressed = compass::draw(c.w, c.h, plain(c.colour), c.north, c.east);
    // Both overloads have to give the reference image: the one taking a style with nothing but its
    // colour set, and the one taking the bare colour. A change to either that moves a single pixel
    // shows here.
    EXPECT_EQ(dressed, want);
    EXPECT_EQ(compass::draw(c.w, c.h, c.colour, c.north, c.east), want);
  }
}

TEST(CompassDressing, LettersSitBeyondTheEndsOfTheSkyLines) {
  struct Case {
    int w, h;
    double north, east;
  } cases[] = {{100, 60, 0, 90},
               {120, 120, 20, 110},
               {120, 120, 20, -70},
               {120, 120, -20, -110},
               {191, 157, 200, 290}};
  // The 100 x 60 view: centre (50, 30), ring 24; N straight up at 27, E to the right at 15.6.
  const compass::Letters first = compass::letters(100, 60, 0, 90);
  // Letter positions are centres, with y upward from the bottom: N lies 27 above the centre, so 30
  // + 27 = 57, and E lies 15.6 to its right, so 50 + 15.6 = 65.6.
  EXPECT_NEAR(first.nX, 50, 1e-4);
  EXPECT_NEAR(first.nY, 57, 1e-4);
  EXPECT_NEAR(first.eX, 65.6, 1e-4);
  EXPECT_NEAR(first.eY, 30, 1e-4);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.north << " " << c.east);
    const compass::Geometry g = compass::geometry(c.w, c.h, c.north, c.east);
    const compass::Letters l = compass::letters(c.w, c.h, c.north, c.east);
    // Half the shorter side, which is the room there is from the centre to the nearest edge: 30
    // for the 100 x 60 view.
    const double s = std::min(g.cx, g.cy);
    // On each line's ray, past its end: N outside the ring, inside the image; E inside the ring.
    auto along = [&](double x, double y, double angle) {
      const double dx = x - g.cx, dy = y - g.cy;
      // Angles run clockwise from straight up, so a ray points along (sin a, cos a), and dx cos a
      // - dy sin a is the distance sideways from it. For E at 90 degrees, dx = 15.6 and dy = 0
      // give 0. The result is the distance from the centre.
      const double a = angle / compass::kDegPerRad;
      EXPECT_NEAR(dx * std::cos(a) - dy * std::sin(a), 0.0, 1e-3) << "on the ray";
      return std::hypot(dx, dy);
    };
    // Half the font size on either side stands for the letter's extent. In the 100 x 60 view N at
    // 27 has to fit between the ring at 24 and the edge at 30, and E at 15.6 between half the
    // ring's radius, 12, and the ring.
    const double nAt = along(l.nX, l.nY, c.north);
    EXPECT_GT(nAt - l.fontPixels / 2, g.r);
    EXPECT_LE(nAt + l.fontPixels / 2, s + 1e-3);
    const double eAt = along(l.eX, l.eY, c.east);
    EXPECT_GT(eAt - l.fontPixels / 2, g.r / 2);
    EXPECT_LT(eAt + l.fontPixels / 2, g.r);

    // The drawing puts letter pixels there and nowhere else.
    compass::Style style = plain(kGreen);
    // Letters in a colour of their own make each blue pixel a letter pixel, so the check below can
    // look at the blue ones and ignore the green lines and ring.
    style.marks = true;
    style.marksColor = kBlue;
    const QImage image = compass::draw(c.w, c.h, style, c.north, c.east);
    const auto blue = pixelsOf(image, kBlue);
    ASSERT_GT(blue.size(), 4u);
    const double reach = l.fontPixels;
    // Both flags are needed: the check for stray pixels would also pass if just one of the two
    // letters were drawn.
    bool nearN = false, nearE = false;
    for (const QPoint& p : blue) {
      // Distance from the middle of the pixel to the letter's centre, with y turned upward. In a
      // view 60 high, row 2 lies at 60 - 2.5 = 57.5, half a pixel above an N centred at 57.
      const double dn = std::hypot(p.x() + 0.5 - l.nX, c.h - (p.y() + 0.5) - l.nY);
      const double de = std::hypot(p.x() + 0.5 - l.eX, c.h - (p.y() + 0.5) - l.eY);
      nearN |= dn < reach;
      nearE |= de < reach;
      EXPECT_TRUE(dn < reach || de < reach) << "stray letter pixel " << p.x() << "," << p.y();
    }
    EXPECT_TRUE(nearN);
    EXPECT_TRUE(nearE);
  }
}

TEST(CompassDressing, TelescopeCompassIsDashedWithAnUpMarkAndNoLetters) {
  compass::Style style = plain(kRed);
  style.marks = true;
  style.telescope = true;
  style.marksColor = kBlue;
  const int side = 200;
  // With north at 90 the north line lies flat, so its dashes can be counted along one row. The
  // side is even, so the centre falls between rows 99 and 100, and red in either of them counts as
  // the line.
  const QImage image = compass::draw(side, side, style, 90, 180); // north to the right
  const compass::Geometry g = compass::geometry(side, side, 90, 180);
  // Along the north line (row of the centre), red and gaps alternate: a dashed line.
  int runs = 0;
  bool inRed = false;
  // The scan starts two pixels right of the centre and stops short of the line's end, so what is
  // drawn at the two ends is not counted. A run begins where red follows a gap: a solid line would
  // give one run, and four are asked for.
  for (int x = static_cast<int>(g.cx) + 2; x < static_cast<int>(g.northX) - 1; ++x) {
    const bool red = isColour(image.pixelColor(x, side / 2 - 1), kRed) ||
                     isColour(image.pixelColor(x, side / 2), kRed);
    if (red && !inRed) ++runs;
    inRed = red;
  }
  EXPECT_GE(runs, 4) << "dashes along the north line";
  // The mark for the instrument's up sits just outside the ring, straight up; nothing else blue.
  const auto blue = pixelsOf(image, kBlue);
  ASSERT_FALSE(blue.empty());
  for (const QPoint& p : blue) {
    // The mark may spread up to a tenth of the side, 20 pixels here, to the left or right of the
    // centre. The height is measured upward from the centre, so a mark below it would give a
    // negative number and fail.
    EXPECT_NEAR(p.x() + 0.5, g.cx, 0.1 * side) << p.x();
    const double up = side - (p.y() + 0.5) - g.cy;
    EXPECT_GT(up, g.r) << p.y();
  }
  // The sky compass with the same style keeps a solid line.
  style.telescope = false;
  const QImage sky = compass::draw(side, side, style, 90, 180);
  for (int x = static_cast<int>(g.cx) + 2; x < static_cast<int>(g.northX) - 1; ++x)
    EXPECT_TRUE(isColour(sky.pixelColor(x, side / 2 - 1), kRed) ||
                isColour(sky.pixelColor(x, side / 2), kRed))
        << x;
}

TEST(CompassDressing, ImageCarriesTheScreensPixelRatio) {
  for (double ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    compass::Style style = plain(kGreen);
    style.devicePixelRatio = ratio;
    const QImage image = compass::draw(100, 60, style, 0, 90);
    // The size asked for is logical and the image holds device pixels: 100 x 60 at a ratio of 1.5
    // gives 150 x 90. The image has to carry the ratio as well, or Qt would show it 1.5 times too
    // large.
    EXPECT_EQ(image.size(), QSize(std::lround(100 * ratio), std::lround(60 * ratio)));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), ratio);
    // The north line's top end at logical (50, 54) from the bottom, in device pixels.
    EXPECT_TRUE(isColour(
        image.pixelColor(static_cast<int>(50 * ratio) - 1, static_cast<int>((60 - 50) * ratio)),
        kGreen));
    EXPECT_FALSE(isColour(
        image.pixelColor(static_cast<int>(50 * ratio) - 1, static_cast<int>((60 - 56) * ratio)),
        kGreen));
  }
}

TEST(CompassDressing, AnglesInWordsAreWholeDegreesAroundUp) {
  // Angles are brought into the range above -180 up to and including 180: 200 becomes 200 - 360 =
  // -160, and both -180 and 540 become 180. Rounding -0.4 has to give 0 without a minus sign, and
  // an angle that is not a number reads "unknown".
  struct Case {
    double north, east;
    const char* words;
  } cases[] = {
      {20, 110, "north 20°, east 110°"},    {-30, -120, "north -30°, east -120°"},
      {200, 290, "north -160°, east -70°"}, {-180, 540, "north 180°, east 180°"},
      {19.6, -0.4, "north 20°, east 0°"},   {std::nan(""), 0, "north unknown, east 0°"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compass::anglesInWords(c.north, c.east).toStdString(), c.words);
}

// ---- The jog window ----

class DarkWindow : public JogFixture {
protected:
  FakeZenta server;

  void SetUp() override {
    JogFixture::SetUp();
    // These two answers have to be in place before the first confirm, whose status update reads
    // them. With offset 0 and both signs +1 they give the sky compass 20 and 110 and the telescope
    // compass -30 and -120, the angles expected further down.
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
  }
  void TearDown() override {
    // Night vision changes the palette of the whole application, so a test that stops early while
    // it is on would colour the tests after it. It is switched off while the application still
    // exists.
    YsetNightVision(false);
    JogFixture::TearDown();
  }
  void showJog() {
    app->controls().gpWindow->show();
    app->controls().gpWindow->activateWindow();
    // The window system activates a window some time after the request, and keyboard focus depends
    // on it, so the helper waits before a test sends keys or asks for the focus widget.
    ASSERT_TRUE(waitFor([&] { return app->controls().gpWindow->isActiveWindow(); }));
  }
};

TEST_F(DarkWindow, CompassesGrowWithTheWindowAndTheLayoutHasNoDeadBand) {
  showJog();
  confirm("127.0.0.1", server.port(), 0.0, +1, +1);
  int lastSide = 0;
  int lastHeight = 0;
  int gap = -1;
  // The window first grows and then shrinks again, so a layout that stretched and did not give the
  // room back would show in the third step.
  for (QSize size : {QSize(440, 430), QSize(700, 760), QSize(520, 500)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    app->controls().gpWindow->resize(size);
    ASSERT_TRUE(waitFor([&] { return app->controls().gpWindow->size() == size; }));
    QCoreApplication::processEvents();
    for (QLabel* view : {app->controls().view_compass, app->controls().view_tele}) {
      // The picture must be as large as the label's inner area after each resize, which means it
      // was drawn anew for that size.
      const QPixmap pix = view->pixmap();
      EXPECT_EQ(pix.deviceIndependentSize().toSize(), view->contentsRect().size());
    }
    const int side =
        std::min(app->controls().view_compass->width(), app->controls().view_compass->height());
    // Skipped in the first step, where there is nothing to compare with, and in the third, where
    // the window shrinks. It applies from 430 to 760 high: at 330 more height the compass has to
    // gain over 100.
    if (lastSide && size.height() > lastHeight + 200) {
      EXPECT_GT(side, lastSide + 100);
    }
    lastSide = side;
    lastHeight = size.height();
    // Between the compass captions and the readouts and buttons: only the layout's spacing,
    // however tall the window.
    QWidget* caption = app->controls().gpWindow->findChild<QWidget*>("label_compass");
    const int below = caption->geometry().bottom();
    const int next = std::min(app->controls().edit_elev->geometry().top(),
                              app->controls().button_up->geometry().top());
    // The first size sets the gap and the later ones have to match it exactly. The limit of 20
    // pixels catches a band that is too wide at each size alike.
    if (gap < 0) gap = next - below;
    EXPECT_EQ(next - below, gap);
    EXPECT_LT(gap, 20);
  }
}

TEST_F(DarkWindow, MarksOffGivesThePlainDrawingAndOnAddsLetters) {
  // Set before the update, so the first picture is drawn without marks and can be compared pixel
  // for pixel with the plain drawing at the label's own size.
  app->setCompassMarks(false);
  confirm("127.0.0.1", server.port(), 0.0, +1, +1); // pa 30: sky 20/110, telescope -30/-120
  const QSize size = app->controls().view_compass->contentsRect().size();
  EXPECT_EQ(shownImage(app->controls().view_compass),
            compass::draw(size.width(), size.height(), kGreen, 20, 110));
  const QSize teleSize = app->controls().view_tele->contentsRect().size();
  EXPECT_EQ(shownImage(app->controls().view_tele),
            compass::draw(teleSize.width(), teleSize.height(), kRed, -30, -120));

  // No update runs between the switch and the next look at the picture, so the switch itself has
  // to redraw the compass from the angles already shown.
  app->setCompassMarks(true);
  const QImage marked = shownImage(app->controls().view_compass);
  EXPECT_NE(marked, compass::draw(size.width(), size.height(), kGreen, 20, 110));
  // The letter N in the palette's text colour beyond the north line's end.
  const compass::Letters l = compass::letters(size.width(), size.height(), 20, 110);
  const QColor text = app->controls().view_compass->palette().color(QPalette::WindowText);
  bool found = false;
  // Searches a square of 9 x 9 pixels around the letter's centre, because the thin strokes of an N
  // need not cover the exact middle in full colour. colourAt takes the upward y that Letters
  // gives.
  for (int dx = -4; dx <= 4 && !found; ++dx)
    for (int dy = -4; dy <= 4 && !found; ++dy)
      found = isColour(colourAt(marked, l.nX + dx, l.nY + dy), text);
  EXPECT_TRUE(found);
}

TEST_F(DarkWindow, ViewTogglesAreRememberedPerUser) {
  // The starting values for a user who has chosen nothing: night vision off, marks on, not on top.
  // Triggering the menu entries flips each of them, so every stored value below differs from its
  // starting value.
  EXPECT_FALSE(app->controls().action_nightVision->isChecked());
  EXPECT_TRUE(app->controls().action_compassMarks->isChecked());
  EXPECT_FALSE(app->controls().action_alwaysOnTop->isChecked());
  app->controls().action_nightVision->trigger();
  app->controls().action_compassMarks->trigger();
  app->controls().action_alwaysOnTop->trigger();
  EXPECT_TRUE(YnightVision());
  EXPECT_FALSE(app->compassMarks());
  EXPECT_TRUE(app->controls().gpWindow->windowFlags() & Qt::WindowStaysOnTopHint);
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults.boolForKey("dbe_nightVision"));
  EXPECT_FALSE(defaults.boolForKey("dbe_compassMarks"));
  EXPECT_TRUE(defaults.boolForKey("dbe_alwaysOnTop"));
  // None of them is a telescope setting: the preference store keeps only the configuration.
  EXPECT_FALSE(YprefGetShared("dbe_nightVision").has_value());

  launch(); // a new run reads them back
  EXPECT_TRUE(app->controls().action_nightVision->isChecked());
  EXPECT_TRUE(YnightVision());
  EXPECT_FALSE(app->controls().action_compassMarks->isChecked());
  EXPECT_FALSE(app->compassMarks());
  EXPECT_TRUE(app->controls().action_alwaysOnTop->isChecked());
  EXPECT_TRUE(app->controls().gpWindow->windowFlags() & Qt::WindowStaysOnTopHint);

  app->setNightVision(false);
  app->setAlwaysOnTop(false);
  EXPECT_FALSE(YnightVision());
  EXPECT_FALSE(app->controls().gpWindow->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(DarkWindow, AlwaysOnTopKeepsTheWindowShownWhereItWas) {
  showJog();
  app->controls().gpWindow->move(120, 90);
  const QRect before = app->controls().gpWindow->geometry();
  // Qt hides a widget when its window flags change. The application therefore has to show it
  // again, and at the same place, since a window shown anew may be placed elsewhere.
  app->setAlwaysOnTop(true);
  EXPECT_TRUE(app->controls().gpWindow->isVisible());
  EXPECT_EQ(app->controls().gpWindow->geometry(), before);
}

TEST_F(DarkWindow, NightVisionTurnsEveryWindowAndNoticeRedOnBlack) {
  // A copy taken before anything changes, to compare with once night vision is off again.
  const QPalette day = QApplication::palette();
  showJog();
  confirm("127.0.0.1", server.port(), 0.0, +1, +1);
  app->action_config(app->controls().action_preferences);
  QWidget* about = app->action_about(app->controls().action_aboutWindow);
  // Three windows are already open at this point, so the switch has to reach existing windows. The
  // notice is opened afterwards and has to start out in red. It is opened directly, past the
  // fixture's recorder, because a real window is needed.
  app->controls().action_nightVision->trigger();

  auto notice = Notice::openNotice("failed to open connection to ZENTA (err=1009)\rsecond line",
                                   "Skyjogger", 0, 1);
  ASSERT_TRUE(notice);
  QCoreApplication::processEvents();
  expectRedOnBlack(app->controls().gpWindow, "jog window");
  expectRedOnBlack(app->window(), "configuration window");
  expectRedOnBlack(about, "About window");
  expectRedOnBlack(notice->window(), "notice");
  // The compasses in dim reds, on their own as well.
  for (QLabel* view : {app->controls().view_compass, app->controls().view_tele}) {
    // A palette does not recolour a finished picture, so the compasses have to be redrawn for the
    // night. Their images are checked themselves, apart from the window around them.
    const QImage image = shownImage(view);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(image.pixelColor(x, y).green() + image.pixelColor(x, y).blue(), 0);
  }

  app->controls().action_nightVision->trigger(); // back to the desktop's own palette
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), day.color(QPalette::Window));
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), day.color(QPalette::WindowText));
  EXPECT_FALSE(pixelsOf(shownImage(app->controls().view_compass), kGreen).empty());
  // The icon is a picture too, so going back to day has to restore its original colours. One pixel
  // with some green or blue is enough to prove it.
  const QImage icon = notice->window()->findChild<QLabel*>("icon")->pixmap().toImage();
  bool coloured = false;
  for (int y = 0; y < icon.height() && !coloured; ++y)
    for (int x = 0; x < icon.width() && !coloured; ++x)
      coloured = icon.pixelColor(x, y).green() > 20 || icon.pixelColor(x, y).blue() > 20;
  EXPECT_TRUE(coloured) << "the notice's icon has its colours back";
}

TEST_F(DarkWindow, ScreenReaderHearsNamesUnitsAndTheCompassAngles) {
  confirm("127.0.0.1", server.port(), 0.0, +1, +1);
  struct Named {
    QObject* control;
    const char* name;
  } named[] = {
      {app->controls().edit_elev, "Elevation in degrees"},
      {app->controls().edit_para, "Parallactic angle in degrees"},
      {app->controls().edit_pa, "Position angle in degrees"},
      {app->controls().view_compass, "Sky compass"},
      {app->controls().view_tele, "Telescope compass"},
      {app->controls().edit_tcs_host, "ZENTA host"},
      {app->controls().edit_tcs_port, "Port"},
      {app->controls().edit_offset, "PA offset (deg)"},
      {app->controls().button_up, "Up"},
      {app->controls().button_cancel, "Cancel"},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(accessibleText(n.control, QAccessible::Name).toStdString(), n.name);
  }
  // A popup's name on this desktop is its choice; its label reaches the screen reader as the
  // popup's labelling relation, and the accessible name property holds the same words.
  struct Popup {
    QComboBox* popup;
    const char* label;
  } popups[] = {{app->controls().popup_inst, "Configuration"},
                {app->controls().popup_elsign, "Elevation sign"},
                {app->controls().popup_parity, "Parity"}};
  for (const Popup& p : popups) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(p.popup->accessibleName().toStdString(), p.label);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(p.popup);
    ASSERT_TRUE(iface);
    bool labelled = false;
    // Each relation pairs another object with the way it relates to the popup, and here that
    // object is the label. Its accessible name has to be the plain words, without the ampersand
    // that marks the shortcut in the label's text.
    for (const auto& rel : iface->relations(QAccessible::Label))
      labelled |= rel.first->text(QAccessible::Name) == QString::fromUtf8(p.label);
    EXPECT_TRUE(labelled);
    EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
  }
  // Every control of both windows (Qt's own helpers aside) has a name and a description.
  for (QWidget* top : {static_cast<QWidget*>(app->controls().gpWindow), app->window()})
    for (QWidget* w : top->findChildren<QWidget*>()) {
      // Keeps what a user operates or reads: buttons (check boxes among them), line edits, popups
      // and the two compasses. Captions and containers are passed over.
      if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
          !qobject_cast<QComboBox*>(w) && w != app->controls().view_compass &&
          w != app->controls().view_tele)
        continue;
      if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      EXPECT_FALSE(accessibleText(w, QAccessible::Name).isEmpty());
      EXPECT_FALSE(accessibleText(w, QAccessible::Description).isEmpty());
    }
  EXPECT_EQ(accessibleText(app->controls().view_compass, QAccessible::Description).toStdString(),
            "Sky compass: north 20°, east 110°");
  EXPECT_EQ(accessibleText(app->controls().view_tele, QAccessible::Description).toStdString(),
            "Telescope compass: north -30°, east -120°");

  // The next update turns both descriptions with the drawing: pa -30 (elsign -1).
  confirm("127.0.0.1", server.port(), 0.0, -1, +1);
  EXPECT_EQ(accessibleText(app->controls().view_compass, QAccessible::Description).toStdString(),
            "Sky compass: north 20°, east -70°");
  EXPECT_EQ(accessibleText(app->controls().view_tele, QAccessible::Description).toStdString(),
            "Telescope compass: north -30°, east 60°");
}

TEST_F(DarkWindow, LabelsHaveDistinctMnemonicsAndConfigurationValuesExplainThemselves) {
  for (QWidget* top : {static_cast<QWidget*>(app->controls().gpWindow), app->window()}) {
    // A new set for each window, since a shortcut acts within its own window and both windows may
    // use the same letter.
    std::set<QChar> keys;
    for (QLabel* label : top->findChildren<QLabel*>()) {
      // A label's shortcut moves the focus to its buddy, so labels without one need no letter.
      if (!label->buddy()) continue;
      SCOPED_TRACE(label->text().toStdString());
      const qsizetype amp = label->text().indexOf(QLatin1Char('&'));
      ASSERT_GE(amp, 0);
      ASSERT_LT(amp + 1, label->text().size());
      // The letter after the ampersand is the shortcut: "&Port" would give p. Lower case makes P
      // and p collide, as they do on the keyboard, and inserting a letter already in the set
      // reports false.
      EXPECT_TRUE(keys.insert(label->text().at(amp + 1).toLower()).second) << "used twice";
    }
    // Keeps the loop from passing with nothing checked, should the labels lose their buddies.
    EXPECT_GE(keys.size(), 3u);
  }
  struct Tip {
    QWidget* control;
    const char* mentions;
  } tips[] = {
      {app->controls().edit_tcs_host, "ZENTA"},    {app->controls().edit_tcs_port, "TCP port"},
      {app->controls().edit_offset, "in degrees"}, {app->controls().popup_elsign, "no unit"},
      {app->controls().popup_parity, "no unit"},   {app->controls().popup_inst, "instruments.xml"}};
  for (const Tip& t : tips) {
    SCOPED_TRACE(t.mentions);
    EXPECT_TRUE(t.control->toolTip().contains(QString::fromUtf8(t.mentions)))
        << t.control->toolTip().toStdString();
  }
}

TEST_F(DarkWindow, TabOrderStartsAtTheDirectionButtonsAndSkipsTheReadouts) {
  showJog();
  EXPECT_EQ(QApplication::focusWidget(), app->controls().button_up);
  // The order is a full circle that ends where it began. A readout that took the focus would shift
  // the steps after it and fail.
  const std::vector<QWidget*> jogOrder{app->controls().button_left, app->controls().button_update,
                                       app->controls().button_right, app->controls().button_down,
                                       app->controls().button_up};
  for (QWidget* want : jogOrder) {
    // The key goes to whatever has the focus now, so each step goes on from the last and depends
    // on the order itself, not on a starting point chosen anew.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), want) << want->objectName().toStdString();
  }

  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(waitFor([&] { return app->window()->isActiveWindow(); }));
  // Starts from a known control, so the circle below doesn't depend on what gets the focus when
  // the window opens.
  app->controls().popup_inst->setFocus();
  const std::vector<QWidget*> configOrder{
      app->controls().edit_tcs_host,      app->controls().edit_tcs_port,
      app->controls().edit_offset,        app->controls().popup_elsign,
      app->controls().popup_parity,       app->controls().check_confirmMoves,
      app->controls().check_followTarget, app->controls().check_probePatrol,
      app->controls().button_ok,          app->controls().button_cancel,
      app->controls().popup_inst};
  for (QWidget* want : configOrder) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), want) << want->objectName().toStdString();
  }
}

TEST_F(DarkWindow, EscapeAndCancelCloseTheConfigurationWithoutStoringAnything) {
  confirm("127.0.0.1", server.port(), 12.5, +1, -1);
  const bool shared = sharedSetup.load();
  // The configuration is kept in the shared file or in the user's own, depending on the set-up, so
  // the file that OK would write is the one compared.
  const std::string plist =
      shared ? YprefSharedPath() : UserDefaults::standardUserDefaults().path();
  for (const char* how : {"Escape", "Cancel"}) {
    SCOPED_TRACE(how);
    app->action_config(app->controls().action_preferences);
    ASSERT_TRUE(waitFor([&] { return app->window()->isActiveWindow(); }));
    ASSERT_TRUE(app->configurationOpen());
    // Read after the window has opened, so whatever opening may write is not taken for something
    // that Escape or Cancel stored.
    const std::string before = testenv::readFile(plist);
    // Each field gets a value that differs from the confirmed one; the sign popups go from 1 to 0
    // and from 0 to 1. A field that was stored or not restored therefore shows below.
    app->controls().edit_tcs_host->setText("elsewhere");
    app->controls().edit_tcs_port->setText("900");
    app->controls().edit_offset->setText("-3");
    app->controls().popup_elsign->setCurrentIndex(0);
    app->controls().popup_parity->setCurrentIndex(1);
    app->controls().edit_offset->setFocus();
    if (std::string(how) == "Escape")
      QTest::keyClick(app->controls().edit_offset, Qt::Key_Escape);
    else
      app->controls().button_cancel->click();

    EXPECT_FALSE(app->window()->isVisible());
    EXPECT_FALSE(app->configurationOpen());
    EXPECT_EQ(testenv::readFile(plist), before) << "nothing stored";
    char host[128];
    EXPECT_STREQ(YprefGetCString("dbe_tcs_host", "", host, sizeof host, shared), "127.0.0.1");
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, shared), server.port());
    EXPECT_DOUBLE_EQ(YprefGetDouble("dbe_offset", 0, shared), 12.5);
    // The window shows the configuration in force again, and the controller keeps it.
    EXPECT_EQ(app->controls().edit_tcs_host->text(), "127.0.0.1");
    // confirm typed "12.500", so "12.5" shows that the field was filled again from the number in
    // force and not left with the text typed earlier.
    EXPECT_EQ(app->controls().edit_offset->text(), "12.5");
    EXPECT_EQ(app->controls().popup_elsign->currentIndex(), 1);
    EXPECT_EQ(app->controls().popup_parity->currentIndex(), 0);
    EXPECT_DOUBLE_EQ(app->configuration().offset, 12.5);
    EXPECT_DOUBLE_EQ(app->configuration().parity, -1.0);
  }
}

TEST_F(DarkWindow, AboutNamesVersionsLicenceAndWhereSettingsAndLogsAre) {
  QWidget* about = app->action_about(app->controls().action_aboutWindow);
  ASSERT_TRUE(about);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle(), "About Skyjogger");
  const QLabel* label = about->findChild<QLabel*>("label_about");
  ASSERT_TRUE(label);
  const std::string text = label->text().toStdString();
  // The folder is taken from the path of the running log, so the text must name the place really
  // in use.
  const std::string logs = std::filesystem::path(appLog->logfile()).parent_path().string();
  for (const std::string& part :
       {std::string(YbundleShortVersion()), std::string("build ") + YbundleVersion(),
        std::string("Qt ") + qVersion(), std::string("libplist "), std::string("BSD-3-Clause"),
        appFolder, logs, appLog->logfile(), YprefSharedPath(), std::string("Set-up: shared")}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  // The search for "libplist " above would also be satisfied by an unknown version, so that
  // wording is ruled out separately.
  EXPECT_EQ(text.find("libplist unknown"), std::string::npos);
  // The same window again, not a second one.
  EXPECT_EQ(app->action_about(nullptr), about);
}

namespace {
// A desktop theme whose dialog buttons carry the theme's icons (as on a desktop with one).
class ButtonsWithIcons : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Answers this one question itself and leaves the rest to the base style, so the icons are all
    // that differs from the normal look.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};
} // namespace

// The About window says which build type was built. Its Close button, the one button that the
// button box made, kept the theme's grey icon at night.
TEST_F(DarkWindow, AboutNamesTheBuildTypeAndItsCloseButtonFollowsNightVision) {
  const QString styleName = QApplication::style()->name();
  // A button box asks the style about icons when it makes its buttons, so this style has to be in
  // place before the About window is built and can go right after. QApplication owns the style it
  // is given and deletes it when the next one is set.
  QApplication::setStyle(new ButtonsWithIcons(styleName));
  QWidget* about = app->action_about(app->controls().action_aboutWindow);
  QApplication::setStyle(styleName);
  ASSERT_TRUE(about);
  const QString text = about->findChild<QLabel*>("label_about")->text();
  // The line end is part of the text searched for, so the whole build type has to match and not
  // just the beginning of a longer name.
  EXPECT_NE(text.indexOf(QStringLiteral("Build type: " SKYJOGGER_TEST_BUILD_TYPE "\n")), -1)
      << text.toStdString();
  auto* box = about->findChild<QDialogButtonBox*>();
  ASSERT_TRUE(box);
  ASSERT_EQ(box->buttons().size(), 1);
  QAbstractButton* close = box->buttons().front();
  EXPECT_EQ(close->text(), "Close");
  app->controls().action_nightVision->trigger();
  QCoreApplication::processEvents();
  // An icon is a picture that the palette can't turn red, so at night the button has to do without
  // it. The button is then grabbed alone, where a few grey pixels can't be missed.
  EXPECT_TRUE(close->icon().isNull());
  expectRedOnBlack(close, "Close button");
  // Close closes.
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());
  app->controls().action_nightVision->trigger();
}

TEST_F(DarkWindow, AboutInThePerUserSetUpNamesThePerUserSettings) {
  // Starts the application again in the per-user set-up; the text must then name the user's
  // settings file and folder and leave out the shared file, which would mislead someone looking
  // for the settings.
  launch("obsdev");
  const std::string text = app->aboutText().toStdString();
  EXPECT_NE(text.find("Set-up: per user"), std::string::npos);
  EXPECT_NE(text.find("Settings: " + UserDefaults::standardUserDefaults().path()),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(YprefSharedPath()), std::string::npos);
  EXPECT_NE(text.find(appFolderOf(false)), std::string::npos);
}

TEST_F(DarkWindow, ShowTranscriptOpensTheTranscriptBesideTheLog) {
  confirm("127.0.0.1", server.port());
  // Emptied after the confirm, so anything found below could come from the menu entry alone.
  opened.clear();
  app->action_file(app->controls().action_showTranscript);
  // In a window of the program's own, so that it shows without a desktop launcher.
  EXPECT_TRUE(opened.empty());
  LogWindow* shown = nullptr;
  // The window is looked up among the visible top-level windows by its object name. If there is
  // none, or it is not a LogWindow, the pointer stays null and the test stops before using it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == "transcriptWindow")
      shown = dynamic_cast<LogWindow*>(w);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->shownPath().toStdString(), VelkIO::transcript().logfile());
  // The confirm above ran a status update, which asked the server for telel, so the word has to be
  // in the window as well as in the file behind it.
  EXPECT_NE(shown->shownText().indexOf("telel"), -1);
  EXPECT_NE(testenv::readFile(VelkIO::transcript().logfile()).find("telel"), std::string::npos);
  // The menu holds it right after Show Logfile.
  const QList<QAction*> file = app->controls().gpWindow->findChild<QMenu*>("menu_file")->actions();
  const qsizetype at = file.indexOf(app->controls().action_showLogfile);
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 1, file.size());
  EXPECT_EQ(file[at + 1], app->controls().action_showTranscript);
}

// Run by CTest a second time with QT_SCALE_FACTOR=2 (app.scale2); here at the screen's own.
class ScaledScreen : public DarkWindow {};

TEST_F(ScaledScreen, CompassImageHasTheScreensPixelRatioAndSize) {
  // Without the variable the screen is taken to have a ratio of 1. With it set to 2 the same test
  // expects every label and picture to report 2.
  const double factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
  showJog();
  confirm("127.0.0.1", server.port(), 0.0, +1, +1);
  for (QLabel* view : {app->controls().view_compass, app->controls().view_tele}) {
    SCOPED_TRACE(view->objectName().toStdString());
    EXPECT_DOUBLE_EQ(view->devicePixelRatioF(), factor);
    const QPixmap pix = view->pixmap();
    EXPECT_DOUBLE_EQ(pix.devicePixelRatio(), factor);
    const QSize logical = view->contentsRect().size();
    // The picture counts device pixels and the label logical ones: at a factor of 2, an area of
    // 150 x 100 needs a picture of 300 x 200. A smaller one would be stretched and look blurred.
    EXPECT_EQ(pix.size(),
              QSize(std::lround(logical.width() * factor), std::lround(logical.height() * factor)));
  }
}
