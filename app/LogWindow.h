#pragma once
// A window of our own that shows a log file and follows it: the application log or the
// transcript, readable on a machine without a desktop program to open them, in the night palette
// when night vision is on (it takes the application's palette like every window).
//
// The file is read through the safe helpers (no link followed, regular files only) and only its
// last kShownBytes at most, so a week's transcript cannot fill the memory; lines added while the
// window is shown appear within a second. When the log moves to a new file (a new week), the
// window follows the path it is given.
//
// Ownership: the caller owns the window (a top-level widget); the window owns its view and its
// timer. Main thread only.
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QTimer;

class LogWindow : public QWidget {
public:
  // The most of a file shown at once, from its end.
  static constexpr qint64 kShownBytes = qint64{1} << 20;
  // Milliseconds between two looks at the file while the window is shown.
  static constexpr int kFollowMs = 1000;

  // path: where the log is now (asked again at every look, since the log changes files).
  LogWindow(const QString& title, std::function<std::string()> path, QWidget* parent = nullptr);
  ~LogWindow() override;

  // Reads what was added to the file since the last look (all of it, bounded, when the path
  // changed or the file was replaced or cut). The timer calls it; tests call it to avoid
  // waiting.
  void follow();
  // What the window shows: the lines, and the path or what is wrong with the file.
  QString shownText() const;
  QString shownPath() const;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void reload(const std::string& path);
  void showProblem(const QString& text);

  std::function<std::string()> path_;
  std::string shownPath_;
  qint64 offset_ = 0;     // bytes of the file read so far
  qint64 fileId_[2] = {}; // device and inode of the file read, to tell a replaced file
  QString partialLine_;   // the end of the last read, when it was not a whole line
  QLabel* pathLabel_ = nullptr;
  QPlainTextEdit* view_ = nullptr;
  QTimer* timer_ = nullptr;
};
