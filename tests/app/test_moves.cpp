// Offset moves, checked on the wire of a scripted server: what one press sends and over which
// connection, how long the connection is held, what ends the hold early, and what a replaced
// client or a closing controller leaves behind.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Compass.h"
#include "FakeZenta.h"
#include "test_status_support.h"

using namespace std::chrono_literals;

namespace {

// The lines one connection carried, in order.
std::vector<std::string> linesOf(const FakeZenta& server, int connection) {
  std::vector<std::string> out;
  for (const auto& r : server.records())
    if (r.connection == connection) out.push_back(r.line);
  return out;
}

} // namespace

class Moves : public JogFixture {
protected:
  FakeZenta server;

  // Confirms a configuration whose position angle is elsign * 30 (offset 0) and forgets what
  // the confirmation's own update sent. The tests of the press's own lines and of its hold run
  // with "Confirm moves" off, which leaves exactly those lines on the wire; the waits are
  // answered as a settled telescope would answer them all the same.
  void configure(double elsign, double parity, bool confirmMoves = false) {
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
    server.on("mountw", FakeZenta::answer("0"));
    server.on("gdrew", FakeZenta::answer("000"));
    app->controls().check_confirmMoves->setChecked(confirmMoves);
    // Nor do they follow the target, whose queries come after the offset.
    app->controls().check_followTarget->setChecked(false);
    confirm("127.0.0.1", server.port(), 0.0, elsign, parity);
    ASSERT_EQ(app->moveChecks().confirmMoves, confirmMoves);
    ASSERT_NEAR(app->positionAngle(), 30 * elsign, 1e-9);
    ASSERT_TRUE(server.waitForNoOpenConnections(2s));
    server.clearLines();
    notices->clear();
  }
  // Presses a button and waits until its offset has reached the server and what the press
  // read has been shown.
  void pressAndWaitForOffset(QObject* button, size_t linesBefore = 0) {
    app->action_move(button);
    ASSERT_TRUE(server.waitForLines(linesBefore + 4, 3s)) << server.lines().size();
    settle();
  }
  // Opens the configuration window (ending any hold) and waits until no connection is open.
  void endHolds() { endHoldsOn(server, 2s); }
};

