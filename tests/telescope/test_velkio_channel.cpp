// The command channel of the telescope client: framing, transcript, time-outs, codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodeTexts.h"
#include "FakeZenta.h"
#include "TelescopeTest.h"
#include "VelkIO.h"
#include "ytime.h"

using namespace std::chrono_literals;
using namespace telescope_test;
using Lines = std::vector<std::string>;

namespace {
class Channel : public ::testing::Test {
protected:
  FakeZenta fake;
  std::shared_ptr<VelkIO> tcs = std::make_shared<VelkIO>("127.0.0.1", fake.port(), true);
  int port() const { return fake.port(); }
};
} // namespace

// ---- Transcript orders ----

TEST_F(Channel, RequestOnClosedConnectionWritesCommandOpenCloseReply) {
  fake.on("telel", FakeZenta::answer("1.234"));
  TranscriptTail tail;
  char reply[VelkIO::kReplySize];
  ASSERT_EQ(tcs->request("telel", reply), 0);
  EXPECT_STREQ(reply, "1.234");
  EXPECT_EQ(tail.lines(), (Lines{"telel", openLine(port()), closeLine(port()), "1.234"}));
  EXPECT_EQ(fake.lines(), Lines{"telel"});
  EXPECT_EQ(tcs->count(), 0);
}

