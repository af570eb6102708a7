/*
 * Runs one thread that plays the main thread: posted work enters a locked queue and is taken out
 * in order, one item at a time. Notices and field texts go through runAndWait, so the caller
 * blocks until they are recorded there, while a table reload is only posted and shows once the
 * queue has reached it. Timers have no clock of their own; they register with the thread and act
 * when fireTimers is called.
 */
#include "ScreenFakes.h"

#include <algorithm>

namespace fakes {

FakeTimer::FakeTimer(FakeMainThread* main, double interval,
                     std::function<void(RepeatingTimer*)> action)
    : main_(main), interval_(interval), action_(std::move(action)) {
  main_->timers_.push_back(this);
}

FakeTimer::~FakeTimer() {
  stop();
}

void FakeTimer::stop() {
  // A second stop, such as the destructor's after an explicit one, ends here, so timersStopped_
  // counts a timer once.
  if (stopped_) return;
  stopped_ = true;
  auto& timers = main_->timers_;
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  ++main_->timersStopped_;
}

void FakeTimer::fire() {
  if (!stopped_) action_(this);
}

FakeMainThread::FakeMainThread() {
  // The loop reads mainId_ only inside posted work, and posting happens after this.
  thread_ = std::thread([this] { loop(); });
  mainId_ = thread_.get_id();
}

FakeMainThread::~FakeMainThread() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FakeMainThread::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return quit_ || !queue_.empty(); });
      // Quitting wins over queued work: what still waits is not run.
      if (quit_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run with lock_ released, so the work itself may post more without blocking on it.
    work();
  }
  // Declared outside the block so that leftover work is destroyed after lock_ is released;
  // destroying what it captured may run code that posts.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped.swap(queue_);
  }
}

void FakeMainThread::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void FakeMainThread::runAndWait(const std::function<void()>& work) {
  // On the main thread itself a wait would never end, since the loop could not reach the posted
  // work.
  if (isMainThread()) {
    work();
    return;
  }
  // Shared, so that neither side can touch the flag after the other has let go of it.
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  // A reference to work is enough, because the caller stays blocked until the work has run.
  post([&work, state] {
    work();
    std::lock_guard<std::mutex> guard(state->lock);
    state->done = true;
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> guard(state->lock);
  state->cv.wait(guard, [&] { return state->done; });
}

std::unique_ptr<screen::RepeatingTimer>
FakeMainThread::startRepeatingTimer(double intervalSeconds,
                                    std::function<void(screen::RepeatingTimer*)> action) {
  // Counted, not asserted: a timer started off the main thread is what the tests look for.
  ++timersStarted_;
  if (!isMainThread()) ++timersStartedOffMain_;
  intervals_.push_back(intervalSeconds);
  return std::make_unique<FakeTimer>(this, intervalSeconds, std::move(action));
}

void FakeMainThread::fireTimers() {
  runAndWait([this] {
    // A copy, as an action may stop its own timer, which erases it from timers_ during the walk.
    std::vector<FakeTimer*> running = timers_;
    for (FakeTimer* t : running)
      t->fire();
  });
}

void FakeNoticeOpener::openNotice(const char* message, const char* title, int32_t time,
                                  int32_t level) {
  if (!message) return;
  NoticeRecord record{message, title ? title : "", time, level, false};
  main_->runAndWait([&] {
    record.onMain = main_->isMainThread();
    {
      std::lock_guard<std::mutex> guard(lock_);
      notices_.push_back(record);
    }
    // Called after lock_ is released, so the callback may call notices() itself.
    if (onOpen) onOpen(record);
  });
}

std::vector<NoticeRecord> FakeNoticeOpener::notices() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notices_;
}

void FakeField::setStringValue(const std::string& text) {
  main_->runAndWait([&] {
    std::lock_guard<std::mutex> guard(lock_);
    texts_.push_back(text);
    if (!main_->isMainThread()) ++offMain_;
  });
}

std::vector<std::string> FakeField::texts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_;
}

int FakeField::offMainCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return offMain_;
}

void FakeTable::setDataSource(screen::MessageTableDataSource* source) {
  std::lock_guard<std::mutex> guard(lock_);
  source_ = source;
}

screen::MessageTableDataSource* FakeTable::dataSource() const {
  std::lock_guard<std::mutex> guard(lock_);
  return source_;
}

void FakeTable::reloadData() {
  main_->post([this] {
    // Looked up when the reload runs, not when it was requested, and lock_ is free again while the
    // source is asked for its cells.
    screen::MessageTableDataSource* source = dataSource();
    TableView view;
    if (source) {
      view.rows = source->numberOfRowsInTableView(this);
      for (int64_t row = 0; row < view.rows; ++row)
        view.cells.emplace_back(source->tableView(this, "0", row),
                                source->tableView(this, "1", row));
    }
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = std::move(view);
    ++reloads_;
  });
}

TableView FakeTable::shown() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_;
}

int FakeTable::reloadsDone() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reloads_;
}

} // namespace fakes
