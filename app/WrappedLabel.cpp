#include "WrappedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

WrappedLabel::WrappedLabel(int lines, QWidget* parent) : QLabel(parent), _lines(lines) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The width is the layout's to give; the height is set here, from the text at that width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(floorHeight());
}

int WrappedLabel::floorHeight() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return (_lines - 1) * metrics.lineSpacing() + metrics.height() + m.top() + m.bottom() +
         2 * margin();
}

int WrappedLabel::neededHeight() const {
  // Before it is shown the label has no width of its own yet: any text would look endless.
  if (!isVisible() || width() <= 0) return floorHeight();
  return textHeight();
}

int WrappedLabel::textHeight() const {
  // Measured here: QLabel's own heightForWidth is never below the label's least height, which
  // is this height, so a shorter text would never give room back.
  const QMargins m = contentsMargins();
  const int room = std::max(1, width() - m.left() - m.right() - 2 * margin());
  const QRect used = fontMetrics().boundingRect(
      QRect(0, 0, room, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
  return std::max(floorHeight(), used.height() + m.top() + m.bottom() + 2 * margin());
}

int WrappedLabel::fitText() {
  const int need = neededHeight();
  const int grown = need - height();
  if (grown != 0) setFixedHeight(need);
  return grown;
}

int WrappedLabel::fitStacked(std::initializer_list<QLabel*> labels) {
  int grown = 0;
  for (QLabel* l : labels)
    if (auto* w = dynamic_cast<WrappedLabel*>(l)) grown += w->fitText();
  return grown;
}

int WrappedLabel::fitSideBySide(std::initializer_list<QLabel*> labels) {
  int before = 0;
  int after = 0;
  for (QLabel* l : labels) {
    auto* w = dynamic_cast<WrappedLabel*>(l);
    if (!w) continue;
    before = std::max(before, w->height());
    w->fitText();
    after = std::max(after, w->height());
  }
  return after - before;
}

void WrappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
    setFixedHeight(neededHeight());
}

void WrappedLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // The layout gave the width before the label became visible, where resizeEvent could not use
  // it yet.
  setFixedHeight(textHeight());
}

void WrappedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Another width wraps the text anew: the label takes what it needs now, more or less.
  if (event->size().width() != event->oldSize().width()) setFixedHeight(neededHeight());
}
