// Two hundred clients at once against the simulator, through the real telescope client.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "SimTelescope.h"
#include "VelkIO.h"

using namespace simtest;

TEST(SimLoad, TwoHundredClientsOfTwoHundredRequestsEachAllAnsweredAndNothingLeftBehind) {
  constexpr int kClients = 200;
  constexpr int kRequests = 200;
  SimServer sim;
  {
    // Sets a known target, and opens the client's transcript before the counts are taken.
    auto c = sim.client();
    ASSERT_EQ(c->setAlpha(12.5, -30.5, 2000.0), 0);
  }
  ASSERT_TRUE(eventually([&] { return sim.server->activeWorkers() == 0; }));
  const int threadsBefore = threadCount();
  const int fdsBefore = testenv::openFdCount();

  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<long> good{0};
  std::mutex failMutex;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard<std::mutex> g(failMutex);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };

  // Each request and what its reply must be: the fixed ones word for word, the elevation the
  // telescope's own, the time within two seconds of this process's clock (across midnight); and
  // its code (an unknown command is refused).
  struct Expect {
    const char* command;
    std::function<bool(const char*)> holds;
    int32_t code = 0;
  };
  auto exactly = [](const char* text) {
    return [text](const char* reply) { return std::strcmp(reply, text) == 0; };
  };
  const Expect expected[] = {
      {"ra", exactly("12:30:00.00")},
      {"dec", exactly("-30:30:00.0")},
      {"epoch", exactly("2000.000")},
      {"catobj", exactly("J123000.0-303000")},
      {"telel",
       [&](const char* reply) {
         return std::fabs(std::atof(reply) - sim.telescope.pointing().elevation) < 0.01;
       }},
      {"bogus", exactly("ERR unknown command: bogus"), VelkIO::kRefused},
      {"ut",
       [](const char* reply) {
         int h = -1, m = -1, s = -1;
         const double now = std::fmod(SimTelescope::systemTime(), 86400.0);
         return std::sscanf(reply, "%d:%d:%d", &h, &m, &s) == 3 &&
                std::fabs(std::fmod(now - (h * 3600 + m * 60 + s) + 86400.0 + 43200.0, 86400.0) -
                          43200.0) < 2.0;
       }},
  };

  auto client = [&](int id) {
    VelkIO tcs("127.0.0.1", sim.port(), true);
    ++ready;
    while (!go.load())
      std::this_thread::yield();
    if (const int32_t rc = tcs.open(); rc != 0) {
      fail("client " + std::to_string(id) + ": open " + std::to_string(rc));
      return;
    }
    char reply[VelkIO::kReplySize];
    for (int i = 0; i < kRequests; ++i) {
      const Expect& e = expected[(id + i) % std::size(expected)];
      const int32_t rc = tcs.request(e.command, reply);
      const bool ok = rc == e.code && e.holds(reply);
      if (ok)
        ++good;
      else
        fail("client " + std::to_string(id) + " request " + e.command + ": rc " +
             std::to_string(rc) + " reply '" + reply + "'");
    }
    tcs.close();
  };

  std::vector<std::thread> threads;
  threads.reserve(kClients);
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back(client, i);
  ASSERT_TRUE(eventually([&] { return ready.load() == kClients; }, std::chrono::seconds(30)));
  go = true;
  for (auto& t : threads)
    t.join();

  EXPECT_EQ(good.load(), static_cast<long>(kClients) * kRequests);
  for (const auto& f : failures)
    ADD_FAILURE() << f;
  EXPECT_GE(sim.delegate.commands(), static_cast<long>(kClients) * kRequests);

  // Every connection worker ends once its client has gone, and takes its thread and its
  // descriptor with it.
  EXPECT_TRUE(
      eventually([&] { return sim.server->activeWorkers() == 0; }, std::chrono::seconds(10)));
  // No more threads than before: the worker that served the set-up's connection counts as done
  // before its thread has quite ended, so the count before may still include it.
  EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, std::chrono::seconds(10)))
      << threadCount() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(
      eventually([&] { return testenv::openFdCount() == fdsBefore; }, std::chrono::seconds(10)))
      << testenv::openFdCount() << " descriptors, " << fdsBefore << " before";
}
