// One client shared by many threads, as the jog window shares it between the main thread and
// its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeZenta.h"
#include "TelescopeTest.h"
#include "TestEnv.h"
#include "VelkIO.h"

using namespace std::chrono_literals;
using namespace telescope_test;

namespace {
// The transcript keeps its file open once written; open it before descriptors are counted.
void touchTranscript() {
  VelkIO offline("127.0.0.1", 1, false);
  offline.open();
  offline.close();
}
} // namespace

TEST(SharedClient, EightThreadsEachGetTheirOwnReplies) {
  FakeZenta fake;
  fake.setEcho();
  touchTranscript();
  const int fdsBefore = testenv::openFdCount();
  auto tcs = std::make_shared<VelkIO>("127.0.0.1", fake.port(), true);
  constexpr int kThreads = 8;
  constexpr int kRequests = 500;
  std::atomic<int> wrong{0}, failed{0}, openFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, tcs] {
      // Odd threads hold the connection open around batches of ten, sometimes nested twice.
      const bool holds = t % 2 == 1;
      for (int i = 0; i < kRequests; ++i) {
        if (holds && i % 10 == 0) {
          if (tcs->open() != 0) ++openFailures;
          if (t == 3 && tcs->open() != 0) ++openFailures;
        }
        const std::string cmd = "t" + std::to_string(t) + "-" + std::to_string(i);
        char reply[VelkIO::kReplySize];
        if (tcs->request(cmd.c_str(), reply) != 0)
          ++failed;
        else if (cmd != reply)
          ++wrong;
        if (holds && i % 10 == 9) {
          // Balance this batch's opens; nothing else of this thread holds a reference.
          tcs->close();
          if (t == 3) tcs->close();
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(openFailures.load(), 0);
  EXPECT_EQ(tcs->count(), 0);
  EXPECT_EQ(tcs->sock(), -1);
  EXPECT_EQ(fake.lines().size(), static_cast<size_t>(kThreads * kRequests));
  tcs.reset();
  ASSERT_TRUE(fake.waitForNoOpenConnections(5000ms));
  EXPECT_EQ(testenv::openFdCount(), fdsBefore);
}

TEST(SharedClient, OpenOnOneThreadCloseOnAnother) {
  FakeZenta fake;
  fake.on("aeg", FakeZenta::answer("0", 50));
  auto tcs = std::make_shared<VelkIO>("127.0.0.1", fake.port(), true);
  ASSERT_EQ(tcs->open(), 0);
  float el = 0, pa = 0;
  EXPECT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  std::thread worker([tcs] {
    EXPECT_EQ(tcs->dragGprobes(3, -0.1f, 0.0f), 0);
    EXPECT_EQ(tcs->moveOffsetAz(0.1f, 0.0f), 0);
    tcs->close();
  });
  worker.join();
  EXPECT_EQ(tcs->count(), 0);
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
}

TEST(SharedClient, DestroyingAnOpenClientLeaksNoDescriptor) {
  FakeZenta fake;
  touchTranscript();
  const int before = testenv::openFdCount();
  for (int i = 0; i < 50; ++i) {
    auto tcs = std::make_shared<VelkIO>("127.0.0.1", fake.port(), true);
    ASSERT_EQ(tcs->open(), 0);
  }
  ASSERT_TRUE(eventually([&] { return fake.connections() == 50 && fake.openConnections() == 0; }));
  EXPECT_EQ(testenv::openFdCount(), before);
}

// The mount's and the probes' waits pause half a second before they ask. That pause must leave
// the connection's lock free: the window's next press (its open and its status queries) runs
// during a confirmation, and with the lock held it would be refused with 1010.
TEST(SharedClient, AWaitsPauseLeavesTheLockToAnotherThread) {
  FakeZenta fake;
  fake.on("mountw", FakeZenta::answer("0"));
  fake.on("gdrew", FakeZenta::answer("000"));
  fake.on("telel", FakeZenta::answer("30"));
  VelkIO tcs("127.0.0.1", fake.port(), true);
  ASSERT_EQ(tcs.open(), 0); // held open across both threads, as a press holds it
  // Not a moment's wait for the lock: any holder at all refuses the other thread.
  tcs.lock_timeout = 0;
  struct Case {
    const char* name;
    std::function<int32_t()> wait;
    const char* line;
  } cases[] = {
      {"mount", [&] { return tcs.waitMount(0, 2); }, "mountw 2"},
      {"probes", [&] { return tcs.waitGprobes(2); }, "gdrew 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearLines();
    std::atomic<bool> started{false};
    int32_t waited = -1;
    std::thread waiter([&] {
      started = true;
      waited = c.wait();
    });
    while (!started)
      std::this_thread::yield();
    char reply[VelkIO::kReplySize] = {};
    EXPECT_EQ(tcs.request("telel", reply), 0);
    EXPECT_STREQ(reply, "30");
    waiter.join();
    EXPECT_EQ(waited, 0);
    // The other thread's exchange went out during the pause, before the wait's own line.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"telel", c.line}));
  }
  tcs.close();
  EXPECT_EQ(fake.connections(), 1);
}