TEST_F(Moves, RightAtThirtyDegreesSendsTheRotatedStepOverOneHeldConnection) {
  configure(+1, +1);
  const int before = server.connections();
  CapturedOutput stdoutText(CapturedOutput::Stdout);

  pressAndWaitForOffset(app->controls().button_right);
  QElapsedTimer sinceOffset;
  sinceOffset.start();

  EXPECT_EQ(server.connections(), before + 1);
  EXPECT_EQ(linesOf(server, before + 1),
            (std::vector<std::string>{"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}));
  EXPECT_EQ(server.openConnections(), 1);

  ASSERT_TRUE(server.waitForNoOpenConnections(8s));
  const double held = sinceOffset.elapsed() / 1000.0;
  EXPECT_GT(held, 4.9);
  EXPECT_LT(held, 6.5);
  EXPECT_EQ(server.connections(), before + 1); // nothing else was opened

  // The closing line follows the close: wait for the press's work to end.
  EXPECT_TRUE(AppDelegate::movePool()->waitForDone(2000));
  const std::string& out = stdoutText.text();
  EXPECT_NE(out.find(": closed\n"), std::string::npos) << out;
  EXPECT_TRUE(notices->all().empty());
  // The update on the held connection refreshed the readouts too.
  EXPECT_EQ(readouts(), "30 50 30");
}

TEST_F(Moves, APressRedrawsTheCompassesFromTheAnglesItRead) {
  app->setCompassMarks(false);  // the plain drawing, to compare with compass::draw
  app->setCompassMotion(false); // without the last step's arrow, which follows the offset
  configure(+1, +1);
  const QImage skyBefore = shownImage(app->controls().view_compass);
  server.on("telel", FakeZenta::answer("70"));
  pressAndWaitForOffset(app->controls().button_up);
  EXPECT_EQ(readouts(), "70 50 70");
  // Drawn from the position angle that turned the press's step.
  const compass::Pointers p = compass::pointers(70, 50, +1);
  const QImage sky = shownImage(app->controls().view_compass);
  const QImage tele = shownImage(app->controls().view_tele);
  EXPECT_NE(sky, skyBefore);
  EXPECT_EQ(sky,
            compass::draw(sky.width(), sky.height(), QColor(Qt::green), p.skyNorth, p.skyEast));
  EXPECT_EQ(tele,
            compass::draw(tele.width(), tele.height(), QColor(Qt::red), p.teleNorth, p.teleEast));
  endHolds();
}

TEST_F(Moves, AStatusUpdateThatFailsStillMovesByTheLastPositionAngle) {
  struct Case {
    const char* name;
    FakeZenta::Behaviour parallactic; // the reply to "telpa"
    std::vector<std::string> wire;
    std::vector<int> noticeTimes; // what the update itself reports
    int connections = 1;          // the sockets the wire took, in turn
  };
  const std::vector<Case> cases = {
      // A reply that is no angle fails the update like any other failure: its own 30-second
      // notice, and the step is turned by the last good angle, never by a made-up one.
      {"not a number",
       FakeZenta::answer("nan"),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30}},
      {"infinite",
       FakeZenta::answer("inf"),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30}},
      {"an HTTP error",
       FakeZenta::answer("HTTP/1.0 400 Bad Request"),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30}},
      {"an error text",
       FakeZenta::answer("ERR unknown command"),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30}},
      {"an empty line",
       FakeZenta::answer(""),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30}},
      // The query times out: its own 30-second notice, and the move follows on the held
      // connection, over a fresh socket (a late reply to the query on the old one must not be
      // taken for the drag's).
      {"no reply",
       FakeZenta::silent(),
       {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
       {30},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(+1, +1); // position angle 30
    client()->sock_timeout = 1;
    // The parallactic angle is the last query, so the wire is the same whatever the client does
    // after a failed one.
    server.on("telpa", c.parallactic);
    const int before = server.connections();

    app->action_move(app->controls().button_right);
    ASSERT_TRUE(server.waitForLines(c.wire.size(), 3s)) << server.lines().size();
    settle();

    std::vector<std::string> wire;
    for (int k = 1; k <= c.connections; ++k)
      for (const std::string& line : linesOf(server, before + k))
        wire.push_back(line);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(server.connections(), before + c.connections);
    EXPECT_EQ(readouts(), "30 50 30");
    std::vector<int> times;
    for (const auto& n : notices->all())
      times.push_back(n.time);
    EXPECT_EQ(times, c.noticeTimes);
    endHolds();
  }
}

TEST_F(Moves, DirectionsFollowParityAndTheSignOfThePositionAngle) {
  struct Case {
    double elsign; // position angle 30 * elsign
    double parity;
    const char* button;
    const char* drag;
    const char* offset;
  } cases[] = {
      {+1, +1, "Right", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
      {+1, +1, "Left", "gpaer3 -0.09 0.05", "aeg 0.09 -0.05"},
      {+1, -1, "Left", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}, // parity -1 mirrors
      {+1, -1, "Right", "gpaer3 -0.09 0.05", "aeg 0.09 -0.05"},
      {+1, +1, "Up", "gpaer3 -0.05 -0.09", "aeg 0.05 0.09"},
      {+1, -1, "Up", "gpaer3 -0.05 -0.09", "aeg 0.05 0.09"}, // Up ignores parity
      {+1, +1, "Down", "gpaer3 0.05 0.09", "aeg -0.05 -0.09"},
      {-1, +1, "Right", "gpaer3 -0.09 0.05", "aeg 0.09 -0.05"}, // pa -30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.button << " parity " << c.parity << " elsign " << c.elsign);
    configure(c.elsign, c.parity);
    QPushButton button(c.button);
    pressAndWaitForOffset(&button);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"telel", "telpa", c.drag, c.offset}));
    endHolds();
  }
}

