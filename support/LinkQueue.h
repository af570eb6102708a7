#pragma once
// Work carried out one job after the other on a thread of its own, in the order it was posted:
// the jog window's exchanges with the server (a status update, the start of a press), so that
// its main thread never waits for a connect or a reply, and a press made while an update is
// running is carried out after it.
//
// The queue's thread starts with the first job posted, or earlier with start().
//
// Ownership: the owner owns its queue. stop() (also run by the destructor) drops the jobs that
// have not started and waits for the running one, whose own waits must be bounded. Threads: post,
// waiting, running and stop may be called from any thread but the queue's own; a job runs on the
// queue's thread with no lock of the queue held, and what it holds is released there too.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class LinkQueue {
public:
  LinkQueue();
  ~LinkQueue();
  LinkQueue(const LinkQueue&) = delete;
  LinkQueue& operator=(const LinkQueue&) = delete;

  // Runs job after every job posted before it; nothing once stopped.
  void post(std::function<void()> job);
  // Starts the thread now, so that the first job does not wait for it; nothing once stopped or
  // started.
  void start();
  // Jobs posted and not yet started.
  int waiting() const;
  // True while a job runs.
  bool running() const;
  void stop();

private:
  void loop();
  // Under mutex_.
  void startLocked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  // Set under mutex_, by start() or the first post; stop() joins it once stopping_ keeps any
  // other start out.
  std::thread worker_;
};

// A moment that one thread waits for and another signals once (later signals change nothing):
// the queue's job waits until a worker it started has got far enough.
class OneShot {
public:
  void signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};
