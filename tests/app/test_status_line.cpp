// The jog window's status line and the readings' age, against a scripted server: what the link
// shows in each state (and which cause a failure had), the move in progress, stale readouts by a
// clock the test turns, the live refresh, and a window whose loop runs on while the server is
// silent.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Errors.h"
#include "FakeZenta.h"
#include "Ledger.h"
#include "Move.h"
#include "Press.h"
#include "TCPIP_Connection.h"
#include "VelkIO.h"
#include "prefs.h"
#include "test_status_support.h"

using namespace std::chrono_literals;

namespace {

constexpr double k090203 = 1.8e9 + 3723; // 09:02:03 UT

std::string text(const QString& s) {
  return s.toStdString();
}

} // namespace

class StatusLine : public JogFixture {
protected:
  FakeZenta server;
  std::atomic<double> now{k090203};

  void SetUp() override {
    JogFixture::SetUp();
    app->setClock([this] { return now.load(); });
  }

  // A configuration at position angle 30 whose update has been shown; nothing on the wire.
  // "Confirm moves" is off unless asked for, so that a press's lines are the four of the jog
  // window; the waits are answered as a settled telescope would answer them all the same.
  void configure(bool confirmMoves = false) {
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
    server.on("mountw", FakeZenta::answer("0"));
    server.on("gdrew", FakeZenta::answer("000"));
    app->controls().check_confirmMoves->setChecked(confirmMoves);
    app->controls().check_followTarget->setChecked(false);
    confirm("127.0.0.1", server.port(), 0.0, +1, +1);
    ASSERT_EQ(app->moveChecks().confirmMoves, confirmMoves);
    ASSERT_EQ(readouts(), "30 50 30");
    ASSERT_TRUE(server.waitForNoOpenConnections(2s));
    server.clearLines();
    notices->clear();
  }
  void endHolds() {
    endHoldsOn(server, 3s);
    ASSERT_TRUE(AppFixture::waitFor([&] { return app->moveText().startsWith("Last: "); }));
  }
  std::string server_() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(StatusLine, NoServerConfiguredBeforeOkAndWithPortZero) {
  // The stored (default) server is named until OK.
  EXPECT_EQ(text(app->linkText()),
            "localhost:5801 stored \u2014 press OK in the configuration window to connect");
  confirm("127.0.0.1", 0);
  EXPECT_EQ(text(app->controls().status_link->text()), "no server configured");
  EXPECT_EQ(text(app->moveText()), "No move yet");
  // OK's update had nobody to ask, and says so.
  EXPECT_EQ(text(app->readingsText()),
            "not read: no server configured \u2014 enter one in Preferences\u2026 and press OK "
            "\u00b7 no readings yet");
  // A press or an update with nobody to ask says so where the observer looks, without a notice.
  app->action_move(app->controls().button_up);
  EXPECT_EQ(text(app->moveText()),
            "Last: Up 0.1\u2033: not sent: no server configured \u2014 enter one in "
            "Preferences\u2026 and press OK");
  app->action_update(app->controls().button_update);
  EXPECT_EQ(text(app->readingsText()).rfind("not read: no server configured", 0), 0u)
      << text(app->readingsText());
  EXPECT_TRUE(notices->all().empty());
}

// Start-up opens the configuration window and connects on OK; until then the stored server is
// named with what to do, and a press says why it went nowhere. Before, the line said "no server
// configured" and a press did nothing and said nothing.
TEST_F(StatusLine, BeforeOkTheStoredServerIsNamedWithWhatToDo) {
  YprefPutCString("dbe_tcs_host", "tcs", false);
  YprefPutInt("dbe_tcs_port", 5801, false);
  launch("obsdev"); // the per-user set-up, whose store this is
  EXPECT_EQ(text(app->linkText()),
            "tcs:5801 stored \u2014 press OK in the configuration window to connect");
  app->action_move(app->controls().button_right);
  EXPECT_NE(text(app->moveText())
                .find(": not sent: tcs:5801 is stored but not in use \u2014 press "
                      "OK in the configuration window"),
            std::string::npos)
      << text(app->moveText());
  EXPECT_TRUE(notices->all().empty());
}

TEST_F(StatusLine, ConnectedShowsTheServerAndTheTimeOfTheLastGoodExchange) {
  configure();
  EXPECT_EQ(text(app->controls().status_link->text()),
            server_() + " \u00b7 last reply 09:02:03 UT");
  now = k090203 + 10;
  update();
  EXPECT_EQ(text(app->controls().status_link->text()),
            server_() + " \u00b7 last reply 09:02:13 UT");
}

// The notice keeps its one text; the status line tells the causes apart in words that name the
// server, and repeats of a failure while it lasts are not noticed again.
TEST_F(StatusLine, FailingSinceTellsATimeOutFromARefusalAndAnUnknownHost) {
  RefusedPort refused;
  struct Case {
    const char* name;
    std::string host;
    int port;
    bool silent; // the server reads "telel" and never answers
    std::string notice;
    std::string cause;
  } cases[] = {
      {"reply time-out", "127.0.0.1", server.port(), true,
       "failed to open connection to ZENTA (err=1008)",
       server_() + " did not answer within 1 s (err=1008)"},
      {"refused", "127.0.0.1", refused.port(), false,
       "failed to open connection to ZENTA (err=1009)",
       "127.0.0.1:" + std::to_string(refused.port()) +
           " refused the connection \u2014 is the server running? (err=1004, reported as "
           "err=1009)"},
      {"unknown host", "no-such-host.invalid", 4711, false,
       "failed to open connection to ZENTA (err=1009)",
       "cannot find host 'no-such-host.invalid' (err=1002, reported as err=1009)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now = k090203;
    configure();        // a good exchange first
    now = k090203 + 60; // 09:03:03
    if (c.silent) {
      server.on("telel", FakeZenta::silent());
      client()->sock_timeout = 1;
      update();
    } else {
      confirm(c.host, c.port);
    }
    const auto shown = notices->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, c.notice);
    EXPECT_EQ(shown[0].time, 30);
    EXPECT_EQ(text(app->controls().status_link->text()), "failing since 09:03:03: " + c.cause);

    // A later failure keeps the moment the failing began, and is no new notice: the status
    // line already tells of it.
    now = k090203 + 120;
    notices->clear();
    update();
    EXPECT_EQ(text(app->controls().status_link->text()), "failing since 09:03:03: " + c.cause);
    EXPECT_TRUE(notices->all().empty());
  }
  // A good exchange ends it.
  configure();
  EXPECT_EQ(text(app->controls().status_link->text()),
            server_() + " \u00b7 last reply 09:04:03 UT");
}

TEST_F(StatusLine, TheMoveInProgressShowsItsOffsetAndTheHoldsRemainingSeconds) {
  configure(/*confirmMoves=*/true);
  app->action_move(app->controls().button_right);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->moveText().contains("holding"); }));
  const std::string during = text(app->controls().status_move->text());
  // "Right 0.1″ · az -0.09 el 0.05″ · ok, settled · holding 4 s": the hold counts from the
  // offset, so the confirmation's two pauses are already off it (3 or 2 on a slow machine).
  const std::string head =
      "Right 0.1\u2033 \u00b7 az -0.09 el 0.05\u2033 \u00b7 ok, settled \u00b7 holding ";
  ASSERT_EQ(during.substr(0, head.size()), head) << during;
  const int left = std::stoi(during.substr(head.size()));
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 4);
  EXPECT_EQ(during.substr(during.size() - 2), " s");
  // The countdown runs down while the loop runs.
  ASSERT_TRUE(AppFixture::waitFor(
      [&] {
        return !app->controls().status_move->text().contains(
            QStringLiteral("holding %1 s").arg(left));
      },
      3000));

  endHolds();
  EXPECT_EQ(text(app->controls().status_move->text()),
            "Last: Right 0.1\u2033 \u00b7 az -0.09 el 0.05\u2033: ok, settled");
}