TEST_F(Moves, KeyboardShortcutsOfTheShownJogWindowPressItsButtons) {
  struct Case {
    Qt::Key key;
    std::vector<std::string> wire;
  } cases[] = {
      {Qt::Key_Up, {"telel", "telpa", "gpaer3 -0.05 -0.09", "aeg 0.05 0.09"}},
      {Qt::Key_Down, {"telel", "telpa", "gpaer3 0.05 0.09", "aeg -0.05 -0.09"}},
      {Qt::Key_Left, {"telel", "telpa", "gpaer3 -0.09 0.05", "aeg 0.09 -0.05"}},
      {Qt::Key_Right, {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"}},
      {Qt::Key_U, {"telel", "telpa"}}, // the update alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(Qt::CTRL | c.key).toString().toStdString());
    configure(+1, +1); // position angle 30; "OK" brings the jog window to the front
    app->controls().gpWindow->activateWindow();
    ASSERT_TRUE(AppFixture::waitFor([&] { return app->controls().gpWindow->isActiveWindow(); }));
    QTest::keyClick(app->controls().gpWindow, c.key, Qt::ControlModifier);
    // A shortcut clicks its button with a short animation: let the loop run meanwhile.
    EXPECT_TRUE(AppFixture::waitFor([&] { return server.lines().size() >= c.wire.size(); }, 3000));
    QThread::msleep(100); // nothing more may follow
    EXPECT_EQ(server.lines(), c.wire);
    endHolds();
  }
}

TEST_F(Moves, UnknownTitleStillRunsTheSequenceWithZeroOffsets) {
  configure(+1, +1);
  QPushButton button("Centre");
  pressAndWaitForOffset(&button);
  const auto lines = server.lines();
  ASSERT_EQ(lines.size(), 4u);
  float a = 1, b = 1;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "gpaer3 %f %f", &a, &b), 2) << lines[2];
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  ASSERT_EQ(std::sscanf(lines[3].c_str(), "aeg %f %f", &a, &b), 2) << lines[3];
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  endHolds();
}

TEST_F(Moves, OpeningTheConfigurationWindowEndsTheHoldWithinAPause) {
  configure(+1, +1);
  pressAndWaitForOffset(app->controls().button_up);
  ASSERT_EQ(server.openConnections(), 1);
  QElapsedTimer t;
  t.start();
  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(server.waitForNoOpenConnections(3s));
  // One pause of 350 ms at most, plus the close itself and the scheduling of a loaded machine;
  // a hold that ignored the window would run for about five seconds.
  EXPECT_LT(t.elapsed(), 1000);
}

TEST_F(Moves, TwoPressesASecondApartShareOneConnection) {
  configure(+1, +1);
  const int before = server.connections();
  pressAndWaitForOffset(app->controls().button_right);
  QThread::msleep(1000); // the observer's second press, a second later
  QElapsedTimer sinceSecond;
  pressAndWaitForOffset(app->controls().button_right, 4);
  sinceSecond.start();

  EXPECT_EQ(server.connections(), before + 1);
  EXPECT_EQ(linesOf(server, before + 1).size(), 8u);
  // The first press's hold ends about a second before the second's; the connection stays open
  // until the second press closes it.
  ASSERT_TRUE(server.waitForNoOpenConnections(8s));
  const double held = sinceSecond.elapsed() / 1000.0;
  EXPECT_GT(held, 4.9);
  EXPECT_LT(held, 6.5);
  EXPECT_EQ(server.connections(), before + 1);
}

