/*
 * Turns the whole application red on black and back by swapping Qt's application palette, tooltip
 * palette and style sheet, and by tinting label pictures pixel by pixel. One shared state holds
 * the on/off flag and the day look saved at the switch to night, which the switch back restores.
 * Labels filled through YsetPalettePixmap carry their untinted picture as a property, so the
 * switch can find them and redraw from the original. Compass styles read the same flag at the
 * moment they are built.
 */
#include "NightVision.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QToolTip>
#include <QWidget>

#include <optional>

namespace {

// The dynamic property that holds a label's untinted picture; a label without it is left alone
// when the mode changes.
constexpr const char* kDayPixmap = "skyjoggerDayPixmap";

struct NightState {
  bool on = false;
  // What the desktop gave the application, taken when night vision first comes on.
  std::optional<QPalette> day;
  // Kept apart from the application palette because QToolTip has a palette of its own, which must
  // be put back separately.
  std::optional<QPalette> dayToolTips;
  QString dayStyleSheet;
};

// The style draws a few shades of its own (a light inner edge on buttons and fields) that no
// palette reaches; at night these controls are drawn from these rules instead, in the reds only.
const char* const kNightStyleSheet =
    "QPushButton { background-color: #1e0000; color: #be0000; border: 1px solid #500000;"
    " border-radius: 3px; padding: 4px 12px; }"
    "QPushButton:default { border-color: #8c0000; }"
    "QPushButton:pressed { background-color: #3c0000; }"
    "QPushButton:focus { border-color: #be0000; }"
    "QPushButton:disabled { color: #5f0000; }"
    "QLineEdit { background-color: #0e0000; color: #be0000; border: 1px solid #500000;"
    " border-radius: 2px; padding: 2px; selection-background-color: #6e0000;"
    " selection-color: #000000; }"
    "QLineEdit:focus { border-color: #be0000; }"
    "QLineEdit:disabled { color: #5f0000; }"
    "QLineEdit[stale=\"true\"] { color: #5f0000; }"
    "QComboBox { background-color: #1e0000; color: #be0000; border: 1px solid #500000;"
    " border-radius: 3px; padding: 2px 6px; }"
    "QComboBox:focus { border-color: #be0000; }"
    "QComboBox:disabled { color: #5f0000; }"
    "QComboBox::drop-down { border: none; width: 16px; }"
    "QComboBox::down-arrow { image: none; width: 0; height: 0; border-left: 4px solid #1e0000;"
    " border-right: 4px solid #1e0000; border-top: 5px solid #be0000; }"
    "QComboBox QAbstractItemView { background-color: #000000; color: #be0000;"
    " selection-background-color: #6e0000; selection-color: #000000; border: 1px solid #500000; }"
    "QMenuBar { background-color: #000000; color: #be0000; }"
    "QMenuBar::item:selected { background-color: #3c0000; }"
    "QMenu { background-color: #000000; color: #be0000; border: 1px solid #500000; }"
    "QMenu::item:selected { background-color: #3c0000; }"
    "QMenu::item:disabled { color: #5f0000; }"
    "QToolTip { background-color: #000000; color: #be0000; border: 1px solid #500000; }";

NightState& state() {
  static NightState s;
  return s;
}

QColor red(int r) {
  return QColor(r, 0, 0);
}

} // namespace

QPalette YnightPalette() {
  QPalette p;
  // Each group is filled separately, so no role set here falls back to a grey or blue default in
  // an inactive or disabled widget.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    // Disabled text has half the red of enabled text, since hue cannot be used to tell them apart.
    const int text = disabled ? 95 : 190;
    p.setColor(group, QPalette::Window, red(0));
    p.setColor(group, QPalette::WindowText, red(text));
    p.setColor(group, QPalette::Base, red(14));
    p.setColor(group, QPalette::AlternateBase, red(24));
    p.setColor(group, QPalette::Text, red(text));
    p.setColor(group, QPalette::PlaceholderText, red(90));
    p.setColor(group, QPalette::Button, red(30));
    p.setColor(group, QPalette::ButtonText, red(text));
    p.setColor(group, QPalette::BrightText, red(230));
    p.setColor(group, QPalette::Light, red(70));
    p.setColor(group, QPalette::Midlight, red(50));
    p.setColor(group, QPalette::Mid, red(35));
    p.setColor(group, QPalette::Dark, red(20));
    p.setColor(group, QPalette::Shadow, red(0));
    p.setColor(group, QPalette::Highlight, red(disabled ? 40 : 110));
    p.setColor(group, QPalette::HighlightedText, red(0));
    p.setColor(group, QPalette::ToolTipBase, red(0));
    p.setColor(group, QPalette::ToolTipText, red(text));
    p.setColor(group, QPalette::Link, red(220));
    p.setColor(group, QPalette::LinkVisited, red(150));
  }
  return p;
}

