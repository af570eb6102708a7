// TCPIP_Server over real loopback sockets: listening, chunks, the three kinds of reply,
// throttle, stop, and the lifetime of the server behind its threads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeZenta.h"
#include "RawClient.h"
#include "TCPIP_Connection.h"
#include "TCPIP_Server.h"
#include "TestEnv.h"
#include "stop.h"

using namespace std::chrono_literals;
using namespace rawclient;
using testenv::eventually;
using testenv::threadCount;

namespace {

using Clock = std::chrono::steady_clock;

// Records every handler call and answers through a replaceable function.
class RecordingDelegate : public TCPIP_ServerDelegate {
public:
  struct Call {
    std::string chunk;
    std::string from;
    int socket;
    Clock::time_point at;
  };
  // The reply; kNone stands for no reply at all.
  std::function<std::optional<std::string>(const Call&)> answer = [](const Call& c) {
    return std::optional<std::string>(c.chunk);
  };
  static inline const std::optional<std::string> kNone = std::nullopt;

  std::optional<std::string> tcpip_handler(const char* chunk, const char* from,
                                           int32_t socket) override {
    Call c{chunk, from, socket, Clock::now()};
    {
      std::lock_guard<std::mutex> g(mu);
      calls.push_back(c);
    }
    cv.notify_all();
    return answer(c);
  }
  std::vector<Call> snapshot() const {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  size_t count() const { return snapshot().size(); }
  bool waitForCalls(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, timeout, [&] { return calls.size() >= n; });
  }

private:
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Call> calls;
};

// A server on a system-chosen port of 127.0.0.1, stopped and drained at the end of the test.
struct RunningServer {
  RecordingDelegate delegate;
  std::shared_ptr<TCPIP_Server> server = std::make_shared<TCPIP_Server>(0, &delegate, "127.0.0.1");
  RunningServer() { EXPECT_EQ(server->start(), 0); }
  ~RunningServer() {
    server->stop();
    EXPECT_TRUE(server->waitForWorkers(5s));
  }
  uint16_t port() const { return server->port(); }
  // A client sends a byte, waits until the delegate is serving it, then vanishes with a reset
  // (gone turns true after that). False when the delegate was never called.
  bool clientVanishesWhileServed(std::atomic<bool>& gone) {
    const int fd = connectTo(port());
    const bool served = sendText(fd, "x") && delegate.waitForCalls(1, 3000ms);
    closeWithReset(fd);
    gone = true;
    return served;
  }
};

} // namespace

TEST(ServerErrors, ErrorStringCoversOwnCodesAndFallsBackToTheClientTable) {
  const struct {
    int32_t code;
    const char* text; // nullptr: no text
  } cases[] = {
      {1012, "TCPIP: starting server failed"},
      {1013, "TCPIP: gethostname() failed"},
      {1014, "TCPIP: bind() failed"},
      {1015, "TCPIP: listen() failed"},
      {1005, TCPIP_Connection::errorString(1005)},
      {1010, "TCPIP: internal locking error"},
      {999, nullptr},
      {1016, nullptr},
      {1100, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const char* got = TCPIP_Server::errorString(c.code);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.text);
    }
  }
}

TEST(ServerStart, PortInUseFailsWith1012AndKeepsBindCodeAndWritesTheLine) {
  // Something else listens on the port.
  sockaddr_in a{};
  const int other = listenOn(INADDR_ANY, 4, &a);
  ASSERT_GE(other, 0);
  const uint16_t port = ntohs(a.sin_port);
  const int fdsBefore = testenv::openFdCount();

  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(port, &d);
  testing::internal::CaptureStderr();
  const int32_t rc = server->start();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1012);
  EXPECT_EQ(server->sock(), -1014);
  EXPECT_EQ(err, "+[TCPIP_Server createServerSocket:]: bind() failed, errno=" +
                     std::to_string(EADDRINUSE) + "\n");
  // The failed socket is not leaked.
  EXPECT_EQ(testenv::openFdCount(), fdsBefore);
  ::close(other);
}

TEST(ServerStart, UnresolvableBindAddressFailsWith1013) {
  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(0, &d, "no-such-host.invalid");
  EXPECT_EQ(server->start(), 1012);
  EXPECT_EQ(server->sock(), -1013);
}