TEST_F(Moves, EveryPressReachesTheWireAtOnceHoweverManyHoldsAreRunning) {
  configure(+1, +1);
  const int before = server.connections();
  // More presses than the machine has cores: a pool sized by the cores would make the later
  // ones wait for an earlier hold (about five seconds) before their commands went out.
  const int presses = std::max(8, QThread::idealThreadCount() + 2);
  for (int i = 0; i < presses; ++i) {
    SCOPED_TRACE(testing::Message() << "press " << i + 1);
    app->action_move(app->controls().button_right);
    // Its drag and offset follow its update at once; the earlier presses are all still holding.
    ASSERT_TRUE(server.waitForLines(4 * static_cast<size_t>(i + 1), 2s)) << server.lines().size();
    EXPECT_EQ(server.lines().back(), "aeg -0.09 0.05");
  }
  EXPECT_EQ(server.connections(), before + 1);
  EXPECT_EQ(server.openConnections(), 1);

  // Every open has its close: the connection closes once, after the last hold.
  endHolds();
  EXPECT_TRUE(AppFixture::waitFor([&] { return client()->count() == 0; }, 2000));
  EXPECT_EQ(server.connections(), before + 1);
  size_t offsets = 0;
  for (const auto& line : server.lines())
    offsets += line.rfind("aeg ", 0) == 0;
  EXPECT_EQ(offsets, static_cast<size_t>(presses));
}

// Qt takes the locale from the environment, where the decimal mark may be a comma; no number the
// program reads from the server, sends to it or writes to its trace may follow it.
TEST_F(Moves, ACommaDecimalLocaleChangesNoNumberReadShownOrSent) {
  std::string why;
  const std::string comma = testenv::commaDecimalLocale(&why);
  if (comma.empty()) GTEST_SKIP() << why;
  server.on("telel", FakeZenta::answer("69.21"));
  server.on("telpa", FakeZenta::answer("-10.6"));

  testenv::ScopedLocale locale(comma);
  ASSERT_TRUE(locale.active());
  CapturedOutput trace(CapturedOutput::Stderr);
  app->controls().check_followTarget->setChecked(false);
  confirm("127.0.0.1", server.port(), 0.4, +1, +1); // position angle 69.61
  ASSERT_TRUE(server.waitForNoOpenConnections(2s));
  server.clearLines();
  // A reply cut at the decimal mark would read 69 and -10 and show "69 -10 69".
  EXPECT_NEAR(app->elevation(), 69.21, 1e-4);
  EXPECT_NEAR(app->positionAngle(), 69.61, 1e-4);
  EXPECT_EQ(readouts(), "69 -11 70");

  pressAndWaitForOffset(app->controls().button_right);
  // Right turned by 69.61 degrees: az = -0.1 cos(69.61) = -0.0348, el = 0.1 sin(69.61) = 0.0937.
  EXPECT_EQ(server.lines(),
            (std::vector<std::string>{"telel", "telpa", "gpaer3 0.03 -0.09", "aeg -0.03 0.09"}));
  endHolds();
  EXPECT_NE(trace.text().find("updateCompass: 69.6 -10.6\n"), std::string::npos);
}

// A server that goes away: the first press that finds it gone gives the notice; the presses
// after it, while it stays away, are told in the status line only (it counts and times them).
TEST_F(Moves, RefusedServerGivesOneNoticeOfFifteenSecondsAndMovesNothing) {
  int port = 0;
  {
    FakeZenta gone;
    gone.on("telel", FakeZenta::answer("30"));
    gone.on("telpa", FakeZenta::answer("50"));
    port = gone.port();
    confirm("127.0.0.1", port);
    ASSERT_TRUE(gone.waitForNoOpenConnections(2s));
  }
  notices->clear();
  CapturedOutput stdoutText(CapturedOutput::Stdout);

  app->action_move(app->controls().button_left);
  settle();

  auto shown = notices->all();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "failed to open connection to ZENTA (err=1009)");
  EXPECT_EQ(shown[0].time, 15);
  EXPECT_EQ(shown[0].level, 1);
  const std::string refused =
      "127.0.0.1:" + std::to_string(port) + " refused the connection \u2014 is the server running?";
  EXPECT_NE(app->moveText().toStdString().find("not sent: " + refused), std::string::npos)
      << app->moveText().toStdString();

  app->action_move(app->controls().button_left);
  settle();
  shown = notices->all();
  EXPECT_EQ(shown.size(), 1u) << "a repeat of the same failure was noticed again";
  EXPECT_NE(app->linkText().toStdString().find(refused), std::string::npos);
  // The update is not run (it would have added a 30-second notice), and no background work
  // ever closes anything.
  EXPECT_TRUE(AppDelegate::movePool()->waitForDone(2000));
  EXPECT_EQ(stdoutText.text().find(": closed"), std::string::npos);
  const auto c = client();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count(), 0);
}