TEST_F(Channel, RequestsInsideHeldConnectionShareOneOpenAndClose) {
  fake.on("telel", FakeZenta::answer("45.2"));
  fake.on("telpa", FakeZenta::answer("-12.5"));
  TranscriptTail tail;
  ASSERT_EQ(tcs->open(), 0);
  char reply[VelkIO::kReplySize];
  ASSERT_EQ(tcs->request("telel", reply), 0);
  ASSERT_EQ(tcs->request("telpa", reply), 0);
  tcs->close();
  EXPECT_EQ(tail.lines(),
            (Lines{openLine(port()), "telel", "45.2", "telpa", "-12.5", closeLine(port())}));
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(Channel, NestedOpensWriteOneOpenAndOneCloseLine) {
  TranscriptTail tail;
  ASSERT_EQ(tcs->open(), 0);
  ASSERT_EQ(tcs->open(), 0);
  tcs->close();
  EXPECT_EQ(tcs->count(), 1);
  tcs->close();
  EXPECT_EQ(tail.lines(), (Lines{openLine(port()), closeLine(port())}));
}

TEST_F(Channel, StatusPairTranscriptOnClosedAndOnHeldConnection) {
  fake.on("telel", FakeZenta::answer("45.2"));
  fake.on("telpa", FakeZenta::answer("-12.5"));
  float el = 0, pa = 0;
  {
    TranscriptTail tail;
    ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
    EXPECT_EQ(tail.lines(),
              (Lines{openLine(port()), "telel", "45.2", "telpa", "-12.5", closeLine(port())}));
  }
  {
    ASSERT_EQ(tcs->open(), 0);
    TranscriptTail tail;
    ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
    EXPECT_EQ(tail.lines(), (Lines{"telel", "45.2", "telpa", "-12.5"}));
    tcs->close();
  }
  EXPECT_FLOAT_EQ(el, 45.2f);
  EXPECT_FLOAT_EQ(pa, -12.5f);
  EXPECT_EQ(fake.connections(), 2);
}

TEST_F(Channel, FailuresLeaveErrTextInReplyAndTranscript) {
  fake.on("quiet", FakeZenta::silent());
  fake.on("gone", FakeZenta::partThenClose("4"));
  tcs->sock_timeout = 1;
  struct Case {
    const char* command;
    int32_t code;
    const char* text;
  } cases[] = {
      {"quiet", 1008, "err=1008"},
      {"gone", 1007, "err=1007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TranscriptTail tail;
    char reply[VelkIO::kReplySize];
    EXPECT_EQ(tcs->request(c.command, reply), c.code);
    EXPECT_STREQ(reply, c.text);
    EXPECT_EQ(tail.lines(), (Lines{c.command, openLine(port()), closeLine(port()), c.text}));
  }
}

TEST(ChannelOpen, UnreachableServerShowsTheOpenLineAndErr1009) {
  RefusedPort refused;
  VelkIO tcs("127.0.0.1", refused.port(), true);
  TranscriptTail tail;
  EXPECT_EQ(tcs.open(), 1009);
  EXPECT_EQ(tail.lines(), Lines{openLine(refused.port())});
  TranscriptTail tail2;
  char reply[VelkIO::kReplySize];
  EXPECT_EQ(tcs.request("telel", reply), 1009);
  EXPECT_STREQ(reply, "err=1009");
  EXPECT_EQ(tail2.lines(), (Lines{"telel", openLine(refused.port()), "err=1009"}));
  EXPECT_EQ(tcs.count(), 0);
}

TEST(ChannelOffline, CommandSleepsAndWritesNoReplyLine) {
  VelkIO tcs("127.0.0.1", 5801, false);
  TranscriptTail tail;
  char reply[VelkIO::kReplySize] = "kept";
  const auto t0 = Clock::now();
  EXPECT_EQ(tcs.request("telel", reply), 0);
  const double took = secondsSince(t0);
  EXPECT_GE(took, 0.069); // 0.02 s open + 0.05 s exchange
  EXPECT_LT(took, 2.0);
  EXPECT_STREQ(reply, "kept");
  EXPECT_EQ(tcs.command("aeg 0.10 0.00"), 0);
  EXPECT_EQ(tail.lines(), (Lines{"telel", openLine(5801), closeLine(5801), "aeg 0.10 0.00",
                                 openLine(5801), closeLine(5801)}));
}

// ---- The lock ----

TEST_F(Channel, BusyConnectionGives1010AndWritesNothing) {
  tcs->lock_timeout = 1;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    tcs->mylock(-1);
    held = true;
    while (!release)
      std::this_thread::sleep_for(1ms);
    tcs->myunlock();
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  TranscriptTail tail;
  char reply[VelkIO::kReplySize] = "untouched";
  int32_t rcOpen = 0, rcRequest = 0, rcTimed = 0, rcCommand = 0;
  std::thread other([&] {
    rcOpen = tcs->open();
    rcRequest = tcs->request("telel", reply);
    rcTimed = tcs->request("telel", reply, 3s);
    rcCommand = tcs->command("offp", 3s);
  });
  other.join();
  release = true;
  holder.join();
  EXPECT_EQ(rcOpen, 1010);
  EXPECT_EQ(rcRequest, 1010);
  EXPECT_EQ(rcTimed, 1010);
  EXPECT_EQ(rcCommand, 1010);
  EXPECT_STREQ(reply, "untouched");
  EXPECT_TRUE(tail.lines().empty());
  EXPECT_TRUE(fake.lines().empty());
  EXPECT_EQ(tcs->count(), 0);
}

TEST_F(Channel, CloseOnAnotherThreadWaitsForTheExchangeInProgress) {
  // The jog window opens on the main thread and closes on a worker while an update may run.
  fake.on("telel", FakeZenta::answer("45.2", 1500));
  tcs->lock_timeout = 1;
  ASSERT_EQ(tcs->open(), 0);
  TranscriptTail tail;
  int32_t rc = -1;
  char reply[VelkIO::kReplySize] = {};
  std::thread update([&] { rc = tcs->request("telel", reply); });
  ASSERT_TRUE(fake.waitForLines(1, 2000ms));
  std::thread([&] { tcs->close(); }).join();
  update.join();
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(reply, "45.2");
  EXPECT_EQ(tcs->count(), 0);
  EXPECT_EQ(tcs->sock(), -1);
  EXPECT_EQ(tail.lines(), (Lines{"telel", "45.2", closeLine(port())}));
}

// ---- Refusals ----

// zenta-sim answers a command it cannot carry out with "ERR ...", and a real server may do the
// same: such a reply is no "done" for the command that got it. The request fails with 1105, the
// caller (and the transcript) get the server's words as they came, and the stream stays in step.
TEST_F(Channel, ARefusalFailsWith1105AndKeepsTheServersWordsForTheCaller) {
  fake.on("aeg", FakeZenta::answer("ERR bad arguments: aeg"));
  fake.on("telel", FakeZenta::answer("45.2"));
  ASSERT_EQ(tcs->open(), 0);
  TranscriptTail tail;
  char reply[VelkIO::kReplySize];
  EXPECT_EQ(tcs->request("aeg 1 x", reply), VelkIO::kRefused);
  EXPECT_STREQ(reply, "ERR bad arguments: aeg");
  EXPECT_EQ(VelkIO::lastRefusal(), "ERR bad arguments: aeg");
  EXPECT_EQ(tcs->moveOffsetAz(0.1f, 0.0f), VelkIO::kRefused);
  EXPECT_EQ(VelkIO::lastRefusal(), "ERR bad arguments: aeg");
  // The last refusal is the calling thread's own.
  std::string elsewhere = "unset";
  std::thread([&] { elsewhere = VelkIO::lastRefusal(); }).join();
  EXPECT_EQ(elsewhere, "");
  ASSERT_EQ(tcs->request("telel", reply), 0);
  EXPECT_EQ(VelkIO::lastRefusal(), "");
  tcs->close();
  EXPECT_EQ(tail.lines(), (Lines{"aeg 1 x", "ERR bad arguments: aeg", "aeg 0.10 0.00",
                                 "ERR bad arguments: aeg", "telel", "45.2", closeLine(port())}));
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_STREQ(VelkIO::errorString(VelkIO::kRefused), "TelIO: the server refused the command");
}

TEST(ChannelRefusals, TheFormsOfARefusalAndWhatIsNone) {
  const struct {
    const char* reply;
    bool refusal;
  } cases[] = {
      {"ERR unknown command: bogus", true},
      {"ERR bad arguments: aeg", true},
      {"ERR line too long", true},
      {"ERR", true},
      {"ERR\r", true}, // a CR LF ending keeps its CR in the reply
      {"ERR:17", true},
      {"ERR\tbusy", true},
      {"ERROR", true},
      {"ERROR: not allowed", true},
      {"ERROR out of range", true},
      {"OK", false},
      {"0", false},
      {"", false},
      {"45.2", false},
      {"J123000.0-303000", false},
      {"ERRAI 12", false}, // a word that begins with the letters is a name, not a refusal
      {"ERRORS", false},
      {"ER", false},
      {"err bad arguments", false},
      {" ERR x", false},
      {"-ERR x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(VelkIO::isRefusal(c.reply), c.refusal);
  }
  EXPECT_FALSE(VelkIO::isRefusal(nullptr));
}

// ---- A held connection after a time-out ----

// The jog window's move holds one connection for the probe drag and the offset. A reply to the
// drag that comes after its time-out must never be taken for the offset's reply: the drag's
// socket is closed at once (its close line in the transcript), and the offset goes out over a
// fresh one (its open line) and gets its own reply.
TEST_F(Channel, ALateReplyToOneCommandNeverBecomesTheNextCommandsReply) {
  fake.on("gpaer3", FakeZenta::answer("late-gpaer3", 1500));
  fake.on("aeg", FakeZenta::answer("OK"));
  tcs->sock_timeout = 1;
  TranscriptTail tail;
  ASSERT_EQ(tcs->open(), 0);
  EXPECT_EQ(tcs->dragGprobes(3, 0.07f, -0.07f), 1008);
  EXPECT_EQ(tcs->count(), 1);
  char reply[VelkIO::kReplySize];
  EXPECT_EQ(tcs->request("aeg -0.07 0.07", reply), 0);
  EXPECT_STREQ(reply, "OK");
  tcs->close();
  EXPECT_EQ(tcs->count(), 0);
  EXPECT_EQ(tail.lines(),
            (Lines{openLine(port()), "gpaer3 0.07 -0.07", closeLine(port()), "err=1008",
                   "aeg -0.07 0.07", openLine(port()), "OK", closeLine(port())}));
  EXPECT_EQ(fake.linesOf(1), Lines{"gpaer3 0.07 -0.07"});
  EXPECT_EQ(fake.linesOf(2), Lines{"aeg -0.07 0.07"});
  EXPECT_TRUE(fake.waitForNoOpenConnections(5000ms));
}

// ---- Time-outs borrowed for one exchange ----

TEST_F(Channel, TimeoutFormBorrowsTheSocketTimeoutForOneExchange) {
  fake.on("quiet", FakeZenta::silent());
  fake.on("slow", FakeZenta::answer("done", 1500));
  fake.on("drip", FakeZenta::drip("123456789", 500));
  struct Case {
    int field;
    std::chrono::seconds borrowed;
    const char* command;
    int32_t code;
    double atLeast, below;
  } cases[] = {
      // A shorter time-out than the field's: silence ends after it, not after 5 s.
      {5, 1s, "quiet", 1008, 0.95, 3.0},
      // A longer one: a reply slower than the field allows still arrives.
      {1, 3s, "slow", 0, 1.4, 3.0},
      // The whole reply has the borrowed time-out and 2 s, however steadily it drips.
      {5, 1s, "drip", 1008, 2.95, 3.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    tcs->sock_timeout = c.field;
    char reply[VelkIO::kReplySize];
    const auto t0 = Clock::now();
    EXPECT_EQ(tcs->request(c.command, reply, c.borrowed), c.code);
    const double took = secondsSince(t0);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(tcs->sock_timeout.load(), c.field);
  }
  tcs->sock_timeout = 1;
  EXPECT_EQ(tcs->command("slow", 3s), 0);
  EXPECT_EQ(tcs->sock_timeout.load(), 1);
}

// ---- Framing and limits ----

TEST_F(Channel, CommandTextsUpTo254CharactersAreFramedLongerOnesRefused) {
  fake.setEcho();
  const std::string fits(254, 'a');
  const std::string tooLong(255, 'b');
  char reply[VelkIO::kReplySize];
  ASSERT_EQ(tcs->request(fits.c_str(), reply), 0);
  EXPECT_EQ(std::string(reply), fits);
  TranscriptTail tail;
  EXPECT_EQ(tcs->request(tooLong.c_str(), reply), 1005);
  EXPECT_STREQ(reply, "err=1005");
  EXPECT_EQ(tail.lines(), (Lines{tooLong, "err=1005"}));
  EXPECT_EQ(tcs->command(std::string(1000, 'c').c_str()), 1005);
  EXPECT_EQ(fake.lines(), Lines{fits}); // nothing of the long ones reached the wire
  EXPECT_EQ(fake.connections(), 1);
}

// A server that answers one command with two lines must not shift every later reply by one:
// the extra line is thrown away before the next command, and the transcript shows it.
TEST_F(Channel, ASecondLineToOneCommandIsDiscardedAndTranscribed) {
  fake.on("aeg", FakeZenta::raw("OK\nOK again\n"));
  fake.on("telel", FakeZenta::answer("45.2"));
  fake.on("telpa", FakeZenta::answer("-12.5"));
  TranscriptTail tail;
  ASSERT_EQ(tcs->open(), 0);
  ASSERT_EQ(tcs->moveOffsetAz(0.1f, 0.0f), 0);
  ASSERT_TRUE(fake.waitForHandled(1, 5s));
  float el = 0, pa = 0;
  ASSERT_EQ(tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  tcs->close();
  EXPECT_EQ(el, 45.2f);
  EXPECT_EQ(pa, -12.5f);
  EXPECT_EQ(tail.lines(), (Lines{openLine(port()), "aeg 0.10 0.00", "OK", "telel",
                                 "discarded 9 unrequested bytes before the request: OK again",
                                 "45.2", "telpa", "-12.5", closeLine(port())}));
}

TEST_F(Channel, ReplyIsCutAt511Characters) {
  fake.on("catobj", FakeZenta::oversized(600));
  char reply[VelkIO::kReplySize + 8];
  std::memset(reply, '#', sizeof reply);
  ASSERT_EQ(tcs->request("catobj", reply), 0);
  EXPECT_EQ(std::strlen(reply), 511u);
  for (size_t i = VelkIO::kReplySize; i < sizeof reply; ++i)
    EXPECT_EQ(reply[i], '#');
}

// ---- last_access ----

TEST_F(Channel, LastAccessFollowsOpensAndRequests) {
  fake.on("quiet", FakeZenta::silent());
  tcs->sock_timeout = 1;
  const double created = tcs->last_access();
  EXPECT_NEAR(created, YcurrentTime(), 5.0);
  std::this_thread::sleep_for(20ms);
  double before = YcurrentTime();
  ASSERT_EQ(tcs->open(), 0);
  EXPECT_GE(tcs->last_access(), before);
  tcs->close();
  std::this_thread::sleep_for(20ms);
  before = YcurrentTime();
  EXPECT_EQ(tcs->command("quiet"), 1008); // whatever the outcome
  EXPECT_GE(tcs->last_access(), before);

  RefusedPort refused;
  VelkIO unreachable("127.0.0.1", refused.port(), true);
  const double at = unreachable.last_access();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(unreachable.open(), 1009);
  EXPECT_EQ(unreachable.last_access(), at); // a failed open is no access
}

// ---- Codes and the class-wide transcript ----

TEST(ChannelErrors, OwnMessagesThenTheConnectionsThenNothing) {
  testenv::expectCodeTexts(VelkIO::errorString,
                           {
                               {1100, "TelIO: error"},
                               {1101, "TelIO: timeout"},
                               {1102, "TelIO: guider probe-1 move rejected"},
                               {1103, "TelIO: guider probe-2 move rejected"},
                               {1104, "TelIO: guider probe-3 move rejected"},
                               {1105, "TelIO: the server refused the command"},
                               {1008, "TCPIP: timeout on socket"},
                               {1000, "TCPIP: error"},
                               {1011, "TCPIP: select() error"},
                           },
                           {0, 999, 1012, 1099, 1106, 1200});
}

TEST(ChannelTranscript, OneFlushedLoggerNamedVelkioForEveryClient) {
  VelkIO a("127.0.0.1", 1, false), b("127.0.0.1", 2, false);
  Logger& log = VelkIO::transcript();
  EXPECT_EQ(&log, &VelkIO::transcript());
  EXPECT_EQ(log.mode(), 1);
  const std::string file = log.logfile();
  const std::string name = file.substr(file.rfind('/') + 1);
  EXPECT_EQ(name.rfind("velkio", 0), 0u) << file;
  // Mode 1: every line is on disk as soon as it is written, without a sync.
  TranscriptTail tail;
  ASSERT_EQ(a.open(), 0);
  ASSERT_EQ(b.open(), 0);
  EXPECT_EQ(tail.lines(), (Lines{openLine(1), openLine(2)}));
  a.close();
  b.close();
}
