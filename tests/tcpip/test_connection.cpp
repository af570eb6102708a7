// TCPIP_Connection against a scripted server on the loopback interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CodeTexts.h"
#include "FakeZenta.h"
#include "RawClient.h"
#include "TCPIP_Connection.h"
#include "TestEnv.h"
#include "stop.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testenv::eventually;
using testenv::secondsSince;

namespace {
// The buffer handed to a request lies inside a larger one filled with a canary, so that a
// write past the given size shows.
struct GuardedBuffer {
  explicit GuardedBuffer(int size) : size(size), bytes(static_cast<size_t>(size) + 64, '#') {}
  char* data() { return bytes.data(); }
  std::string text() const { return std::string(bytes.data()); }
  bool tailUntouched() const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  int size;
  std::vector<char> bytes;
};

std::string digits(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('0' + i % 10);
  return s;
}

// Whether a listening socket's accept queue is full: for a listener, TCP_INFO gives the
// connections waiting to be accepted (tcpi_unacked) and the most it keeps (tcpi_sacked).
bool acceptQueueFull(int listener) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  return info.tcpi_unacked > info.tcpi_sacked;
}

// The sockets of this machine whose connection to port is still unanswered (SYN_SENT), from
// /proc/net/tcp.
int connectingTo(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line); // the heading
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = remote.find(':');
    if (state == "02" && colon != std::string::npos &&
        std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
      ++n;
  }
  return n;
}

// A listener whose accept queue is full drops new connection requests: a connect to it hangs,
// even on loopback, until the client gives up.
class FullListener {
public:
  FullListener() {
    sockaddr_in a{};
    listener = rawclient::listenOn(INADDR_LOOPBACK, 0, &a);
    port_ = ntohs(a.sin_port);
    // Fill the queue: connections that are never accepted, made without waiting; the queue is
    // full once the first of them has finished its handshake.
    for (int i = 0; listener >= 0 && i < 4; ++i) {
      const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (f < 0) continue;
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(f);
    }
    full = listener >= 0 && eventually([&] { return acceptQueueFull(listener); });
  }
  ~FullListener() {
    for (int f : fillers)
      ::close(f);
    if (listener >= 0) ::close(listener);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool ready() const { return full && fillers.size() == 4; }
  uint16_t port() const { return port_; }

private:
  int listener = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers;
  bool full = false;
};
} // namespace

// ---- One table of transport faults ----

struct FaultCase {
  const char* name;
  FakeZenta::Behaviour behaviour;
  int bufferSize;
  int sockTimeout;
  int32_t code;
  std::string buffer;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class TransportFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TransportFaults, CodeAndBufferAreExact) {
  const FaultCase& c = GetParam();
  FakeZenta fake;
  fake.on("q", c.behaviour);
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  conn.sock_timeout = c.sockTimeout;
  GuardedBuffer buf(c.bufferSize);
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf.data(), c.bufferSize), c.code);
  const double took = secondsSince(t0);
  EXPECT_EQ(buf.text(), c.buffer);
  EXPECT_TRUE(buf.tailUntouched()) << "written past the buffer's size";
  // The request reached the server whatever came back.
  ASSERT_TRUE(fake.waitForLines(1, 2000ms));
  EXPECT_EQ(fake.lines()[0], "q");
  if (c.code == TCPIP_Connection::kTimeout) {
    EXPECT_GE(took, c.sockTimeout - 0.05);
    EXPECT_LT(took, c.sockTimeout + 2.0);
  }
  // An implicit open is always balanced by its close.
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, TransportFaults,
    ::testing::Values(
        FaultCase{"plain", FakeZenta::answer("12.5"), 512, 5, 0, "12.5"},
        FaultCase{"crlf_keeps_cr", FakeZenta::answer("12.5\r"), 512, 5, 0, "12.5\r"},
        FaultCase{"empty_line", FakeZenta::answer(""), 512, 5, 0, ""},
        FaultCase{"silence", FakeZenta::silent(), 512, 1, TCPIP_Connection::kTimeout, ""},
        FaultCase{"part_then_silence", FakeZenta::partThenSilent("12"), 512, 1,
                  TCPIP_Connection::kTimeout, "12"},
        FaultCase{"part_then_close", FakeZenta::partThenClose("12"), 512, 5,
                  TCPIP_Connection::kNoData, "12"},
        FaultCase{"close_at_once", FakeZenta::closeAtOnce(), 512, 5, TCPIP_Connection::kNoData, ""},
        // A reset is a failed read, not the orderly end of a reply; what came before it stays.
        FaultCase{"reset_at_once", FakeZenta::partThenReset(""), 512, 5, TCPIP_Connection::kRead,
                  ""},
        FaultCase{"part_then_reset", FakeZenta::partThenReset("12"), 512, 5,
                  TCPIP_Connection::kRead, "12"},
        // Each byte gets its own time-out: a reply slower in total than sock_timeout is read.
        FaultCase{"slow_but_steady_drip", FakeZenta::drip("45.25", 300), 512, 1, 0, "45.25"},
        FaultCase{"longer_than_buffer_is_cut", FakeZenta::oversized(600), 512, 5, 0, digits(511)},
        FaultCase{"exactly_fills_buffer", FakeZenta::answer(digits(511)), 512, 5, 0, digits(511)},
        FaultCase{"buffer_of_two", FakeZenta::answer("12.5"), 2, 5, 0, "1"},
        FaultCase{"buffer_of_one_reads_nothing", FakeZenta::answer("12.5"), 1, 5, 0, ""}),
    testenv::caseName);