TEST_F(Moves, WithoutAClientNothingIsSentOrReported) {
  confirm("127.0.0.1", 0);
  ASSERT_EQ(client(), nullptr);
  app->action_move(app->controls().button_right);
  settle();
  EXPECT_TRUE(notices->all().empty());
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Moves, OkDuringAHoldClosesTheOldConnectionAndLeavesTheNewClientBalanced) {
  configure(+1, +1);
  pressAndWaitForOffset(app->controls().button_right);
  const std::weak_ptr<VelkIO> old = client();
  ASSERT_EQ(server.openConnections(), 1);

  FakeZenta other;
  other.on("telel", FakeZenta::answer("40"));
  other.on("telpa", FakeZenta::answer("50"));
  QElapsedTimer t;
  t.start();
  confirm("127.0.0.1", other.port(), 0.0, +1, +1); // "OK" without opening the window first

  // The old client is no longer the controller's: its press stops holding at its next pause
  // and closes the connection it opened; then the old client goes away.
  ASSERT_TRUE(server.waitForNoOpenConnections(2s));
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_TRUE(AppFixture::waitFor([&] { return old.expired(); }, 2000));
  EXPECT_EQ(server.lines().size(), 4u); // nothing more reached the old server

  // The new client only ran its own update, opened and closed by itself.
  ASSERT_TRUE(other.waitForNoOpenConnections(2s));
  EXPECT_EQ(other.lines(), (std::vector<std::string>{"telel", "telpa"}));
  EXPECT_EQ(client()->count(), 0);
  EXPECT_EQ(readouts(), "40 50 40");
}

TEST_F(Moves, ClosingTheControllerDuringAHoldClosesTheConnectionFirst) {
  configure(+1, +1);
  pressAndWaitForOffset(app->controls().button_down);
  ASSERT_EQ(server.openConnections(), 1);
  QElapsedTimer t;
  t.start();
  quit(); // destroys the controller while its press is holding
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_TRUE(server.waitForNoOpenConnections(1s));
  EXPECT_EQ(server.lines().size(), 4u);
}

// ---- Confirmed moves ----

