#pragma once
// The few things the core needs from the screen, declared here and implemented by app/ (with
// the window toolkit) and by recording fakes in the tests. The core never includes a toolkit
// header; it reaches windows, controls and the main thread only through these interfaces.
//
// app/ installs its implementations once at start-up. With nothing installed nothing is shown:
// notices are not opened, posted work and timers are dropped, and nothing crashes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace screen {

// Opens notice windows (the level picks the icon: 2 stop, 1 caution, other the application's).
class NoticeOpener {
public:
  virtual ~NoticeOpener() = default;
  // Any thread. The window is built on the main thread; the call returns once it is built.
  // time: seconds until the notice closes by itself, 0 for never. A null message opens nothing.
  virtual void openNotice(const char* message, const char* title, int32_t time, int32_t level) = 0;
};

// A one-line text field that shows the latest message. Not owned by whoever refers to it.
class MessageField {
public:
  virtual ~MessageField() = default;
  // Any thread. Sets the text on the main thread and returns once it is set. The caller must
  // hold nothing that the main thread may wait for.
  virtual void setStringValue(const std::string& text) = 0;
};

class MessageTable;

// What a message table asks of whoever fills it. Called by the table on the main thread.
class MessageTableDataSource {
public:
  virtual ~MessageTableDataSource() = default;
  virtual int64_t numberOfRowsInTableView(MessageTable* table) = 0;
  // The cell at (column, row); std::nullopt for an empty cell. columnIdentifier is the column's
  // identifier as the table knows it.
  virtual std::optional<std::string>
  tableView(MessageTable* table, const std::string& columnIdentifier, int64_t row) = 0;
};

// A table of messages. Not owned by whoever refers to it, and it does not own its data source.
class MessageTable {
public:
  virtual ~MessageTable() = default;
  // Any thread. From now on the table asks source (or nobody, with nullptr) for its cells.
  virtual void setDataSource(MessageTableDataSource* source) = 0;
  // Any thread. Asks the main thread to reload the rows later and returns at once.
  virtual void reloadData() = 0;
};

// A repeating timer of the main thread. Destroying it stops it too.
class RepeatingTimer {
public:
  virtual ~RepeatingTimer() = default;
  // Main thread only. No call of the action starts after stop() has returned.
  virtual void stop() = 0;
};

// The main thread: its work queue and its timers.
class MainThread {
public:
  virtual ~MainThread() = default;
  // Any thread. Runs work on the main thread later, never inside this call; returns at once.
  virtual void post(std::function<void()> work) = 0;
  // Main thread only. Calls action on the main thread every intervalSeconds until stopped.
  virtual std::unique_ptr<RepeatingTimer>
  startRepeatingTimer(double intervalSeconds, std::function<void(RepeatingTimer*)> action) = 0;
};

// Process-wide installation; safe from any thread. nullptr uninstalls.
void installNoticeOpener(std::shared_ptr<NoticeOpener> opener);
void installMainThread(std::shared_ptr<MainThread> mainThread);
std::shared_ptr<NoticeOpener> noticeOpener();
std::shared_ptr<MainThread> mainThread();

// Conveniences over what is installed: do nothing when nothing is.
void openNotice(const char* message, const char* title, int32_t time, int32_t level);
void postToMainThread(std::function<void()> work);

} // namespace screen
