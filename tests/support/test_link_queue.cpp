// The link's queue: jobs in the order they were posted, one at a time on a thread of their own,
// and a stop that drops what has not started and waits for what runs. Run under
// ThreadSanitizer with the rest of the core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LinkQueue.h"
#include "TestEnv.h"

using namespace std::chrono_literals;

// Jobs posted from several threads run one at a time, each thread's in the order it posted
// them, none on the poster's own thread.
TEST(LinkQueueTest, JobsRunOneAtATimeInTheOrderEachThreadPostedThem) {
  constexpr int kThreads = 4, kPerThread = 200;
  std::mutex m;
  std::vector<int> seen;
  std::atomic<int> inside{0}, most{0};
  const auto poster = std::this_thread::get_id();
  std::atomic<bool> onPoster{false};
  {
    LinkQueue q;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i)
          q.post([&, t, i] {
            most = std::max(most.load(), ++inside);
            if (std::this_thread::get_id() == poster) onPoster = true;
            {
              std::lock_guard<std::mutex> lock(m);
              seen.push_back(t * kPerThread + i);
            }
            --inside;
          });
      });
    for (std::thread& t : threads)
      t.join();
    ASSERT_TRUE(testenv::eventually([&] {
      std::lock_guard<std::mutex> lock(m);
      return seen.size() == kThreads * kPerThread;
    }));
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(onPoster);
  std::vector<int> last(kThreads, -1);
  for (int v : seen) {
    const int t = v / kPerThread;
    EXPECT_GT(v, last[t]) << "thread " << t << " out of order";
    last[t] = v;
  }
}

// stop() drops the jobs that have not started, waits for the one that runs, and refuses later
// posts; what a dropped job holds is released.
TEST(LinkQueueTest, StopDropsWaitingJobsWaitsForTheRunningOneAndRefusesMore) {
  LinkQueue q;
  OneShot started, release;
  std::atomic<bool> finished{false}, dropped{false}, late{false};
  q.post([&] {
    started.signal();
    release.wait();
    finished = true;
  });
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  q.post([&, held = std::move(held)] { dropped = true; });
  started.wait();
  EXPECT_TRUE(q.running());
  EXPECT_EQ(q.waiting(), 1);
  std::thread stopper([&] { q.stop(); });
  // stop() is waiting for the running job: let it end.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(finished);
  release.signal();
  stopper.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(watch.expired());
  q.post([&] { late = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(late);
  EXPECT_EQ(q.waiting(), 0);
  EXPECT_FALSE(q.running());
}

// The thread comes with the first job or start(): a queue never used costs none, and one stopped
// before any job neither hangs nor takes a job or a thread afterwards.
TEST(LinkQueueTest, TheThreadComesWithTheFirstJobOrStartAndAnUnusedQueueStopsAtOnce) {
  const int before = testenv::threadCount();
  {
    LinkQueue unused;
    EXPECT_EQ(testenv::threadCount(), before);
  }
  LinkQueue q;
  std::atomic<bool> ran{false};
  q.post([&] { ran = true; });
  ASSERT_TRUE(testenv::eventually([&] { return ran.load(); }));
  // Counted from here: a sanitizer's runtime starts a thread of its own with the first one.
  const int withOne = testenv::threadCount();
  EXPECT_GT(withOne, before);

  LinkQueue stopped;
  stopped.stop();
  std::atomic<bool> late{false};
  stopped.post([&] { late = true; });
  stopped.start();
  EXPECT_EQ(testenv::threadCount(), withOne);
  EXPECT_EQ(stopped.waiting(), 0);
  EXPECT_FALSE(late);

  // start() makes it ahead of the first job, once.
  LinkQueue early;
  early.start();
  early.start();
  EXPECT_EQ(testenv::threadCount(), withOne + 1);
  std::atomic<bool> ranEarly{false};
  early.post([&] { ranEarly = true; });
  ASSERT_TRUE(testenv::eventually([&] { return ranEarly.load(); }));
  EXPECT_EQ(testenv::threadCount(), withOne + 1);
}

// A one-shot signalled before or after the wait lets the waiter through; later signals change
// nothing.
TEST(LinkQueueTest, AOneShotLetsItsWaiterThroughWhicheverComesFirst) {
  OneShot before;
  before.signal();
  before.wait();
  before.signal();
  OneShot after;
  std::atomic<bool> through{false};
  std::thread waiter([&] {
    after.wait();
    through = true;
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(through);
  after.signal();
  waiter.join();
  EXPECT_TRUE(through);
}