// How a press arrived, told by the mount's and the probes' waits after its four lines. A
// refusal or a failed wait is a notice of fifteen seconds; with "Confirm moves" off nothing at
// all follows the offset.
TEST_F(Moves, TheConfirmationFollowsThePressesLinesAndARefusalOrFailureIsANotice) {
  const std::vector<std::string> press = {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = press;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const struct Case {
    const char* name;
    bool confirmMoves;
    FakeZenta::Behaviour mount;
    FakeZenta::Behaviour probes;
    std::vector<std::string> wire;
    const char* notice; // nullptr: none
  } cases[] = {
      {"off", false, FakeZenta::answer("0"), FakeZenta::answer("000"), press, nullptr},
      {"settled", true, FakeZenta::answer("0"), FakeZenta::answer("000"),
       with({"mountw 2", "gdrew 2"}), nullptr},
      {"still moving", true, FakeZenta::answer("1"), FakeZenta::answer("000"),
       with({"mountw 2", "gdrew 2"}), nullptr},
      {"probe 1 refused", true, FakeZenta::answer("0"), FakeZenta::answer("020"),
       with({"mountw 2", "gdrew 2"}), "move Right 0.1\u2033: probe 1 refused its drag"},
      {"probe 2 refused", true, FakeZenta::answer("1"), FakeZenta::answer("002"),
       with({"mountw 2", "gdrew 2"}), "move Right 0.1\u2033: probe 2 refused its drag"},
      {"both refused", true, FakeZenta::answer("0"), FakeZenta::answer("022"),
       with({"mountw 2", "gdrew 2"}), "move Right 0.1\u2033: both probes refused their drags"},
      {"the mount's wait cut off", true, FakeZenta::partThenClose("0"), FakeZenta::answer("000"),
       with({"mountw 2"}),
       "move Right 0.1\u2033: confirmation failed (err=1007 TCPIP: no data on socket)"},
  };
  configure(+1, +1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppDelegate::MoveChecks checks = app->moveChecks();
    checks.confirmMoves = c.confirmMoves;
    app->setMoveChecks(checks);
    server.on("mountw", c.mount);
    server.on("gdrew", c.probes);
    server.clearLines();
    notices->clear();
    const int before = server.connections();

    app->action_move(app->controls().button_right);
    ASSERT_TRUE(server.waitForLines(c.wire.size(), 5s)) << server.lines().size();
    endHolds(); // the waits have been asked: the rest of the hold tells nothing more
    ASSERT_TRUE(AppDelegate::movePool()->waitForDone(5000));
    QCoreApplication::processEvents(); // the worker's report of the finished move

    EXPECT_EQ(linesOf(server, before + 1), c.wire);
    const auto shown = notices->all();
    if (!c.notice) {
      EXPECT_TRUE(shown.empty()) << shown[0].message;
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, c.notice);
    EXPECT_EQ(shown[0].time, 15);
    EXPECT_EQ(shown[0].level, 1);
  }
}

// The waits run inside the hold: a confirmation that ends after it keeps the connection open
// until it ends, and no longer; the configuration window cannot cut the waits short.
TEST_F(Moves, AConfirmationLongerThanTheHoldClosesTheConnectionWhenItEnds) {
  configure(+1, +1, true);
  server.on("mountw", FakeZenta::answer("0", 3500));
  server.on("gdrew", FakeZenta::answer("000", 1500));
  pressAndWaitForOffset(app->controls().button_right);
  QElapsedTimer sinceOffset;
  sinceOffset.start();
  ASSERT_TRUE(server.waitForNoOpenConnections(12s));
  const double held = sinceOffset.elapsed() / 1000.0;
  // Two pauses of 0.5 s and the two replies' 3.5 s and 1.5 s.
  EXPECT_GT(held, 5.9);
  EXPECT_LT(held, 7.5);
  EXPECT_EQ(server.lines().size(), 6u);
  EXPECT_TRUE(AppDelegate::movePool()->waitForDone(2000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(notices->all().empty());

  // Opened during the waits, the window ends the hold once they are over.
  server.clearLines();
  server.on("mountw", FakeZenta::answer("0", 1500));
  server.on("gdrew", FakeZenta::answer("000"));
  pressAndWaitForOffset(app->controls().button_right);
  sinceOffset.restart();
  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(server.waitForNoOpenConnections(8s));
  const double ended = sinceOffset.elapsed() / 1000.0;
  EXPECT_GT(ended, 2.4);
  EXPECT_LT(ended, 4.0); // the hold alone would have run for five seconds
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"telel", "telpa", "gpaer3 0.09 -0.05",
                                                      "aeg -0.09 0.05", "mountw 2", "gdrew 2"}));
}

// A press made while the previous one is being confirmed goes out after the wait in progress:
// its open and its status queries wait for the lock, they are not refused with 1010.
TEST_F(Moves, APressDuringAConfirmationIsCarriedOutNotRefused) {
  configure(+1, +1, true);
  server.on("mountw", FakeZenta::answer("0", 1500));
  pressAndWaitForOffset(app->controls().button_right);
  ASSERT_TRUE(server.waitForLines(5, 3s)); // the mount's wait is under way, holding the lock
  app->action_move(app->controls().button_up);
  ASSERT_TRUE(server.waitForLines(12, 8s)) << server.lines().size();
  endHolds();
  ASSERT_TRUE(AppDelegate::movePool()->waitForDone(5000));
  QCoreApplication::processEvents();

  const auto lines = server.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "aeg -0.09 0.05"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "aeg 0.05 0.09"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "mountw 2"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "gdrew 2"), 2);
  EXPECT_EQ(server.connections(), 2); // the configuration's own update, then both presses
  EXPECT_TRUE(notices->all().empty()) << notices->all()[0].message;
}
