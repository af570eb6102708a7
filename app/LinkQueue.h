#pragma once
// The jog window's exchanges with the server, carried out one after the other on a thread of
// their own, so that the main thread never waits for a connect or a reply. A job is a status
// update or the first half of a move (open, status, plan); jobs run in the order they were
// posted, so a press made while an update is running is carried out after it.
//
// Ownership: the controller owns its queue. stop() (also run by the destructor) drops the jobs
// that have not started and waits for the running one, whose own waits are bounded by the
// client's time-outs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace gui {

class LinkQueue {
public:
  LinkQueue();
  ~LinkQueue();
  LinkQueue(const LinkQueue&) = delete;
  LinkQueue& operator=(const LinkQueue&) = delete;

  // Runs job after every job posted before it; nothing once stopped.
  void post(std::function<void()> job);
  // Jobs posted and not yet started.
  int waiting() const;
  // True while a job runs.
  bool running() const;
  void stop();

private:
  void loop();

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool busy = false;
  bool stopping = false;
  std::thread worker;
};

// What the link's jobs remember between them, touched by the link's thread only: the position
// angle of the last good read, by which a press whose own read fails turns its step.
struct LinkMemory {
  double pa = 0;
};

// A moment that one thread waits for and another signals once (later signals change nothing).
class OneShot {
public:
  void signal() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return done; });
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

} // namespace gui