TEST(ServerStart, CreateServerSocketListensOnTheGivenAddress) {
  const int32_t fd = TCPIP_Server::createServerSocket(0, "127.0.0.1");
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int acc = 0;
  len = sizeof acc;
  ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len);
  EXPECT_EQ(acc, 1);
  ::close(fd);
}

TEST(ServerStart, AServerNotOwnedBySharedPtrRefusesToStart) {
  RecordingDelegate d;
  TCPIP_Server server(0, &d, "127.0.0.1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(server.start(), 1012);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(server.sock(), -1);
}

TEST(ServerServe, EchoesChunksWithThePeerAddressAndTheSocket) {
  RunningServer s;
  const int fd = connectTo(s.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendText(fd, "hello"));
  EXPECT_EQ(readBytes(fd, 5), "hello");
  ASSERT_TRUE(sendText(fd, "again"));
  EXPECT_EQ(readBytes(fd, 5), "again");
  const auto calls = s.delegate.snapshot();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].from, "127.0.0.1");
  EXPECT_GE(calls[0].socket, 0);
  EXPECT_EQ(calls[0].socket, calls[1].socket);
  ::close(fd);
}

TEST(ServerServe, A600ByteSendArrivesInChunksOfAtMost511Bytes) {
  RunningServer s;
  s.delegate.answer = [](const RecordingDelegate::Call&) { return std::string("k"); };
  std::string payload;
  for (int i = 0; i < 600; ++i)
    payload += static_cast<char>('a' + i % 26);
  const int fd = connectTo(s.port());
  ASSERT_TRUE(sendText(fd, payload));
  ASSERT_TRUE(eventually([&] {
    size_t total = 0;
    for (const auto& c : s.delegate.snapshot())
      total += c.chunk.size();
    return total >= payload.size();
  }));
  const auto calls = s.delegate.snapshot();
  ASSERT_GE(calls.size(), 2u);
  std::string joined;
  for (const auto& c : calls) {
    EXPECT_LE(c.chunk.size(), 511u);
    joined += c.chunk;
  }
  EXPECT_EQ(joined, payload);
  ::close(fd);
}

TEST(ServerServe, EmptyReplyClosesTheConnectionAfterTheFirstChunk) {
  RunningServer s;
  s.delegate.answer = [](const RecordingDelegate::Call&) { return std::string(); };
  const int fd = connectTo(s.port());
  ASSERT_TRUE(sendText(fd, "bye"));
  EXPECT_TRUE(closedByPeer(fd));
  EXPECT_EQ(s.delegate.count(), 1u);
  EXPECT_TRUE(eventually([&] { return s.server->activeWorkers() == 0; }));
  ::close(fd);
}

TEST(ServerServe, NullReplyHandsTheOpenSocketToTheDelegateAndNeverReadsAgain) {
  RunningServer s;
  s.delegate.answer = [](const RecordingDelegate::Call&) { return RecordingDelegate::kNone; };
  const int fd = connectTo(s.port());
  ASSERT_TRUE(sendText(fd, "take"));
  ASSERT_TRUE(s.delegate.waitForCalls(1, 3000ms));
  const int handed = s.delegate.snapshot()[0].socket;
  ASSERT_TRUE(eventually([&] { return s.server->activeWorkers() == 0; }));

  // What the client sends now stays unread by the server: the delegate finds it on the socket.
  ASSERT_TRUE(sendText(fd, "next"));
  EXPECT_EQ(readBytes(handed, 4), "next");
  // And the socket still reaches the client.
  ASSERT_TRUE(sendText(handed, "mine"));
  EXPECT_EQ(readBytes(fd, 4), "mine");
  EXPECT_EQ(s.delegate.count(), 1u);
  ::close(handed);
  ::close(fd);
}

TEST(ServerServe, OneWorkerPerConnectionServesClientsAtTheSameTime) {
  // Every handler waits until all clients are inside it: with fewer workers than clients
  // this never happens and the replies never come.
  constexpr int kClients = 8;
  RunningServer s;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  s.delegate.answer = [&](const RecordingDelegate::Call& c) {
    std::unique_lock<std::mutex> lk(m);
    ++inside;
    cv.notify_all();
    cv.wait_for(lk, 5s, [&] { return inside >= kClients; });
    return c.chunk;
  };
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(connectTo(s.port()));
    ASSERT_TRUE(sendText(fds.back(), "c" + std::to_string(i)));
  }
  for (int i = 0; i < kClients; ++i) {
    const std::string want = "c" + std::to_string(i);
    EXPECT_EQ(readBytes(fds[i], want.size(), 3000ms), want);
    ::close(fds[i]);
  }
}