// The one real 5 s case: the default socket time-out, untouched.
TEST(TransportDefaults, SilentServerTimesOutAfterFiveSeconds) {
  FakeZenta fake;
  fake.on("q", FakeZenta::silent());
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.sock_timeout.load(), 5);
  ASSERT_EQ(conn.lock_timeout.load(), 7);
  char buf[512];
  std::memset(buf, 'x', sizeof buf);
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kTimeout);
  const double took = secondsSince(t0);
  EXPECT_GE(took, 4.95);
  EXPECT_LT(took, 7.0);
  EXPECT_STREQ(buf, "");
}

TEST(TransportDefaults, BufferOfSizeZeroIsNeverWritten) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(conn.request("q\n", buf, 0), 0);
  for (char c : buf)
    EXPECT_EQ(c, '#');
  EXPECT_TRUE(fake.waitForLines(1, 2000ms)); // the request was still sent
}

// ---- One deadline for a whole reply ----

// A server that drips its reply a byte at a time, each byte within the silence allowed, would
// hold the request for as long as it likes: the whole reply has sock_timeout + 2 s.
TEST(ReplyDeadline, ADrippingServerCannotHoldARequestBeyondTheOverallDeadline) {
  FakeZenta fake;
  fake.on("q", FakeZenta::drip("123456789", 500)); // 4.5 s in all, never 1 s of silence
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  conn.sock_timeout = 1;
  char buf[64];
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kTimeout);
  const double took = secondsSince(t0);
  EXPECT_GE(took, 1 + TCPIP_Connection::kReplyGraceSeconds - 0.05);
  EXPECT_LT(took, 1 + TCPIP_Connection::kReplyGraceSeconds + 0.6);
  // What had arrived by then, as after any time-out.
  const std::string got = buf;
  EXPECT_GE(got.size(), 5u) << got;
  EXPECT_EQ(std::string("123456789").compare(0, got.size(), got), 0) << got;
}

// ---- Stopping ----

