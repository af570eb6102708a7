// Line framing of the simulator's delegate: directly over a socket pair, and end to end
// through the TCP server with lines cut into pieces and packed together.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimCommands.h"
#include "SimDelegate.h"
#include "SimFixture.h"
#include "SimTelescope.h"

using namespace simtest;

namespace {
// 2024 March 20, 0h UT; a clock that stands still makes every reply reproducible.
constexpr double kT0 = 1710892800.0;

class Framing : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Runs the handler on the server end; no reply stays distinguishable from "".
  std::string handle(SimDelegate& d, const char* chunk, bool* isNull = nullptr) {
    const std::optional<std::string> r = d.tcpip_handler(chunk, "127.0.0.1", fds[0]);
    if (isNull) *isNull = !r;
    return r.value_or("");
  }
  std::string expected(const std::vector<std::string>& commands) {
    std::string s;
    for (const auto& c : commands)
      s += simExecute(tel, c) + "\n";
    return s;
  }
  void peerSends(const std::string& s) { ASSERT_TRUE(sendText(fds[1], s)); }

  ManualClock clock{kT0};
  SimTelescope tel{SimTelescope::defaultSite(), clock.fn()};
  int fds[2] = {-1, -1};
};

// Through the server: the chunks are whatever TCP delivers. Each test talks over one connection
// and must leave no reply unread: a line answered twice would make every later reply late.
class FramingOverTcp : public testing::Test {
protected:
  void SetUp() override {
    fd = connectTo(sim.port());
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd < 0) return;
    if (!HasFatalFailure()) {
      EXPECT_EQ(readLine(fd, std::chrono::milliseconds(100)), "");
    }
    ::close(fd);
  }
  // What the simulator answers to a command, asked directly.
  std::string answer(const char* command) { return simExecute(sim.telescope, command); }

  ManualClock clock{kT0};
  SimServer sim{SimTelescope::defaultSite(), {}, clock.fn()};
  int fd = -1;
};
} // namespace