TEST(ServerServe, ReplyToAClientThatHasGoneRaisesNoSignal) {
  // The test main leaves SIGPIPE at its default: a send without MSG_NOSIGNAL would end the
  // test process here.
  RunningServer s;
  std::atomic<bool> clientGone{false};
  s.delegate.answer = [&](const RecordingDelegate::Call& c) {
    eventually([&] { return clientGone.load(); });
    // Wait for the reset to arrive, then take the pending error so that the server's send
    // meets a broken pipe rather than the reset.
    pollfd p{c.socket, POLLIN, 0};
    ::poll(&p, 1, 2000);
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &err, &len);
    return std::string("too late");
  };
  ASSERT_TRUE(s.clientVanishesWhileServed(clientGone));
  EXPECT_TRUE(eventually([&] { return s.server->activeWorkers() == 0; }));
}

// The delegate is handed the socket: its own sends to a client that has gone, by any call and
// from the worker or later through the server's helper, must not end the process with SIGPIPE.
TEST(ServerServe, DelegateSendsToAClientThatHasGoneRaiseNoSignal) {
  const struct {
    const char* name;
    std::function<ssize_t(int)> send; // one attempt of the delegate
  } cases[] = {
      {"send without flags", [](int s) { return ::send(s, "late\n", 5, 0); }},
      {"write", [](int s) { return ::write(s, "late\n", 5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningServer s;
    std::atomic<bool> clientGone{false};
    std::atomic<int> failedWith{0};
    s.delegate.answer = [&](const RecordingDelegate::Call& call) {
      eventually([&] { return clientGone.load(); });
      // After the reset a send first reports the reset; the next one meets the broken pipe,
      // which is what raises the signal.
      for (int i = 0; i < 50 && failedWith != EPIPE; ++i) {
        if (c.send(call.socket) < 0) failedWith = errno;
        std::this_thread::sleep_for(10ms);
      }
      return RecordingDelegate::kNone; // the socket stays with the delegate
    };
    ASSERT_TRUE(s.clientVanishesWhileServed(clientGone));
    ASSERT_TRUE(eventually([&] { return s.server->activeWorkers() == 0; }));
    EXPECT_EQ(failedWith.load(), EPIPE);
    // The kept socket, written later from another thread through the helper.
    const int kept = s.delegate.snapshot().at(0).socket;
    EXPECT_EQ(TCPIP_Server::sendBytes(kept, "again\n", 6), TCPIP_Connection::kWrite);
    ::close(kept);
  }
}

TEST(ServerThrottle, PausesAfterEachAcceptedConnection) {
  const struct {
    float throttle;
    double minGap; // seconds between the first chunks of consecutive connections
    double maxGap;
  } cases[] = {{0.5f, 0.45, 2.0}, {0.0f, 0.0, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throttle);
    RunningServer s;
    s.server->setThrottle(c.throttle);
    EXPECT_FLOAT_EQ(s.server->throttle(), c.throttle);
    // Three clients connect and send at once; the server takes them one throttle apart.
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
      fds.push_back(connectTo(s.port()));
      ASSERT_TRUE(sendText(fds.back(), "t"));
    }
    ASSERT_TRUE(s.delegate.waitForCalls(3, 5000ms));
    auto calls = s.delegate.snapshot();
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    for (size_t i = 1; i < calls.size(); ++i) {
      const double gap = std::chrono::duration<double>(calls[i].at - calls[i - 1].at).count();
      EXPECT_GE(gap, c.minGap);
      EXPECT_LE(gap, c.maxGap);
    }
    for (int fd : fds)
      ::close(fd);
  }
}

TEST(ServerStop, StopOnAServerNeverStartedReturnsTheClientsOpenCode) {
  RefusedPort refused;
  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(refused.port(), &d);
  EXPECT_EQ(server->stop(), TCPIP_Connection::kOpen);
}

TEST(ServerStop, AClientSendingAfterStopIsClosedWithoutAHandlerCall) {
  RunningServer s;
  const int fd = connectTo(s.port());
  ASSERT_TRUE(sendText(fd, "one"));
  ASSERT_EQ(readBytes(fd, 3), "one");
  EXPECT_EQ(s.server->stop(), 0);
  sendText(fd, "two");
  EXPECT_TRUE(closedByPeer(fd));
  EXPECT_EQ(s.delegate.count(), 1u);
  ::close(fd);
}

TEST(ServerStop, StopWithIdleClientsEndsEveryThreadAndDescriptorInBoundedTime) {
  // ThreadSanitizer starts a helper thread of its own with the first thread a program makes;
  // one thread made and joined first keeps that one out of the count.
  std::thread([] {}).join();
  const int fdsBefore = testenv::openFdCount();
  const int threadsBefore = threadCount();
  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(0, &d, "127.0.0.1");
  ASSERT_EQ(server->start(), 0);
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(connectTo(server->port()));
    ASSERT_TRUE(sendText(clients.back(), "x"));
    ASSERT_EQ(readBytes(clients.back(), 1), "x");
  }
  EXPECT_EQ(server->activeWorkers(), 5);

  const auto t0 = Clock::now();
  EXPECT_EQ(server->stop(), 0);
  EXPECT_TRUE(server->waitForWorkers(3s));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0);
  EXPECT_EQ(server->sock(), -1);
  for (int fd : clients) {
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
  // Nothing listens any more; the handler saw only the first chunks.
  EXPECT_LT(connectTo(server->port()), 0);
  EXPECT_EQ(d.count(), 5u);
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }));
  EXPECT_EQ(testenv::openFdCount(), fdsBefore);
}

