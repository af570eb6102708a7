#pragma once
// Recording stand-ins for the screen: a real "main thread" (a thread with a work queue), and a
// notice opener, a field and a table that behave as the toolkit's do towards the core: the
// notice and the field do their work on the main thread while the caller waits, the table
// reloads later on the main thread and then asks its data source for every cell.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Screen.h"

namespace fakes {

class FakeMainThread;

class FakeTimer : public screen::RepeatingTimer {
public:
  FakeTimer(FakeMainThread* main, double interval, std::function<void(RepeatingTimer*)> action);
  ~FakeTimer() override;
  void stop() override;
  void fire();
  double interval() const { return interval_; }

private:
  FakeMainThread* main_;
  double interval_;
  std::function<void(RepeatingTimer*)> action_;
  bool stopped_ = false;
};

class FakeMainThread : public screen::MainThread {
public:
  FakeMainThread();
  ~FakeMainThread() override;

  void post(std::function<void()> work) override;
  std::unique_ptr<screen::RepeatingTimer>
  startRepeatingTimer(double intervalSeconds,
                      std::function<void(screen::RepeatingTimer*)> action) override;

  bool isMainThread() const { return std::this_thread::get_id() == mainId_; }
  // Runs work on the main thread and waits; directly when already there.
  void runAndWait(const std::function<void()>& work);
  // Returns once everything posted before it has run.
  void drain() {
    runAndWait([] {});
  }
  // Fires every running timer once, on the main thread.
  void fireTimers();

  // Read them after drain(); they are only changed on the main thread.
  int timersStarted() const { return timersStarted_; }
  int timersStartedOffMain() const { return timersStartedOffMain_; }
  int timersStopped() const { return timersStopped_; }
  int timersRunning() const { return static_cast<int>(timers_.size()); }
  std::vector<double> intervals() const { return intervals_; }

private:
  friend class FakeTimer;
  void loop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::thread thread_;
  std::thread::id mainId_;

  // Main thread only.
  std::vector<FakeTimer*> timers_;
  std::vector<double> intervals_;
  int timersStarted_ = 0;
  int timersStartedOffMain_ = 0;
  int timersStopped_ = 0;
};

struct NoticeRecord {
  std::string message;
  std::string title;
  int32_t time = 0;
  int32_t level = 0;
  bool onMain = false;
};

class FakeNoticeOpener : public screen::NoticeOpener {
public:
  explicit FakeNoticeOpener(FakeMainThread* main) : main_(main) {}
  void openNotice(const char* message, const char* title, int32_t time, int32_t level) override;
  std::vector<NoticeRecord> notices() const;
  // Runs on the main thread while the notice is being "built", as a real notice's code would.
  std::function<void(const NoticeRecord&)> onOpen;

private:
  FakeMainThread* main_;
  mutable std::mutex lock_;
  std::vector<NoticeRecord> notices_;
};

class FakeField : public screen::MessageField {
public:
  explicit FakeField(FakeMainThread* main) : main_(main) {}
  void setStringValue(const std::string& text) override;
  std::vector<std::string> texts() const;
  int offMainCalls() const;

private:
  FakeMainThread* main_;
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
  int offMain_ = 0;
};

// What the table showed at its last reload: cells of columns "0" and "1", row by row.
struct TableView {
  int64_t rows = 0;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cells;
};

class FakeTable : public screen::MessageTable {
public:
  explicit FakeTable(FakeMainThread* main) : main_(main) {}
  // Pending reloads refer to this table: let them run first.
  ~FakeTable() override { main_->drain(); }
  void setDataSource(screen::MessageTableDataSource* source) override;
  void reloadData() override;
  screen::MessageTableDataSource* dataSource() const;
  TableView shown() const;
  int reloadsDone() const;

private:
  FakeMainThread* main_;
  mutable std::mutex lock_;
  screen::MessageTableDataSource* source_ = nullptr;
  TableView shown_;
  int reloads_ = 0;
};

} // namespace fakes