TEST_F(StatusLine, APressDuringARunningUpdateWaitsAndIsCarriedOutAfterItWithTheFreshAngle) {
  configure();
  // The update's elevation comes slowly; the press's own read finds the telescope at 60.
  server.on("telel", {FakeZenta::answer("30", 800), FakeZenta::answer("60")});
  app->action_update(app->controls().button_update);
  app->action_move(app->controls().button_right);
  EXPECT_EQ(app->pressesWaiting(), 1);
  EXPECT_NE(app->moveText().indexOf(QStringLiteral("1 press waiting")), -1)
      << text(app->moveText());
  ASSERT_TRUE(server.waitForLines(6, 5s)) << server.lines().size();
  settle();
  // The update's exchange first, then the whole press; the step turned by the angle it read
  // (60: az -0.1 cos 60, el 0.1 sin 60).
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"telel", "telpa", "telel", "telpa",
                                                      "gpaer3 0.05 -0.09", "aeg -0.05 0.09"}));
  EXPECT_EQ(readouts(), "60 50 60");
  EXPECT_EQ(app->pressesWaiting(), 0);
  EXPECT_TRUE(notices->all().empty());
  endHolds();
}

TEST_F(StatusLine, TheWindowsLoopRunsOnWhileTheServerIsSilent) {
  configure();
  server.setDefault(FakeZenta::silent());
  server.on("telel", FakeZenta::silent());
  client()->sock_timeout = 2;
  int beats = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
  heartbeat.start(10);

  app->action_update(app->controls().button_update);
  app->action_move(app->controls().button_right);
  // Both requests are still waiting for the server while the loop goes on beating.
  ASSERT_TRUE(AppFixture::waitFor([&] { return beats >= 20; }, 1500)) << beats;
  EXPECT_FALSE(app->linkIdle());
  EXPECT_EQ(app->readingsText().contains(QStringLiteral("reading")), true);
  settle();
  // The update's read timed out with its 30-second notice; the press's read, timing out the
  // same way, is a repeat the status line counts. The step went out all the same, and its drag,
  // unanswered too, has its 15-second notice: no offset follows a drag that was not taken.
  ASSERT_TRUE(AppFixture::waitFor([&] { return notices->all().size() >= 2; }, 5000));
  QTest::qWait(200);
  std::vector<int> times;
  for (const auto& n : notices->all())
    times.push_back(n.time);
  EXPECT_EQ(times, (std::vector<int>{30, 15}));
  EXPECT_EQ(server.lines().size(), 3u); // telel (update), telel (press), the drag
  endHolds();
}