bool YnightVision() {
  return state().on;
}

// Works in three steps: save the day look, flip the flag and swap the palettes and style sheet,
// then redraw the labels that hold a day picture. Without an application object it returns early
// and the flag stays as it was.
void YsetNightVision(bool on) {
  NightState& s = state();
  if (!qApp) return;
  // Saved only on the change from day to night. Saving while night is already on would store the
  // red palette as the day look, and the switch back would restore red.
  if (on && !s.on) {
    s.day = QApplication::palette();
    s.dayToolTips = QToolTip::palette();
    s.dayStyleSheet = qApp->styleSheet();
  }
  if (on == s.on) {
    // Asking for night again puts the night palette back in force but leaves the saved day look,
    // the style sheet and the labels untouched.
    if (on) QApplication::setPalette(YnightPalette());
    return;
  }
  // The flag first: what repaints on the palette change (the compasses) reads it.
  s.on = on;
  if (on) {
    QApplication::setPalette(YnightPalette());
    QToolTip::setPalette(YnightPalette());
    qApp->setStyleSheet(QString::fromLatin1(kNightStyleSheet));
  } else {
    qApp->setStyleSheet(s.dayStyleSheet);
    if (s.day) QApplication::setPalette(*s.day);
    if (s.dayToolTips) QToolTip::setPalette(*s.dayToolTips);
  }
  // Runs after the flag has changed, because YsetPalettePixmap reads it to choose between the
  // tinted and the plain picture. Each label starts from its stored original, so repeated
  // switching never tints a tinted picture.
  for (QWidget* w : QApplication::allWidgets()) {
    auto* label = qobject_cast<QLabel*>(w);
    if (!label) continue;
    const QVariant day = label->property(kDayPixmap);
    if (day.isValid()) YsetPalettePixmap(label, day.value<QPixmap>());
  }
}

QPixmap YnightPixmap(const QPixmap& pixmap) {
  if (pixmap.isNull()) return pixmap;
  // 32-bit ARGB gives one QRgb per pixel, which the cast below relies on, with colours not
  // premultiplied by alpha, so brightness and transparency can be handled separately.
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // White (grey 255) becomes 190, mid grey 128 becomes 95, and pure red, whose grey value is
      // 87, becomes 64. Alpha is copied, so soft edges stay soft.
      const QRgb c = line[x];
      // Dim: the brightest white becomes the night palette's text red.
      const int level = qGray(c) * 190 / 255;
      line[x] = qRgba(level, 0, 0, qAlpha(c));
    }
  }
  QPixmap tinted = QPixmap::fromImage(image);
  // Without the ratio a 140-pixel picture made for a ratio of 2 would show at 140 units instead of
  // 70.
  tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
  return tinted;
}

void YsetPalettePixmap(QLabel* label, const QPixmap& pixmap) {
  if (!label) return;
  // Stores the untinted picture even at night; the later switch to day has no other source for it.
  label->setProperty(kDayPixmap, pixmap);
  label->setPixmap(YnightVision() ? YnightPixmap(pixmap) : pixmap);
}

// A null view gives a ratio of 1 and the application's palette. At night the color argument is not
// used, and marks no longer affects the ring's colour.
compass::Style YcompassStyle(const QWidget* view, const QColor& color, bool telescope, bool marks) {
  compass::Style style;
  style.telescope = telescope;
  style.marks = marks;
  style.devicePixelRatio = view ? view->devicePixelRatioF() : 1.0;
  const QColor text = view ? view->palette().color(QPalette::WindowText)
                           : QApplication::palette().color(QPalette::WindowText);
  if (YnightVision()) {
    // The sky brighter than the telescope; the dashes and letters tell them apart too.
    style.ring = red(110);
    style.lines = telescope ? red(150) : red(220);
    style.marksColor = red(190);
  } else {
    style.ring = marks ? text : QColor(0, 0, 0);
    style.lines = color;
    style.marksColor = text;
  }
  return style;
}
