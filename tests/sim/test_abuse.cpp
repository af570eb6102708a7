// The simulator's server under load and abuse: while each fault is going on, ordinary clients
// keep getting every reply right, and once the fault's connections have gone, the server's
// threads and descriptors are back to their count.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "TestEnv.h"

using namespace simtest;

namespace {

// What an abuse leaves behind for the test to end: sockets to close, a thread to join, and
// what it saw go wrong.
struct Abuse {
  std::vector<int> held;
  std::thread worker;
  std::string failure;
};

struct AbuseCase {
  const char* name;
  // Starts the abuse against the server on `port`; returns with it going on.
  std::function<void(uint16_t port, Abuse& a)> start;
};

void PrintTo(const AbuseCase& c, std::ostream* os) {
  *os << c.name;
}

// Room for a few thousand connections, both ends of each in this process.
void allowDescriptors(rlim_t n) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < n) {
    r.rlim_cur = std::min(n, r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

void holdConnections(uint16_t port, Abuse& a) {
  constexpr int kHeld = 2000;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) {
      a.failure = "connection " + std::to_string(i) + " refused";
      return;
    }
    a.held.push_back(fd);
  }
  // Every held connection is served: the last one made answers too.
  if (!sendText(a.held.back(), "epoch\n") || readLine(a.held.back(), 10s) != "2000.000")
    a.failure = "the last held connection got no answer";
}

void slowClient(uint16_t port, Abuse& a) {
  const int fd = connectTo(port);
  a.held.push_back(fd);
  a.worker = std::thread([fd, &a] {
    // A command a byte at a time, 150 ms apart, twice over.
    for (int round = 0; round < 2; ++round) {
      for (char c : std::string("catobj\n")) {
        if (!sendText(fd, std::string(1, c))) {
          a.failure = "the slow client could not send";
          return;
        }
        std::this_thread::sleep_for(150ms);
      }
      const std::string reply = readLine(fd, 5s);
      if (reply != "J123000.0-303000") a.failure = "the slow client got '" + reply + "'";
    }
  });
}

void halfClosed(uint16_t port, Abuse& a) {
  // Clients that send their commands and then close their sending side: the replies still
  // come, and then the server closes.
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(port);
    a.held.push_back(fd);
    if (!sendText(fd, "ra\ndec\n") || ::shutdown(fd, SHUT_WR) != 0) {
      a.failure = "could not half-close";
      return;
    }
  }
  for (int fd : a.held) {
    const std::string ra = readLine(fd, 5s), dec = readLine(fd, 5s);
    if (ra != "12:30:00.00" || dec != "-30:30:00.0") {
      a.failure = "a half-closed client got '" + ra + "', '" + dec + "'";
      return;
    }
    if (!rawclient::closedByPeer(fd, 5s)) {
      a.failure = "the server kept a half-closed connection";
      return;
    }
  }
}

void tenMegabyteLine(uint16_t port, Abuse& a) {
  const int fd = connectTo(port);
  a.held.push_back(fd);
  a.worker = std::thread([fd, &a] {
    // One reply for the whole line, and the connection goes on serving after it.
    std::string line(10u << 20, 'x');
    line += "\nepoch\n";
    if (!sendText(fd, line)) {
      a.failure = "the long line was not taken";
      return;
    }
    const std::string first = readLine(fd, 10s), second = readLine(fd, 10s);
    if (first != "ERR line too long" || second != "2000.000")
      a.failure = "after the long line: '" + first + "', '" + second + "'";
  });
}

class SimAbuse : public ::testing::TestWithParam<AbuseCase> {};

TEST_P(SimAbuse, OrdinaryClientsAllAnsweredRightAndNothingLeftBehind) {
  allowDescriptors(8192);
  SimServer sim;
  {
    auto c = sim.client();
    ASSERT_EQ(c->setAlpha(12.5, -30.5, 2000.0), 0);
  }
  // The first thread a process makes may bring a sanitizer's own helper thread along.
  std::thread([] {}).join();
  ASSERT_TRUE(eventually([&] { return sim.server->activeWorkers() == 0; }));
  const int threadsBefore = threadCount();
  const int fdsBefore = testenv::openFdCount();

  Abuse abuse;
  GetParam().start(sim.port(), abuse);

  constexpr int kClients = 8;
  constexpr int kRequests = 50;
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto tcs = sim.client();
      char reply[VelkIO::kReplySize];
      if (tcs->open() != 0) return;
      for (int k = 0; k < kRequests; ++k) {
        const bool ra = k % 2 == 0;
        if (tcs->request(ra ? "ra" : "catobj", reply) == 0 &&
            std::strcmp(reply, ra ? "12:30:00.00" : "J123000.0-303000") == 0)
          ++right;
      }
      tcs->close();
    });
  }
  for (auto& t : clients)
    t.join();
  if (abuse.worker.joinable()) abuse.worker.join();
  EXPECT_EQ(right.load(), kClients * kRequests);
  EXPECT_EQ(abuse.failure, "");

  for (int fd : abuse.held)
    ::close(fd);
  EXPECT_TRUE(eventually([&] { return sim.server->activeWorkers() == 0; }, 20s))
      << sim.server->activeWorkers() << " workers still running";
  // No more threads than before: the worker that served the set-up's connection counts as done
  // before its thread has quite ended, so the count before may still include it.
  EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 20s))
      << threadCount() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(eventually([&] { return testenv::openFdCount() == fdsBefore; }, 20s))
      << testenv::openFdCount() << " descriptors, " << fdsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Faults, SimAbuse,
                         ::testing::Values(AbuseCase{"two_thousand_connections_held",
                                                     holdConnections},
                                           AbuseCase{"slow_client_among_normal_ones", slowClient},
                                           AbuseCase{"half_closed_sockets", halfClosed},
                                           AbuseCase{"ten_megabyte_line", tenMegabyteLine}),
                         testenv::caseName);

} // namespace
