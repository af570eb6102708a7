#pragma once
// A label for a status text of any length: it wraps the text at the width the layout gives it,
// never widens the window, and is as tall as its text needs (at least a set number of lines).
// The window's owner hears by how much a new text changed its height (fitText), to give the
// window as much more or less room below the compasses. Owned by its parent widget; main thread
// only.
#include <QLabel>

#include <initializer_list>

class WrappedLabel : public QLabel {
public:
  WrappedLabel(int lines, QWidget* parent);
  // One line at least (as the layouts make it).
  explicit WrappedLabel(QWidget* parent) : WrappedLabel(1, parent) {}

  // After a new text: the label's height fitted to it. The height it grew by in pixels, less
  // than 0 when it shrank (0 while the label is not shown).
  int fitText();
  // fitText for labels stacked one under another: what the stack grew by.
  static int fitStacked(std::initializer_list<QLabel*> labels);
  // fitText for labels side by side in one row: what the row grew by.
  static int fitSideBySide(std::initializer_list<QLabel*> labels);

  // The layouts ask a word-wrapped label for its size hints and for its height at a width, and
  // QLabel lays the whole text out for every answer, some of them several times over. Here the
  // width is the layout's to give and the height is set from the text: none of that is used.
  QSize sizeHint() const override { return {0, minimumHeight()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return false; }

protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  // The least height: the lines at the font in force (which night vision and scaling change).
  int floorHeight() const;
  // What the text needs at the label's width, and never less than the lines.
  int neededHeight() const;
  // The same, at the width the label has, shown or not.
  int textHeight() const;

  int _lines;
};
