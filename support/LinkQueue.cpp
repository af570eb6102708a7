#include "LinkQueue.h"

LinkQueue::LinkQueue() = default;

LinkQueue::~LinkQueue() {
  stop();
}

void LinkQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // The thread comes with the first job at the latest: a window that is only being opened,
    // or a queue that is never used, does not pay for one.
    startLocked();
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void LinkQueue::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) startLocked();
}

void LinkQueue::startLocked() {
  if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
}

int LinkQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(jobs_.size());
}

bool LinkQueue::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void LinkQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void LinkQueue::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    job = nullptr; // what the job holds goes here, outside the lock
    lock.lock();
    busy_ = false;
  }
}