TEST_F(StatusLine, ReadoutsAreMarkedStaleAfterTheConfiguredAge) {
  configure();
  QLineEdit* const edits[] = {app->controls().edit_elev, app->controls().edit_para,
                              app->controls().edit_pa};
  const QColor fresh = app->controls().edit_elev->palette().color(QPalette::Text);
  EXPECT_EQ(text(app->readingsText()), "read 09:02:03 UT");
  for (QLineEdit* e : edits) {
    EXPECT_FALSE(e->property("stale").toBool());
    EXPECT_FALSE(e->font().italic());
  }
  struct Case {
    double stored; // dbe_staleSeconds, 0 for none
    double age;
    bool stale;
    const char* readings;
  } cases[] = {
      {0, 59, false, "read 09:02:03 UT"},
      {0, 61, true, "stale: read 61 s ago"},
      {0, 3 * 3600 + 300, true, "stale: read 3 h 05 min ago"},
      {120, 61, false, "read 09:02:03 UT"},
      {120, 121, true, "stale: read 2 min ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.age << " stored " << c.stored);
    if (c.stored > 0)
      UserDefaults::standardUserDefaults().setDouble(c.stored, "dbe_staleSeconds");
    else
      UserDefaults::standardUserDefaults().removeObjectForKey("dbe_staleSeconds");
    now = k090203 + c.age;
    app->showStatusLine();
    EXPECT_EQ(text(app->controls().status_readings->text()), c.readings);
    for (QLineEdit* e : edits) {
      EXPECT_EQ(e->property("stale").toBool(), c.stale);
      EXPECT_EQ(e->font().italic(), c.stale);
      EXPECT_EQ(e->palette().color(QPalette::Text) != fresh, c.stale);
      EXPECT_NE(e->toolTip().indexOf(QStringLiteral("Read 09:02:03 UT")), -1);
    }
    if (c.stale) {
      EXPECT_NE(app->controls().edit_pa->toolTip().indexOf(QStringLiteral("stale")), -1)
          << text(app->controls().edit_pa->toolTip());
    }
  }
  UserDefaults::standardUserDefaults().removeObjectForKey("dbe_staleSeconds");
  // A fresh read takes the mark away.
  update();
  EXPECT_EQ(text(app->readingsText()), "read 09:04:04 UT");
  EXPECT_FALSE(app->controls().edit_pa->property("stale").toBool());
  EXPECT_EQ(app->controls().edit_pa->palette().color(QPalette::Text), fresh);
}

TEST_F(StatusLine, LiveRefreshIsRememberedAndReadsByItsTimer) {
  EXPECT_FALSE(app->liveRefresh());
  EXPECT_FALSE(app->controls().action_liveRefresh->isChecked());
  UserDefaults::standardUserDefaults().setInteger(1, "dbe_refreshSeconds");
  app->controls().action_liveRefresh->trigger();
  EXPECT_TRUE(app->liveRefresh());
  launch();
  app->setClock([this] { return now.load(); });
  EXPECT_TRUE(app->liveRefresh());
  EXPECT_TRUE(app->controls().action_liveRefresh->isChecked());

  configure();
  app->controls().gpWindow->show();
  // Every second now: the timer reads again without a press of Update.
  EXPECT_TRUE(AppFixture::waitFor([&] { return server.lines().size() >= 4; }, 4000))
      << server.lines().size();
  app->setLiveRefresh(false);
  UserDefaults::standardUserDefaults().removeObjectForKey("dbe_refreshSeconds");
  settle();
  const size_t before = server.lines().size();
  QTest::qWait(1500);
  EXPECT_EQ(server.lines().size(), before);
}

TEST_F(StatusLine, LiveRefreshNeverComesBetweenAPressesExchanges) {
  configure();
  app->controls().gpWindow->show();
  app->setLiveRefresh(true);
  // Slow replies, so that the ticks find presses queued and running.
  server.on("telel", FakeZenta::answer("30", 60));
  server.on("gpaer3", FakeZenta::answer("0", 60));
  for (int press = 0; press < 3; ++press) {
    app->action_move(app->controls().button_right);
    for (int tick = 0; tick < 20; ++tick) {
      app->liveRefreshTick();
      QTest::qWait(15);
    }
  }
  settle();
  app->setLiveRefresh(false);
  const auto lines = server.lines();
  // Only whole blocks: a refresh (telel, telpa) or a press (telel, telpa, drag, offset).
  size_t presses = 0;
  size_t refreshes = 0;
  for (size_t i = 0; i < lines.size();) {
    SCOPED_TRACE(testing::Message() << "line " << i);
    ASSERT_LE(i + 2, lines.size());
    ASSERT_EQ(lines[i], "telel");
    ASSERT_EQ(lines[i + 1], "telpa");
    if (i + 2 < lines.size() && lines[i + 2].rfind("gpaer3 ", 0) == 0) {
      ASSERT_LT(i + 3, lines.size());
      EXPECT_EQ(lines[i + 3].rfind("aeg ", 0), 0u) << lines[i + 3];
      ++presses;
      i += 4;
    } else {
      ++refreshes;
      i += 2;
    }
  }
  EXPECT_EQ(presses, 3u);
  EXPECT_GE(refreshes, 1u); // the ticks between the presses did read
  endHolds();
}

// ---- Nothing cut at the window's least size ----

namespace {

// The label shows its text whole: wrapped at the label's width, every line inside it, within
// the window; the tooltip has the text too.
bool shownWhole(const QLabel* label) {
  const QRect room = label->contentsRect();
  const QRect used = label->fontMetrics().boundingRect(
      room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text());
  const QRect inWindow(label->mapTo(label->window(), QPoint(0, 0)), label->size());
  return room.contains(used) && label->window()->rect().contains(inWindow);
}

void expectWhole(const QLabel* label) {
  EXPECT_TRUE(AppFixture::waitFor([&] { return shownWhole(label); }, 2000))
      << label->objectName().toStdString() << " " << label->width() << "x" << label->height()
      << " cuts \"" << label->text().toStdString() << "\"";
  EXPECT_TRUE(label->toolTip().contains(label->text()))
      << label->objectName().toStdString() << ": " << label->toolTip().toStdString();
}

} // namespace

// The link's last outcome and the movers' counters, which only real failures and presses bring
// about otherwise: the longest texts need every cause and several presses at once.
struct StatusLineHooks {
  static auto& linkShown(AppDelegate& a) { return a.linkShown; }
  static int& movesSending(AppDelegate& a) { return a.movesSending; }
  static int& movesWaiting(AppDelegate& a) { return a.movesWaiting; }
};

class LeastSize : public StatusLine {
protected:
  // The window shown at its least size, a server at a long name configured.
  void showLeast() {
    configure();
    app->controls().gpWindow->show();
    app->controls().gpWindow->activateWindow();
    ASSERT_TRUE(AppFixture::waitFor([&] { return app->controls().gpWindow->isActiveWindow(); }));
    const QSize least = app->controls().gpWindow->minimumSizeHint();
    app->controls().gpWindow->resize(least);
    ASSERT_TRUE(AppFixture::waitFor([&] { return app->controls().gpWindow->size() == least; }));
    jog::Configuration named = app->configuration();
    named.host = "tcs-ut2.observatory.example";
    named.port = 58010;
    app->applyConfiguration(named);
    compassSize = app->controls().view_compass->size();
  }
  // The compasses keep their size and place whatever the lines below them say.
  void expectCompassesStay() {
    EXPECT_TRUE(AppFixture::waitFor(
        [&] { return app->controls().view_compass->size() == compassSize; }, 2000))
        << app->controls().view_compass->height() << " was " << compassSize.height();
  }
  QSize compassSize;
};

TEST_F(LeastSize, EveryCauseOfAFailingLinkIsShownWhole) {
  showLeast();
  std::vector<int32_t> causes;
  for (int32_t c = 1000; c <= 1012; ++c)
    causes.push_back(c);
  for (int32_t c = 1100; c <= 1106; ++c)
    causes.push_back(c);
  causes.push_back(jog::kNoPositionAngle);
  StatusLineHooks::linkShown(*app).failingSince = k090203;
  for (int32_t cause : causes)
    for (int sysError : {0, ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH}) {
      SCOPED_TRACE(testing::Message() << cause << " errno " << sysError);
      // Told as the open's code, the longest form: "(err=1004, reported as err=1009)".
      StatusLineHooks::linkShown(*app).failure = {TCPIP_Connection::kOpen, cause, sysError, 5};
      app->showStatusLine();
      if (cause != TCPIP_Connection::kOpen) {
        ASSERT_NE(app->controls().status_link->text().indexOf(QStringLiteral("reported as")), -1);
      }
      expectWhole(app->controls().status_link);
      expectCompassesStay();
    }
}

TEST_F(LeastSize, TheLongestMoveLinesAreShownWhole) {
  showLeast();
  const jog::Configuration& config = app->configuration();
  struct Case {
    const char* name;
    jog::MoveOutcome outcome;
    jog::Arrival arrival;
  } cases[] = {
      {"offset refused, probes not dragged back", jog::MoveOutcome::OffsetRefused,
       jog::Arrival::Failed},
      {"drag not answered", jog::MoveOutcome::DragUnknown, jog::Arrival::BothRefused},
      {"offset not answered", jog::MoveOutcome::OffsetUnknown, jog::Arrival::Abandoned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jog::PressOutcome o;
    o.end = jog::PressEnd::NotMoved;
    o.code = VelkIO::kRefused;
    // Ten of the largest steps with Shift, at an angle that gives both az and el.
    o.plan = jog::planDirection(jog::Direction::Left, config.limits.maxStep, jog::kShiftSteps,
                                config, 37.5);
    o.result.outcome = c.outcome;
    o.result.drag = TCPIP_Connection::kTimeout;
    o.result.offset = VelkIO::kRefused;
    o.result.dragBack = TCPIP_Connection::kTimeout;
    o.result.arrival = c.arrival;
    o.result.confirm = TCPIP_Connection::kLocking;
    o.result.newOrigin = "another configuration";
    ++StatusLineHooks::movesSending(*app);
    app->moveDone(o);
    // A press refused during the hold and two waiting are told beside it.
    app->controls().popup_step->setEditText(QStringLiteral("100"));
    emit app->controls().popup_step->lineEdit()->editingFinished();
    StatusLineHooks::movesWaiting(*app) = 2;
    app->showStatusLine();
    ASSERT_NE(app->controls().status_move->text().indexOf(QStringLiteral("holding")), -1);
    ASSERT_NE(
        app->controls().status_move->text().indexOf(QStringLiteral("beyond the largest step")), -1);
    expectWhole(app->controls().status_move);
    expectWhole(app->controls().status_link);
    expectCompassesStay();
    // The hold ends: the last move's line.
    StatusLineHooks::movesWaiting(*app) = 0;
    app->holdEnded();
    ASSERT_TRUE(app->controls().status_move->text().startsWith(QStringLiteral("Last: Left")));
    expectWhole(app->controls().status_move);
    expectCompassesStay();
  }
}

TEST_F(LeastSize, TheLargestTotalIsShownWholeWithEitherSign) {
  showLeast();
  const double m = app->configuration().limits.maxTotal / std::sqrt(2.0);
  for (double sx : {-1.0, 1.0})
    for (double sy : {-1.0, 1.0}) {
      SCOPED_TRACE(testing::Message() << sx << " " << sy);
      jog::LedgerFile other(app->ledgerFile()->path(), false);
      ASSERT_EQ(other.update([&](jog::LedgerState& s) {
        jog::zero(s, 0, k090203);
        const jog::Plan p = jog::planOffset({sx * m, sy * m}, app->configuration(), 37.5);
        jog::addMove(s, p.step, p.sentAz, p.sentEl, k090203 + 1);
        s.uncertain.push_back({1, k090203 + 1, "Right 10\u2033"});
      }),
                0);
      app->refreshLedger();
      ASSERT_NE(app->controls().label_total->text().indexOf(QStringLiteral("uncertain")), -1);
      expectWhole(app->controls().label_total);
      expectWhole(app->controls().label_lastMove);
      expectCompassesStay();
    }
}

// A wider window widens the gap after the step field, not the field.
TEST_F(LeastSize, TheStepFieldKeepsItsWidthInAWiderWindow) {
  showLeast();
  const int narrow = app->controls().popup_step->width();
  EXPECT_LT(narrow, 160);
  const QSize wide(app->controls().gpWindow->width() + 500, app->controls().gpWindow->height());
  app->controls().gpWindow->resize(wide);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->controls().gpWindow->size() == wide; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(app->controls().popup_step->width(), narrow);
  EXPECT_GT(app->controls().status_link->width(), 800) << "the status lines take the whole width";
}
