#pragma once
// Night vision: red on black for every window and notice, with dim reds for the compasses, text
// and icons, so that an observer at the telescope keeps the eyes dark-adapted. By day the
// application keeps the desktop's own palette, light or dark. Main thread only.
#include "Compass.h"

class QColor;
class QLabel;
class QWidget;
class QPalette;
class QPixmap;

// The night palette: black backgrounds, dim red text, no green or blue anywhere.
QPalette YnightPalette();

// Switches every window (and every window made later, notices included) to the night palette,
// or back to the palette the desktop gave the application.
void YsetNightVision(bool on);
bool YnightVision();

// The picture as a dim red on black: its brightness kept, its hue dropped.
QPixmap YnightPixmap(const QPixmap& pixmap);

// Shows pixmap in label as the palette in force asks (tinted at night) and keeps the original,
// so that switching night vision later shows it again the other way.
void YsetPalettePixmap(QLabel* label, const QPixmap& pixmap);

// How a compass in view is drawn: at the view's pixel ratio; by day in the given colour with a
// black ring (marks off: the plain drawing) or a ring and letters in the palette's text colour
// (marks on), so that the ring shows on a light and a dark desktop alike; at night in dim reds.
compass::Style YcompassStyle(const QWidget* view, const QColor& color, bool telescope, bool marks);
