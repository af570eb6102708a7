/*
 * Hands posted jobs to one worker thread through a deque; one mutex guards the deque and both
 * flags, and is released while a job runs.
 */
#include "LinkQueue.h"

namespace gui {

// The thread is the last member declared, so the mutex, deque and flags exist before loop()
// touches them.
LinkQueue::LinkQueue() : worker([this] { loop(); }) {}

LinkQueue::~LinkQueue() {
  stop();
}

void LinkQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
}

int LinkQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(jobs.size());
}

bool LinkQueue::running() const {
  std::lock_guard<std::mutex> lock(mutex);
  return busy;
}

void LinkQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    jobs.clear();
  }
  wake.notify_all();
  // After the first join the thread is no longer joinable, so the destructor may follow an
  // explicit stop().
  if (worker.joinable()) worker.join();
}

void LinkQueue::loop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (stopping) return;
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    busy = true;
    lock.unlock();
    job();
    job = nullptr; // what the job holds goes here, outside the lock
    lock.lock();
    busy = false;
  }
}

} // namespace gui