TEST_F(Framing, CompleteLinesInOneChunkAreAnsweredInOrder) {
  SimDelegate d(tel);
  const struct {
    const char* chunk;
    std::vector<std::string> commands;
  } cases[] = {
      {"telel\n", {"telel"}},
      {"telel\ntelpa\n", {"telel", "telpa"}},
      {"ra\ndec\nepoch\nbogus\ncatobj\n", {"ra", "dec", "epoch", "bogus", "catobj"}},
      {"telel\r\n", {"telel"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(handle(d, c.chunk), expected(c.commands));
  }
  EXPECT_EQ(handle(d, "bogus\n"), "ERR unknown command: bogus\n");
}

TEST_F(Framing, APartialLineIsCompletedFromTheSocketWithinTheSameCall) {
  SimDelegate d(tel);
  peerSends("el\n");
  EXPECT_EQ(handle(d, "tel"), expected({"telel"}));
  // Nothing was left behind for the next call.
  peerSends("pa\n");
  EXPECT_EQ(handle(d, "tel"), expected({"telpa"}));
}

TEST_F(Framing, RepliesBeforeAPartialLineGoOutBeforeTheRestIsAwaited) {
  // A client that waits for its first reply before sending the rest must not deadlock.
  SimDelegate d(tel);
  auto call = std::async(std::launch::async, [&] { return handle(d, "telel\ntel"); });
  const std::string first = readLine(fds[1]);
  EXPECT_EQ(first + "\n", expected({"telel"}));
  peerSends("pa\n");
  ASSERT_EQ(call.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(call.get(), expected({"telpa"}));
}

TEST_F(Framing, APeerThatClosesInsideALineClosesTheConnection) {
  SimDelegate d(tel);
  ::shutdown(fds[1], SHUT_WR);
  bool isNull = true;
  EXPECT_EQ(handle(d, "tel", &isNull), "");
  EXPECT_FALSE(isNull);
}

TEST_F(Framing, AnOverlongLineGetsOneErrorAndTheNextLineIsServed) {
  SimDelegate d(tel);
  auto call = std::async(std::launch::async, [&] { return handle(d, "xxxx"); });
  peerSends(std::string(3000, 'x'));
  EXPECT_EQ(readLine(fds[1]), "ERR line too long");
  peerSends("yyy\ntelel\n");
  ASSERT_EQ(call.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(call.get(), expected({"telel"}));
}

TEST_F(Framing, FaultsSilenceOrDropNamedCommandsOnly) {
  SimFaults faults;
  faults.silent = {"telpa"};
  faults.drop = {"catobj"};
  SimDelegate d(tel, faults);
  // A silent command gets nothing; the others around it are answered.
  EXPECT_EQ(handle(d, "telel\ntelpa\nra\n"), expected({"telel", "ra"}));
  // A chunk of silent commands only: the call reads on and answers the next line.
  peerSends("dec\n");
  EXPECT_EQ(handle(d, "telpa\n"), expected({"dec"}));
  // Drop: what came before still goes out, then the connection is closed.
  EXPECT_EQ(handle(d, "telel\ncatobj\ntelpa\n"), "");
  EXPECT_EQ(readLine(fds[1]) + "\n", expected({"telel"}));
  // The line after the dropped one was never looked at.
  EXPECT_EQ(d.commands(), 7);
}

TEST_F(Framing, DelayHoldsEachReplyBack) {
  SimFaults faults;
  faults.delay = std::chrono::milliseconds(150);
  SimDelegate d(tel, faults);
  const auto t0 = Clock::now();
  EXPECT_EQ(handle(d, "ut\nst\n"), expected({"ut", "st"}));
  EXPECT_GE(secondsSince(t0), 0.3);
  // A stop cuts the delay short.
  tel.requestStop();
  const auto t1 = Clock::now();
  handle(d, "ut\n");
  EXPECT_LT(secondsSince(t1), 0.1);
}

TEST_F(Framing, VerboseWritesEachCommandAndItsReplyToStandardError) {
  SimFaults faults;
  faults.silent = {"telpa"};
  SimDelegate d(tel, faults, true);
  testing::internal::CaptureStderr();
  handle(d, "ut\ntelpa\nut\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zenta-sim: 127.0.0.1: ut -> 00:00:00\n"
                 "zenta-sim: 127.0.0.1: telpa -> (no reply)\n"
                 "zenta-sim: 127.0.0.1: ut -> 00:00:00\n");
}

// Whatever bytes a line holds, NUL bytes included, it gets exactly one reply line: a client
// that sent it would otherwise wait for its time-out, and every later reply would be late.
TEST_F(FramingOverTcp, EveryLineGetsOneReplyLineWhateverBytesItHolds) {
  const std::string el = answer("telel");
  const struct {
    const char* name;
    std::string line; // without its LF
    std::string reply;
  } cases[] = {
      {"NUL inside", std::string("tel\0el", 6), "ERR unknown command: tel?el"},
      {"NUL first", std::string("\0telel", 6), "ERR unknown command: ?telel"},
      {"NUL alone", std::string("\0", 1), "ERR unknown command: ?"},
      {"NUL in an argument", std::string("aeg 1\0 2", 8), "ERR bad arguments: aeg"},
      {"bytes above ASCII", "\xff\xfe\x80telel", "ERR unknown command: ???telel"},
      {"control characters", "\x01\x1b[2J", "ERR unknown command: ??[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sendText(fd, c.line + "\n"));
    EXPECT_EQ(readLine(fd), c.reply);
    // The connection goes on with the next line in step.
    ASSERT_TRUE(sendText(fd, "telel\n"));
    EXPECT_EQ(readLine(fd), el);
  }
}

TEST_F(FramingOverTcp, LinesInPiecesAndLinesPackedTogetherAreEachAnswered) {
  const std::string el = answer("telel");
  const std::string pa = answer("telpa");
  const std::string name = answer("catobj");

  // One line in two sends with a pause between them.
  ASSERT_TRUE(sendText(fd, "tel"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(sendText(fd, "el\n"));
  EXPECT_EQ(readLine(fd), el);

  // One line a byte at a time.
  for (char c : std::string("catobj\n")) {
    ASSERT_TRUE(sendText(fd, std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(readLine(fd), name);

  // Two lines in one packet.
  ASSERT_TRUE(sendText(fd, "telel\ntelpa\n"));
  EXPECT_EQ(readLine(fd), el);
  EXPECT_EQ(readLine(fd), pa);

  // A hundred lines in one send: more than one chunk, so lines are cut at chunk borders.
  std::string burst;
  for (int i = 0; i < 100; ++i)
    burst += i % 2 ? "telpa\n" : "telel\n";
  ASSERT_TRUE(sendText(fd, burst));
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(readLine(fd), i % 2 ? pa : el);
  }
}

// A line is measured without its terminator (CR LF or LF), however its bytes arrive: a line of
// 1024 characters is served and one of 1025 is refused, whether its CR and LF come together or
// in reads of their own.
TEST_F(FramingOverTcp, ALineIsMeasuredWithoutItsTerminatorHoweverItsBytesArrive) {
  const std::string epoch = answer("epoch");
  // The pieces a line of text T is sent in, each in a send of its own after a pause, so that
  // the server reads them apart.
  const struct {
    const char* name;
    std::function<std::vector<std::string>(const std::string&)> pieces;
  } splits[] = {
      {"CR LF together", [](const std::string& t) { return std::vector<std::string>{t + "\r\n"}; }},
      {"CR with the line, LF apart",
       [](const std::string& t) {
         return std::vector<std::string>{t + "\r", "\n"};
       }},
      {"line, then CR LF",
       [](const std::string& t) {
         return std::vector<std::string>{t, "\r\n"};
       }},
      {"line, CR, LF each apart",
       [](const std::string& t) {
         return std::vector<std::string>{t, "\r", "\n"};
       }},
      {"LF only", [](const std::string& t) { return std::vector<std::string>{t + "\n"}; }},
      {"line, then LF",
       [](const std::string& t) {
         return std::vector<std::string>{t, "\n"};
       }},
  };
  const struct {
    size_t length;
    std::string reply;
  } lengths[] = {{SimDelegate::kMaxLine, epoch}, {SimDelegate::kMaxLine + 1, "ERR line too long"}};
  for (const auto& l : lengths) {
    // "epoch" and blanks: a command that is served when the line is not too long.
    const std::string text = "epoch" + std::string(l.length - 5, ' ');
    for (const auto& split : splits) {
      SCOPED_TRACE(testing::Message() << l.length << " characters, " << split.name);
      for (const std::string& piece : split.pieces(text)) {
        ASSERT_TRUE(sendText(fd, piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(readLine(fd), l.reply);
      // Exactly one reply: the next line is answered in step.
      ASSERT_TRUE(sendText(fd, "epoch\n"));
      EXPECT_EQ(readLine(fd), epoch);
    }
  }
}
