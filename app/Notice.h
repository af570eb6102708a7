#pragma once
// Notice windows: small floating windows with an icon by level, the message's first line in
// bold and further lines smaller, and an OK button. A notice may close itself after a number of
// seconds and may call a method of a target when it closes. New notices cascade 20 points right
// and down from the previous one while any notice is still listed, moved off the windows marked
// with kAvoidProperty where the screen has room; a notice never takes the keyboard focus.
//
// Ownership: the class-wide list owns every notice from its opening until the 5-second timer
// finds it closed; callers may keep the returned shared pointer longer (close() on a removed
// notice does nothing). A notice owns its window. The target is not owned: QPointer makes a
// destroyed target simply not called.
//
// Any thread may open or close a notice: the window work runs on the main thread while the
// caller waits, so the caller must hold nothing the main thread waits for.
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "NoticeLayout.h"

class QObject;
class QWidget;
class NoticeWindow;

class Notice : public std::enable_shared_from_this<Notice> {
public:
  // auto_close of a notice that never closes by itself.
  static constexpr int64_t kNever = 2147483647;
  // Seconds between two looks of the timer at the list.
  static constexpr int kTimerSeconds = 5;
  // A window whose property of this name is true is one the observer works in: new notices are
  // placed off it where the screen has room.
  static constexpr const char* kAvoidProperty = "noticesKeepOff";

  // openNotice:title:time:level:target:selector:. Message and title are UTF-8; the message is
  // split into lines at every CR and LF. time: seconds until it closes by itself, 0 for never.
  // selector names a method of target taking one QObject* (passed null). Null when the message
  // is missing or there is no application to show it.
  static std::shared_ptr<Notice> openNotice(const char* message, const char* title, int32_t time,
                                            int32_t level, QObject* target, const char* selector);
  // openNotice:title:level:target:selector: (time 0)
  static std::shared_ptr<Notice> openNotice(const char* message, const char* title, int32_t level,
                                            QObject* target, const char* selector);
  // openNotice:title:time:level:
  static std::shared_ptr<Notice> openNotice(const char* message, const char* title, int32_t time,
                                            int32_t level);
  // openNotice:title:time: (level 0)
  static std::shared_ptr<Notice> openNotice(const char* message, const char* title, int32_t time);
  // openNotice:title: (time 0, level 0)
  static std::shared_ptr<Notice> openNotice(const char* message, const char* title);

  // open_notice:title:time:level:target:selector:, main thread only: builds and shows the window.
  static std::shared_ptr<Notice> open_notice(const QStringList& lines, const QString& title,
                                             int32_t time, int32_t level, QObject* target,
                                             const char* selector);

  // The timer's periodic look at the list (main thread): drops closed notices, closes those
  // whose time has come. Public so that tests can tick without waiting.
  static void fireTimer();

  // Notices currently listed (main thread); for tests and diagnostics.
  static std::vector<std::shared_ptr<Notice>> notices();
  // The point where the next notice would open, in bottom-left screen coordinates.
  static notice_layout::Cascade cascadePoint();

  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // The window's closing, whatever closed it: calls the target once (on the next pass of the
  // main loop) and marks the notice closed.
  void windowWillClose();
  // Closes the window if the notice is still listed; otherwise does nothing. Any thread.
  void close();
  // The OK button.
  void action_ok();

  bool closed() const { return closed_; }
  int64_t auto_close() const { return auto_close_; }
  void setAuto_close(int64_t t) { auto_close_ = t; }
  QObject* target() const { return target_; }
  void setTarget(QObject* target) { target_ = target; }
  const QByteArray& selector() const { return selector_; }
  void setSelector(const char* selector) {
    selector_ = selector ? QByteArray(selector) : QByteArray();
  }

  // The window (main thread); null after the notice is released.
  QWidget* window() const;

private:
  Notice();

  std::atomic<bool> closed_{false};
  std::atomic<int64_t> auto_close_{kNever};
  QPointer<QObject> target_;
  QByteArray selector_;
  std::unique_ptr<NoticeWindow> window_;
};