// A program told to end requests the process-wide stop and then stops its server: the wake-up
// connection to its own port must still get through, or the accept loop would never end.
TEST(ServerStop, StopStillWakesTheAcceptLoopWhenTheProcessIsStopping) {
  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(0, &d, "127.0.0.1");
  ASSERT_EQ(server->start(), 0);
  YrequestStop();
  // Past the stop's grace, when every wait of the process's other connections has ended.
  ASSERT_TRUE(testenv::eventually([] { return YstopDue(); }, 3s));
  EXPECT_EQ(server->stop(), 0);
  YresetStop();
  EXPECT_TRUE(server->waitForWorkers(3s));
  EXPECT_EQ(server->sock(), -1);
}

// Between stop and start the port would be free, and a test running beside this one could be
// handed it for a bind or a connect of its own. A connection that the server was serving keeps
// it: the server's side closes first (stop), so it waits out TIME_WAIT on the port, where no
// other socket is given it; and the server, which binds with SO_REUSEADDR, can listen there
// again, which is what this checks (a restart while the old connections linger).
TEST(ServerStop, AStoppedServerStartsAgainOnTheSamePort) {
  RunningServer s;
  const uint16_t port = s.port();
  const int old = connectTo(port);
  ASSERT_TRUE(sendText(old, "old"));
  ASSERT_EQ(readBytes(old, 3), "old");
  EXPECT_EQ(s.server->stop(), 0);
  ASSERT_TRUE(s.server->waitForWorkers(3s));
  ASSERT_TRUE(closedByPeer(old));
  ::close(old);
  ASSERT_EQ(s.server->start(), 0);
  EXPECT_EQ(s.server->port(), port);
  const int fd = connectTo(port);
  ASSERT_TRUE(sendText(fd, "back"));
  EXPECT_EQ(readBytes(fd, 4), "back");
  ::close(fd);
}

TEST(ServerStart, StartWhileRunningIsRefusedAndLeavesTheServerServing) {
  RunningServer s;
  const int32_t listening = s.server->sock();
  EXPECT_EQ(s.server->start(), 1012);
  EXPECT_EQ(s.server->sock(), listening);
  const int fd = connectTo(s.port());
  ASSERT_TRUE(sendText(fd, "still"));
  EXPECT_EQ(readBytes(fd, 5), "still");
  ::close(fd);
}

TEST(ServerLifetime, TheServerLivesWhileItsThreadsRunAndNotLonger) {
  RecordingDelegate d;
  auto server = std::make_shared<TCPIP_Server>(0, &d, "127.0.0.1");
  ASSERT_EQ(server->start(), 0);
  const uint16_t port = server->port();
  std::weak_ptr<TCPIP_Server> weak = server;
  server.reset();
  EXPECT_FALSE(weak.expired());

  const int fd = connectTo(port);
  ASSERT_TRUE(sendText(fd, "alive"));
  EXPECT_EQ(readBytes(fd, 5), "alive");
  if (auto s = weak.lock()) {
    EXPECT_EQ(s->stop(), 0);
  }
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  // Once the accept thread and the worker have ended, nothing holds the server any more.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}