namespace {
// Every test here takes its stop request back: the flag is the whole process's.
class Stopping : public ::testing::Test {
protected:
  void TearDown() override { YresetStop(); }
};

extern "C" void requestStopOnSignal(int) {
  YrequestStop();
}

// A request on its own thread, to be stopped from outside.
struct RunningRequest {
  explicit RunningRequest(TCPIP_Connection& conn) {
    thread = std::thread([this, &conn] {
      tid = ::pthread_self();
      started = true;
      rc = conn.request("q\n", buf, sizeof buf);
      ended = Clock::now();
      done = true;
    });
  }
  ~RunningRequest() {
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
  std::atomic<bool> started{false}, done{false};
  pthread_t tid{};
  int32_t rc = -1;
  char buf[64] = "untouched";
  Clock::time_point ended;
};
} // namespace

// However the stop comes (the process-wide request from another thread or from a signal
// handler, or the connection's own cut-off), a request on a silent server ends within a second
// with 1008, as after the server's silence.
TEST_F(Stopping, ARequestOnASilentServerEndsWithinASecondOfTheStop) {
  struct sigaction action {};
  action.sa_handler = requestStopOnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  const struct {
    const char* name;
    std::function<void(TCPIP_Connection&, RunningRequest&)> stop;
  } cases[] = {
      {"stop requested by another thread",
       [](TCPIP_Connection&, RunningRequest&) { YrequestStop(); }},
      {"stop requested by a signal handler",
       [](TCPIP_Connection&, RunningRequest& r) { ::pthread_kill(r.tid, SIGUSR1); }},
      {"connection cut short by another thread",
       [](TCPIP_Connection& c, RunningRequest&) { c.cutShort(0ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeZenta fake;
    fake.on("q", FakeZenta::silent());
    TCPIP_Connection conn("127.0.0.1", fake.port(), true);
    ASSERT_EQ(conn.sock_timeout.load(), 5);
    RunningRequest running(conn);
    ASSERT_TRUE(fake.waitForLines(1, 3000ms));
    ASSERT_TRUE(eventually([&] { return running.started.load(); }));
    const auto stoppedAt = Clock::now();
    c.stop(conn, running);
    running.thread.join();
    EXPECT_LT(std::chrono::duration<double>(running.ended - stoppedAt).count(), 1.0);
    EXPECT_EQ(running.rc, TCPIP_Connection::kTimeout);
    EXPECT_STREQ(running.buf, "");
    EXPECT_EQ(conn.count(), 0);
    EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
    YresetStop();
  }
  ::sigaction(SIGUSR1, &before, nullptr);
}

// Once a stop is due, or past the cut-off, nothing new reaches the wire: a command sent then would
// act with nobody waiting for its reply, and 1000 says it never left. Within the stop's grace an
// exchange still goes. Without either, nothing changes.
TEST_F(Stopping, AfterTheStopNothingIsSentOrConnected) {
  FakeZenta fake;
  TCPIP_Connection held("127.0.0.1", fake.port(), true);
  ASSERT_EQ(held.open(), 0);
  TCPIP_Connection closed("127.0.0.1", fake.port(), true);
  char buf[64] = "untouched";
  ASSERT_EQ(held.request("before\n", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0");

  YrequestStop();
  // Within the grace, what is under way finishes: a move's offset after its drag still goes.
  ASSERT_EQ(held.request("within\n", buf, sizeof buf), 0);
  ASSERT_TRUE(eventually([] { return YstopDue(); }, 2000ms));
  const auto t0 = Clock::now();
  EXPECT_EQ(held.request("after\n", buf, sizeof buf), TCPIP_Connection::kError);
  EXPECT_EQ(closed.open(), TCPIP_Connection::kOpen);
  EXPECT_EQ(closed.openFailure(), TCPIP_Connection::kConnect);
  EXPECT_EQ(closed.request("after\n", buf, sizeof buf), TCPIP_Connection::kOpen);
  EXPECT_LT(secondsSince(t0), 0.5);
  // Nothing was sent, so the held socket is still in step and stays.
  EXPECT_GE(held.sock(), 0);
  YresetStop();
  ASSERT_EQ(held.request("again\n", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0");

  held.cutShort(0ms);
  EXPECT_EQ(held.request("cut\n", buf, sizeof buf), TCPIP_Connection::kError);
  held.close();
  EXPECT_EQ(held.open(), TCPIP_Connection::kOpen);
  // The cut-off is the connection's own; the other one works again since the stop was taken back.
  ASSERT_EQ(closed.request("other\n", buf, sizeof buf), 0);
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{"before", "within", "again", "other"}));
  EXPECT_EQ(fake.connections(), 2);
}

// A cut-off given before a request bounds its wait; a later, farther one does not move it back.
TEST_F(Stopping, CutShortBoundsEveryLaterWaitOfTheConnection) {
  FakeZenta fake;
  fake.on("q", FakeZenta::silent());
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  conn.cutShort(400ms);
  conn.cutShort(10s);
  char buf[64];
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kTimeout);
  const double took = secondsSince(t0);
  EXPECT_GE(took, 0.35);
  EXPECT_LT(took, 1.0);
  conn.close();
}

// A connection attempt to a listener that does not take it (its accept queue is full) hangs for
// nine seconds; a stop or a cut-off ends it within a second, and the open fails as a refused
// connection does.
TEST_F(Stopping, AHangingConnectionAttemptEndsWithinASecondOfTheStop) {
  FullListener full;
  ASSERT_TRUE(full.ready());
  const struct {
    const char* name;
    std::function<void(TCPIP_Connection&)> stop;
  } cases[] = {
      {"stop requested by another thread", [](TCPIP_Connection&) { YrequestStop(); }},
      {"connection cut short by another thread", [](TCPIP_Connection& c) { c.cutShort(0ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCPIP_Connection conn("127.0.0.1", full.port(), true);
    int32_t rc = 0;
    Clock::time_point ended;
    const int waiting = connectingTo(full.port());
    std::thread opener([&] {
      rc = conn.open();
      ended = Clock::now();
    });
    // The attempt is under way once its connection request waits unanswered beside the
    // fillers'.
    const bool underWay = eventually([&] { return connectingTo(full.port()) > waiting; });
    EXPECT_TRUE(underWay);
    const auto stoppedAt = Clock::now();
    c.stop(conn);
    opener.join();
    EXPECT_LT(std::chrono::duration<double>(ended - stoppedAt).count(), 1.0);
    EXPECT_EQ(rc, TCPIP_Connection::kOpen);
    EXPECT_EQ(conn.openFailure(), TCPIP_Connection::kConnect);
    EXPECT_EQ(conn.count(), 0);
    YresetStop();
  }
}

// ---- What stays on a held connection ----

namespace {
// A connection that keeps what it was told it threw away.
class RecordingConnection : public TCPIP_Connection {
public:
  using TCPIP_Connection::TCPIP_Connection;
  std::vector<std::pair<std::string, size_t>> thrown;

protected:
  void discarded(const char* bytes, size_t shown, size_t total) override {
    thrown.emplace_back(std::string(bytes, shown), total);
  }
};
} // namespace

// A server that answers one command with two lines must not shift every later reply by one:
// the extra line, waiting on the held connection, is thrown away before the next request.
TEST(HeldConnection, ASecondLineToOneCommandIsDiscardedBeforeTheNextRequest) {
  FakeZenta fake;
  fake.on("twice", FakeZenta::raw("one\ntwo\n"));
  fake.on("next", FakeZenta::answer("next-reply"));
  RecordingConnection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  char buf[64];
  ASSERT_EQ(conn.request("twice\n", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "one");
  ASSERT_TRUE(fake.waitForHandled(1, 5s));
  ASSERT_TRUE(eventually([&] {
    pollfd p{conn.sock(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }));
  ASSERT_EQ(conn.request("next\n", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "next-reply");
  conn.close();
  EXPECT_EQ(fake.connections(), 1);
  using Thrown = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(conn.thrown, (Thrown{{"two\n", 4}}));
}

// The protocol has no request numbers: after an exchange whose reply did not arrive whole, what
// is still to come of it would be read as the reply of the next request on a held connection
// (a reply later than its time-out arrives while the next request waits, and is taken for its
// answer). Such an exchange closes its socket at once; the reference stays with its holder, and
// the next request connects afresh and gets its own reply.
class OutOfStep : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OutOfStep, TheNextRequestOnTheHeldConnectionGetsItsOwnReplyOverAFreshSocket) {
  const FaultCase& c = GetParam();
  FakeZenta fake;
  fake.on("first", c.behaviour);
  fake.on("next", FakeZenta::answer("own"));
  RecordingConnection conn("127.0.0.1", fake.port(), true);
  conn.sock_timeout = c.sockTimeout;
  ASSERT_EQ(conn.open(), 0);
  GuardedBuffer buf(c.bufferSize);
  EXPECT_EQ(conn.request("first\n", buf.data(), c.bufferSize), c.code);
  EXPECT_EQ(buf.text(), c.buffer);
  // The socket has gone at once; the caller's reference has not.
  EXPECT_EQ(conn.count(), 1);
  EXPECT_EQ(conn.sock(), -1);
  // Sent at once, before anything late of the first reply can have been drained.
  char next[64];
  EXPECT_EQ(conn.request("next\n", next, sizeof next), 0);
  EXPECT_STREQ(next, "own");
  EXPECT_EQ(conn.count(), 1);
  EXPECT_GE(conn.sock(), 0);
  conn.close();
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  // A request that reads nothing of its reply returns as soon as it is sent: the server may
  // not have read it yet.
  ASSERT_TRUE(fake.waitForLines(2, 5s));
  EXPECT_EQ(fake.linesOf(1), std::vector<std::string>{"first"});
  EXPECT_EQ(fake.linesOf(2), std::vector<std::string>{"next"});
  EXPECT_TRUE(conn.thrown.empty()) << conn.thrown[0].first;
  EXPECT_TRUE(fake.waitForNoOpenConnections(5000ms));
}

INSTANTIATE_TEST_SUITE_P(
    HeldConnection, OutOfStep,
    ::testing::Values(
        // The reply comes half a second after the time-out, while the next request waits.
        FaultCase{"late_reply", FakeZenta::answer("late", 1500), 64, 1, TCPIP_Connection::kTimeout,
                  ""},
        FaultCase{"part_then_silence", FakeZenta::partThenSilent("12"), 64, 1,
                  TCPIP_Connection::kTimeout, "12"},
        FaultCase{"part_then_close", FakeZenta::partThenClose("12"), 64, 1,
                  TCPIP_Connection::kNoData, "12"},
        FaultCase{"part_then_reset", FakeZenta::partThenReset("12"), 64, 1, TCPIP_Connection::kRead,
                  "12"},
        // A cut reply is a success for its request, but the rest of its line is still to come.
        FaultCase{"cut_reply", FakeZenta::oversized(600), 8, 1, 0, "0123456"},
        FaultCase{"reply_not_read", FakeZenta::answer("unread"), 1, 1, 0, ""}),
    testenv::caseName);

TEST(HeldConnection, NestedOpensShareOneSocketUntilTheLastClose) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  const int s = conn.sock();
  ASSERT_GE(s, 0);
  ASSERT_EQ(conn.open(), 0);
  EXPECT_EQ(conn.count(), 2);
  EXPECT_EQ(conn.sock(), s);
  char buf[64];
  ASSERT_EQ(conn.request("a\n", buf, sizeof buf), 0);
  EXPECT_EQ(conn.count(), 2);
  conn.close();
  EXPECT_EQ(conn.count(), 1);
  EXPECT_EQ(conn.sock(), s);
  conn.close();
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms)) << "the socket was not closed";
  conn.close(); // a close on a closed connection changes nothing
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_EQ(fake.connections(), 1);
  // A request on the closed connection gets a socket of its own.
  ASSERT_EQ(conn.request("b\n", buf, sizeof buf), 0);
  EXPECT_EQ(fake.connections(), 2);
}

TEST(HeldConnection, SocketIsCloseOnExec) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  const int flags = ::fcntl(conn.sock(), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  conn.close();
}

// ---- Connections that cannot be made ----

TEST(OpenFailures, RefusedPortAndUnknownHostGive1009AndStayClosed) {
  RefusedPort refused;
  struct Case {
    const char* host;
    uint16_t port;
    int socketCode;
  } cases[] = {
      {"127.0.0.1", refused.port(), -TCPIP_Connection::kConnect},
      {"no-such-host.invalid", 5801, -TCPIP_Connection::kHostByName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(TCPIP_Connection::createClientSocket(c.host, c.port), c.socketCode);
    TCPIP_Connection conn(c.host, c.port, true);
    EXPECT_EQ(conn.openFailure(), 0);
    EXPECT_EQ(conn.open(), TCPIP_Connection::kOpen);
    // 1009 for both; the cause under it tells them apart.
    EXPECT_EQ(conn.openFailure(), -c.socketCode);
    EXPECT_EQ(conn.count(), 0);
    EXPECT_EQ(conn.sock(), -1);
    char buf[16] = "untouched";
    EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kOpen);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(conn.count(), 0);
    // The next open tries again from the beginning.
    EXPECT_EQ(conn.open(), TCPIP_Connection::kOpen);
  }
}

// A connect to a listener whose accept queue is full hangs. Nine seconds is the limit of one
// attempt, and the window that opens the connection must not wait any longer than that.
TEST(OpenFailures, AConnectThatHangsGivesUpAfterNineSeconds) {
  FullListener full;
  ASSERT_TRUE(full.ready());
  TCPIP_Connection conn("127.0.0.1", full.port(), true);
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.open(), TCPIP_Connection::kOpen);
  const double took = secondsSince(t0);
  EXPECT_GE(took, TCPIP_Connection::kConnectTimeoutSeconds - 0.5);
  EXPECT_LT(took, TCPIP_Connection::kConnectTimeoutSeconds + 3.0);
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
}

TEST(OpenFailures, OpenCloseCyclesLeakNoDescriptor) {
  FakeZenta fake;
  RefusedPort refused;
  TCPIP_Connection good("127.0.0.1", fake.port(), true);
  TCPIP_Connection bad("127.0.0.1", refused.port(), true);
  const int before = testenv::openFdCount();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(good.open(), 0);
    good.close();
    ASSERT_EQ(bad.open(), TCPIP_Connection::kOpen);
    bad.close();
  }
  // The fake's own ends of the connections live in this process too.
  ASSERT_TRUE(eventually([&] { return fake.connections() == 5000 && fake.openConnections() == 0; },
                         20000ms));
  EXPECT_EQ(testenv::openFdCount(), before);
}

TEST(OpenFailures, DestroyingAnOpenConnectionClosesItsSocket) {
  FakeZenta fake;
  const int before = testenv::openFdCount();
  {
    TCPIP_Connection conn("127.0.0.1", fake.port(), true);
    ASSERT_EQ(conn.open(), 0);
    ASSERT_EQ(conn.open(), 0);
    ASSERT_TRUE(eventually([&] { return fake.openConnections() == 1; }));
    EXPECT_EQ(testenv::openFdCount(), before + 2); // our end and the fake's end
  }
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
  // Threads that are ending (the fake's, the sanitizer's own bookkeeping of them) may hold a
  // descriptor for a moment while the count is taken; a socket that was not closed stays.
  EXPECT_TRUE(eventually([&] { return testenv::openFdCount() == before; }))
      << testenv::openFdCount() << " descriptors, " << before << " before";
}

// ---- Offline ----

TEST(Offline, NoNetworkShortSleepsAndTheBufferUntouched) {
  FakeZenta fake; // nothing may reach it
  TCPIP_Connection conn("127.0.0.1", fake.port(), false);
  EXPECT_FALSE(conn.online());
  auto t0 = Clock::now();
  ASSERT_EQ(conn.open(), 0);
  double took = secondsSince(t0);
  EXPECT_GE(took, 0.019);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(conn.sock(), 0);
  EXPECT_EQ(conn.count(), 1);
  conn.close();
  EXPECT_EQ(conn.sock(), -1);

  char buf[16];
  std::memset(buf, 'k', sizeof buf);
  t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), 0);
  took = secondsSince(t0);
  EXPECT_GE(took, 0.069); // implicit open 0.02 s + exchange 0.05 s
  EXPECT_LT(took, 2.0);
  for (char ch : buf)
    EXPECT_EQ(ch, 'k');
  EXPECT_EQ(conn.sendBytes("abc", 3), 0);
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(fake.connections(), 0);
}

// ---- Raw bytes ----

TEST(SendBytes, NeedsAnOpenConnectionAndSendsExactly) {
  FakeZenta fake;
  fake.setEcho();
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  EXPECT_EQ(conn.sendBytes("x\n", 2), TCPIP_Connection::kWrite);
  ASSERT_EQ(conn.open(), 0);
  EXPECT_EQ(conn.sendBytes("hel", 3), 0);
  EXPECT_EQ(conn.sendBytes("lo\n", 3), 0);
  ASSERT_TRUE(fake.waitForLines(1, 2000ms));
  EXPECT_EQ(fake.lines(), std::vector<std::string>{"hello"});
  conn.close();
}

// ---- A peer that goes away ----

TEST(PeerGone, WritingToAClosedPeerIsAnErrorNotSigpipe) {
  FakeZenta fake;
  fake.on("bye", FakeZenta::closeAtOnce());
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  ASSERT_EQ(conn.sendBytes("bye\n", 4), 0);
  ASSERT_TRUE(fake.waitForNoOpenConnections(3000ms));
  // The peer has closed: sends meet its reset, then a broken pipe. SIGPIPE is at its default
  // (terminate) in this process, so a missing no-signal flag would end the test run here.
  int32_t rc = 0;
  EXPECT_TRUE(eventually([&] { return (rc = conn.sendBytes("x\n", 2)) != 0; }, 500ms));
  EXPECT_EQ(rc, TCPIP_Connection::kWrite);
  char buf[64];
  EXPECT_EQ(conn.request("again\n", buf, sizeof buf), TCPIP_Connection::kWrite);
  // The broken socket is gone; the held reference connects afresh for the next request.
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_EQ(conn.sendBytes("x\n", 2), TCPIP_Connection::kWrite);
  EXPECT_EQ(conn.request("again\n", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0");
  conn.close();
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(fake.connections(), 2);
}

// ---- Shutdown ----

TEST(Shutdown, ClosesEveryReferenceAndRefusesLaterOpens) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  ASSERT_EQ(conn.open(), 0);
  ASSERT_EQ(conn.open(), 0);
  conn.shutdown();
  EXPECT_FALSE(conn.up_and_running());
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
  EXPECT_EQ(conn.open(), TCPIP_Connection::kError);
  EXPECT_EQ(conn.open(0), TCPIP_Connection::kError);
  char buf[16] = "untouched";
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kError);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(eventually([&] { return fake.connections() == 1; }));
  EXPECT_EQ(fake.connections(), 1);
}

// ---- The lock ----

// Holds a connection's lock on a thread of its own until told to let go.
class LockHolder {
public:
  explicit LockHolder(TCPIP_Connection& c) : conn(c) {
    thread = std::thread([this] {
      conn.mylock(-1);
      {
        std::unique_lock<std::mutex> g(mu);
        held = true;
        cv.notify_all();
        cv.wait(g, [this] { return released; });
      }
      conn.myunlock();
    });
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [this] { return held; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(mu);
      released = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
  ~LockHolder() { release(); }

private:
  TCPIP_Connection& conn;
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool released = false;
  std::thread thread;
};

TEST(Lock, TimedRecursiveAndBounded) {
  TCPIP_Connection conn("127.0.0.1", 1, false);
  ASSERT_TRUE(conn.mylock(0));
  ASSERT_TRUE(conn.mylock(0.1)); // recursive on the holding thread
  conn.myunlock();
  conn.myunlock();
  LockHolder holder(conn);
  bool got0 = true, got = true;
  double took = 0;
  std::thread other([&] {
    got0 = conn.mylock(0);
    const auto t0 = Clock::now();
    got = conn.mylock(0.3);
    took = secondsSince(t0);
  });
  other.join();
  EXPECT_FALSE(got0);
  EXPECT_FALSE(got);
  EXPECT_GE(took, 0.29);
  EXPECT_EQ(conn.open(0), TCPIP_Connection::kLocking);
  holder.release();
  EXPECT_TRUE(conn.mylock(0));
  conn.myunlock();
}

TEST(Lock, OpenGivesUpAfterLockTimeout) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  conn.lock_timeout = 1;
  LockHolder holder(conn);
  int32_t rcOpen = 0, rcRequest = 0;
  double took = 0;
  char buf[16] = "untouched";
  std::thread other([&] {
    const auto t0 = Clock::now();
    rcOpen = conn.open();
    took = secondsSince(t0);
    rcRequest = conn.request("q\n", buf, sizeof buf);
  });
  other.join();
  EXPECT_EQ(rcOpen, TCPIP_Connection::kLocking);
  EXPECT_EQ(rcRequest, TCPIP_Connection::kLocking);
  EXPECT_GE(took, 0.99);
  EXPECT_LT(took, 3.0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(fake.connections(), 0);
}

// Lets a test take the lock away between a request's implicit open and its exchange.
class InterceptedConnection : public TCPIP_Connection {
public:
  using TCPIP_Connection::open;
  using TCPIP_Connection::TCPIP_Connection;
  int32_t open() override {
    const int32_t rc = TCPIP_Connection::open();
    if (afterOpen) std::exchange(afterOpen, nullptr)(); // one shot
    return rc;
  }
  std::function<void()> afterOpen;
};

TEST(Lock, RequestThatLosesTheLockReleasesItsImplicitReference) {
  FakeZenta fake;
  InterceptedConnection conn("127.0.0.1", fake.port(), true);
  conn.lock_timeout = 1;
  std::unique_ptr<LockHolder> holder;
  conn.afterOpen = [&] { holder = std::make_unique<LockHolder>(conn); };
  char buf[16] = "untouched";
  const auto t0 = Clock::now();
  EXPECT_EQ(conn.request("q\n", buf, sizeof buf), TCPIP_Connection::kLocking);
  EXPECT_GE(secondsSince(t0), 0.99);
  EXPECT_STREQ(buf, "untouched");
  // The reference is given back as soon as the holder lets go; nothing was sent meanwhile.
  holder->release();
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
  EXPECT_TRUE(fake.lines().empty());
}

TEST(Lock, CloseThatCannotGetTheLockLeavesTheExchangeInProgressAlone) {
  FakeZenta fake;
  fake.on("slow", FakeZenta::answer("slow-reply", 2000));
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  conn.lock_timeout = 1;
  ASSERT_EQ(conn.open(), 0); // the reference that the other thread gives back
  int32_t rc = -1;
  char buf[64] = {};
  std::thread exchange([&] { rc = conn.request("slow\n", buf, sizeof buf); });
  ASSERT_TRUE(fake.waitForLines(1, 2000ms));
  const auto t0 = Clock::now();
  conn.close(); // cannot get the lock within 1 s: the exchange holds it for 2 s
  EXPECT_GE(secondsSince(t0), 0.99);
  exchange.join();
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(buf, "slow-reply");
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_TRUE(fake.waitForNoOpenConnections(3000ms));
}

TEST(Lock, ShutdownThatCannotGetTheLockClosesEverythingWhenItFrees) {
  FakeZenta fake;
  TCPIP_Connection conn("127.0.0.1", fake.port(), true);
  conn.lock_timeout = 1;
  ASSERT_EQ(conn.open(), 0);
  ASSERT_EQ(conn.open(), 0);
  auto holder = std::make_unique<LockHolder>(conn);
  std::thread([&] { conn.shutdown(); }).join();
  EXPECT_FALSE(conn.up_and_running());
  EXPECT_EQ(conn.count(), 2); // nothing touched under another thread's feet
  holder->release();
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_EQ(conn.open(), TCPIP_Connection::kError);
}

// ---- Messages ----

TEST(ErrorStrings, EveryCodeAndNothingElse) {
  testenv::expectCodeTexts(TCPIP_Connection::errorString,
                           {
                               {1000, "TCPIP: error"},
                               {1001, "TCPIP: unknown protocol"},
                               {1002, "TCPIP: hostbyname() failed"},
                               {1003, "TCPIP: creating socket failed"},
                               {1004, "TCPIP: connecting to socket failed"},
                               {1005, "TCPIP: writing to socket failed"},
                               {1006, "TCPIP: reading from socket failed"},
                               {1007, "TCPIP: no data on socket"},
                               {1008, "TCPIP: timeout on socket"},
                               {1009, "TCPIP: opening socket failed"},
                               {1010, "TCPIP: internal locking error"},
                               {1011, "TCPIP: select() error"},
                           },
                           {0, 999, 1012, 1100, -1009});
}

TEST(Naming, LockIsNamedAfterHostAndPort) {
  TCPIP_Connection conn("zenta.example", 5801, false);
  EXPECT_EQ(conn.lockName(), "tcpip-lock-zenta.example-5801");
  EXPECT_EQ(conn.host(), "zenta.example");
  EXPECT_EQ(conn.port(), 5801);
  EXPECT_EQ(conn.count(), 0);
  EXPECT_EQ(conn.sock(), -1);
  EXPECT_TRUE(conn.up_and_running());
}
