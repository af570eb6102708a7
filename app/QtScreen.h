#pragma once
// The Qt side of the core's screen interfaces (messages/Screen.h): notices, the main thread's
// queue and timers, a message field and a message table. app/ installs the notice opener and the
// main thread at start-up; a field or table is made around an existing widget by whoever
// attaches it to a Logger.
#include <QPointer>

#include <memory>

#include "Screen.h"

class QLineEdit;
class QTableView;
class MessageTableModel;

namespace gui {
// Installs the notice opener and the main thread for the process (idempotent).
void installQtScreen();
// Removes them again, before the application goes away.
void uninstallQtScreen();
} // namespace gui

// Notices through Notice::openNotice, titled by the caller.
class QtNoticeOpener : public screen::NoticeOpener {
public:
  void openNotice(const char* message, const char* title, int32_t time, int32_t level) override;
};

// The application's main loop: queued work and QTimer-driven repeating timers.
class QtMainThread : public screen::MainThread {
public:
  void post(std::function<void()> work) override;
  std::unique_ptr<screen::RepeatingTimer>
  startRepeatingTimer(double intervalSeconds,
                      std::function<void(screen::RepeatingTimer*)> action) override;
};

// A line edit that shows the latest message. Does not own the line edit; a destroyed one is
// simply not written to.
class QtMessageField : public screen::MessageField {
public:
  explicit QtMessageField(QLineEdit* edit);
  void setStringValue(const std::string& text) override;

private:
  QPointer<QLineEdit> edit_;
};

// A two-column table view (column identifiers "0" and "1") filled by its data source on the
// main thread. Owns the model it gives the view; does not own the view.
class QtMessageTable : public screen::MessageTable {
public:
  explicit QtMessageTable(QTableView* view);
  ~QtMessageTable() override;
  void setDataSource(screen::MessageTableDataSource* source) override;
  void reloadData() override;

private:
  QPointer<QTableView> view_;
  std::unique_ptr<MessageTableModel> model_;
};
