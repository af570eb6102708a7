// The step, the limits and the ledger of the jog window, checked on the wire of a scripted server:
// the step in force and Shift's ten steps, the refusals before anything is sent, Undo and Return
// as exact inverses, and the total shared with the command line.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Compass.h"
#include "FakeZenta.h"
#include "Ledger.h"
#include "TestEnv.h"
#include "prefs.h"
#include "test_status_support.h"

using namespace std::chrono_literals;

namespace {

// "aeg -1.73 1.00" -> "aeg 1.73 -1.00": the line that takes a move back.
std::string inverse(const std::string& line) {
  char word[16];
  float a = 0;
  float b = 0;
  if (std::sscanf(line.c_str(), "%15s %f %f", word, &a, &b) != 3) return "unreadable: " + line;
  char out[64];
  std::snprintf(out, sizeof out, "%s %.2f %.2f", word, -a + 0.0f, -b + 0.0f);
  return out;
}

} // namespace

class JogSteps : public JogFixture {
protected:
  FakeZenta server;

  // A manual configuration whose position angle is 30 (offset 0, elevation 30, parity +1).
  // "Confirm moves" is off: these tests follow the presses' own lines on the wire.
  void configure() {
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
    app->controls().check_confirmMoves->setChecked(false);
    app->controls().check_followTarget->setChecked(false);
    confirm("127.0.0.1", server.port(), 0.0, +1, +1);
    ASSERT_NEAR(app->positionAngle(), 30, 1e-9);
    ASSERT_TRUE(server.waitForNoOpenConnections(2s));
    server.clearLines();
    notices->clear();
  }
  // Waits until `count` more lines reached the server and the worker recorded the move.
  void waitForMove(size_t linesBefore, size_t count, int64_t moves) {
    ASSERT_TRUE(server.waitForLines(linesBefore + count, 3s)) << server.lines().size();
    ASSERT_TRUE(AppFixture::waitFor([&] {
      app->refreshLedger();
      return app->ledgerShown().moves == moves;
    }));
  }
  std::vector<std::string> linesFrom(size_t first) const {
    const auto all = server.lines();
    return {all.begin() + static_cast<long>(std::min(first, all.size())), all.end()};
  }
  // Opens the configuration window (ending any hold) and waits until no connection is open.
  void endHolds() { endHoldsOn(server, 3s); }
};

TEST_F(JogSteps, AStepOfTwoAtThirtyDegreesSendsTheRotatedOffsetWithItsDrag) {
  configure();
  app->setStep(2);
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  EXPECT_EQ(server.lines(),
            (std::vector<std::string>{"telel", "telpa", "gpaer3 1.73 -1.00", "aeg -1.73 1.00"}));
  EXPECT_EQ(app->controls().label_total->text().toStdString(),
            "Total 2.00\u2033 right, 0.00\u2033 up \u00b7 az -1.73 el 1.00\u2033");
  EXPECT_TRUE(notices->all().empty());
  endHolds();
}

TEST_F(JogSteps, ShiftWithADirectionMovesTenStepsInOneMove) {
  configure();
  struct Case {
    const char* name;
    std::function<void()> press;
  } cases[] = {
      {"click with Shift",
       [&] { QTest::mouseClick(app->controls().button_right, Qt::LeftButton, Qt::ShiftModifier); }},
      {"Ctrl+Shift+Right",
       [&] {
         app->controls().gpWindow->show();
         app->controls().gpWindow->activateWindow();
         ASSERT_TRUE(
             AppFixture::waitFor([&] { return app->controls().gpWindow->isActiveWindow(); }));
         QTest::keyClick(app->controls().gpWindow, Qt::Key_Right,
                         Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"plain click afterwards",
       [&] { QTest::mouseClick(app->controls().button_right, Qt::LeftButton); }},
  };
  const std::vector<std::vector<std::string>> want = {
      {"telel", "telpa", "gpaer3 0.87 -0.50", "aeg -0.87 0.50"},
      {"telel", "telpa", "gpaer3 0.87 -0.50", "aeg -0.87 0.50"},
      {"telel", "telpa", "gpaer3 0.09 -0.05", "aeg -0.09 0.05"},
  };
  int64_t moves = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const size_t before = server.lines().size();
    cases[i].press();
    waitForMove(before, 4, ++moves);
    EXPECT_EQ(linesFrom(before), want[i]);
  }
  EXPECT_TRUE(notices->all().empty());
  endHolds();
}

TEST_F(JogSteps, UndoAndReturnSendTheExactInverses) {
  configure();
  app->setStep(2);
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  app->setStep(0.25);
  app->action_move(app->controls().button_up, 10);
  waitForMove(4, 4, 2);
  app->setStep(1);
  app->action_move(app->controls().button_left);
  waitForMove(8, 4, 3);
  const auto sent = server.lines();
  ASSERT_EQ(sent.size(), 12u);

  // Undo: the last move's drag and offset, negated, and nothing else (no status read).
  app->action_undo(app->controls().button_undo);
  waitForMove(12, 2, 2);
  EXPECT_EQ(linesFrom(12), (std::vector<std::string>{inverse(sent[10]), inverse(sent[11])}));

  // Return: the whole remaining total in one move, in hundredths as it was sent.
  int64_t az = 0;
  int64_t el = 0;
  for (size_t at : {3u, 7u}) {
    float a = 0;
    float b = 0;
    ASSERT_EQ(std::sscanf(sent[at].c_str(), "aeg %f %f", &a, &b), 2);
    az += jog::sentHundredths(a);
    el += jog::sentHundredths(b);
  }
  app->action_return(app->controls().button_return);
  ASSERT_TRUE(server.waitForLines(16, 3s));
  ASSERT_TRUE(AppFixture::waitFor([&] {
    app->refreshLedger();
    return app->ledgerShown().totalAz == 0 && app->ledgerShown().totalEl == 0;
  }));
  EXPECT_EQ(linesFrom(14),
            (std::vector<std::string>{
                "gpaer3 " + jog::hundredthsText(az) + " " + jog::hundredthsText(el),
                "aeg " + jog::hundredthsText(-az) + " " + jog::hundredthsText(-el)}));
  EXPECT_FALSE(app->controls().button_return->isEnabled());
  EXPECT_TRUE(notices->all().empty());

  // At the origin there is nothing to return: nothing is sent.
  app->action_return(app->controls().button_return);
  QTest::qWait(200);
  EXPECT_EQ(server.lines().size(), 16u);
  endHolds();
}

TEST_F(JogSteps, AMoveBeyondALimitSendsNothingAndSaysWhichLimitAndByHowMuch) {
  struct Case {
    const char* name;
    double maxTotal;
    int times;
    std::vector<std::string> wire; // of the refused press
    std::string message;
  } cases[] = {
      // The length of a step needs no angle: not even the status is read.
      {"step",
       60,
       10,
       {},
       "move refused: the step of 20.00\u2033 is beyond the largest single step of 10.00\u2033 by "
       "10.00\u2033"},
      // The total needs the fresh angle: the status is read, no drag and no offset follow.
      {"total",
       3,
       1,
       {"telel", "telpa"},
       "move refused: the total of 4.00\u2033 from the origin would be beyond the largest total "
       "of 3.00\u2033 by 1.00\u2033"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YprefPutDouble("dbe_maxTotal", c.maxTotal, sharedSetup);
    app->action_zero(app->controls().button_zero);
    configure();
    app->setStep(2);
    app->action_move(app->controls().button_right);
    waitForMove(0, 4, 1);
    endHolds();
    server.clearLines();
    const int connections = server.connections();

    app->action_move(app->controls().button_right, c.times);
    settle();
    ASSERT_TRUE(server.waitForNoOpenConnections(2s));
    QTest::qWait(200);
    EXPECT_EQ(server.lines(), c.wire);
    EXPECT_EQ(server.connections(), connections + (c.wire.empty() ? 0 : 1));
    const auto shown = notices->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, c.message);
    EXPECT_EQ(shown[0].level, 1);
    EXPECT_EQ(shown[0].time, 15);
    EXPECT_EQ(logLinesWith(c.message), 1);
    app->refreshLedger();
    EXPECT_EQ(app->ledgerShown().moves, 1); // the refused move left the ledger alone
  }
}

TEST_F(JogSteps, TheStepIsChosenOrTypedAndRememberedPerConfiguration) {
  configure();
  EXPECT_EQ(app->step(), 0.1);
  EXPECT_EQ(app->controls().popup_step->currentText(), "0.1");
  EXPECT_EQ(app->controls().label_stepUnit->text(), "\u2033");
  QStringList presets;
  for (int i = 0; i < app->controls().popup_step->count(); ++i)
    presets << app->controls().popup_step->itemText(i);
  EXPECT_EQ(presets.join(' '), "0.1 0.25 0.5 1 2 5 10");

  struct Case {
    const char* typed;
    double step; // in force afterwards
    const char* shown;
  } cases[] = {
      {"0.3", 0.3, "0.3"}, {" 5 ", 5, "5"}, {"abc", 5, "5"},  {"-2", 5, "5"},
      {"0", 5, "5"},       {"100", 5, "5"}, {"10", 10, "10"}, {"1,5", 1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    app->controls().popup_step->setEditText(QString::fromUtf8(c.typed));
    emit app->controls().popup_step->lineEdit()->editingFinished();
    EXPECT_EQ(app->step(), c.step);
    EXPECT_EQ(app->controls().popup_step->currentText().toStdString(), c.shown);
  }
  EXPECT_EQ(YprefGetDouble("dbe_step_0", 0, sharedSetup), 1.0);
  // Another configuration has its own (default) step; the manual one keeps its own.
  EXPECT_EQ(YprefGetDouble("dbe_step_1", -1, sharedSetup), -1);

  launch();
  EXPECT_EQ(app->step(), 1.0);
  EXPECT_EQ(app->controls().popup_step->currentText(), "1");
}

// A typed step is completed from the presets as the observer types, as in any editable list;
// the program gives the field its completion only once the first frame has shown.
TEST_F(JogSteps, ATypedStepIsCompletedFromThePresetsHoweverTheSetUpWasRun) {
  for (const auto start : {AppDelegate::Start::AllAtOnce, AppDelegate::Start::FirstFrameFirst}) {
    SCOPED_TRACE(start == AppDelegate::Start::AllAtOnce ? "all at once" : "first frame first");
    launch("observer", start);
    if (start == AppDelegate::Start::FirstFrameFirst) app->finishAfterFirstFrame();
    app->controls().gpWindow->show();
    app->controls().gpWindow->activateWindow();
    QLineEdit* field = app->controls().popup_step->lineEdit();
    field->setFocus();
    ASSERT_TRUE(AppFixture::waitFor([&] { return field->hasFocus(); }));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("0.2"));
    EXPECT_EQ(field->text(), "0.25");
    EXPECT_EQ(field->selectedText(), "5");
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_EQ(field->text(), "1");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(app->step(), 1.0);
  }
}

// A step beyond the largest is refused as it is typed, in the status line; a refused press
// replaces the line of the move before it. Before, 100 was taken, every press was refused, and
// the line kept showing the previous "ok".
TEST_F(JogSteps, AStepBeyondTheLargestIsRefusedAtEntryAndARefusalReplacesTheLastMoveLine) {
  configure();
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  endHolds();
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->moveText().startsWith("Last: Right"); }))
      << app->moveText().toStdString();
  app->controls().popup_step->setEditText(QStringLiteral("100"));
  emit app->controls().popup_step->lineEdit()->editingFinished();
  EXPECT_EQ(app->step(), 0.1);
  EXPECT_EQ(app->moveText().toStdString(),
            "Last: Step 100\u2033: beyond the largest step of 10\u2033; the step stays 0.1\u2033");

  // A press refused by the limits (here a step larger than a changed largest step).
  jog::Configuration smaller = app->configuration();
  smaller.limits.maxStep = 0.05;
  app->applyConfiguration(smaller);
  app->action_move(app->controls().button_up);
  EXPECT_EQ(app->moveText().toStdString().rfind("Last: Up 0.1\u2033: ", 0), 0u)
      << app->moveText().toStdString();
  EXPECT_NE(app->moveText().indexOf("largest single step"), -1) << app->moveText().toStdString();
  EXPECT_EQ(server.lines().size(), 4u);
}

// The step field would take Ctrl+Left and Ctrl+Right for moving between words, and the presses
// never came: from the field the jog keys move all the same, by a step typed there and not yet
// confirmed.
TEST_F(JogSteps, CtrlArrowsMoveEvenWhileTheStepFieldHasTheFocus) {
  configure();
  app->controls().gpWindow->show();
  app->controls().gpWindow->activateWindow();
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->controls().gpWindow->isActiveWindow(); }));
  QLineEdit* field = app->controls().popup_step->lineEdit();
  struct Case {
    const char* name;
    const char* typed; // nullptr: nothing typed
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    double step; // in force afterwards
    const char* offset;
  } cases[] = {
      {"Ctrl+Right", nullptr, Qt::Key_Right, Qt::ControlModifier, 0.1, "aeg -0.09 0.05"},
      {"Ctrl+Left by a typed step", "2", Qt::Key_Left, Qt::ControlModifier, 2, "aeg 1.73 -1.00"},
      {"Ctrl+Shift+Right", "0.1", Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 0.1,
       "aeg -0.87 0.50"},
      {"Ctrl+Up", nullptr, Qt::Key_Up, Qt::ControlModifier, 0.1, nullptr},
      {"Ctrl+Down", nullptr, Qt::Key_Down, Qt::ControlModifier, 0.1, nullptr},
  };
  int64_t moves = 0;
  std::vector<std::string> offsets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(AppFixture::waitFor([&] { return field->hasFocus(); }));
    if (c.typed) {
      field->selectAll();
      QTest::keyClicks(field, QString::fromLatin1(c.typed));
    }
    const size_t before = server.lines().size();
    QTest::keyClick(field, c.key, c.mods);
    // A button's own key clicks it as a click would look, a moment later.
    ASSERT_TRUE(AppFixture::waitFor([&] { return server.lines().size() >= before + 4; }, 3000));
    waitForMove(before, 4, ++moves);
    const std::vector<std::string> lines = linesFrom(before);
    ASSERT_EQ(lines.size(), 4u);
    offsets.push_back(lines[3]);
    if (c.offset) {
      EXPECT_EQ(lines[3], c.offset);
    }
    EXPECT_EQ(app->step(), c.step);
  }
  // Up and Down: one the inverse of the other.
  EXPECT_EQ(offsets[4], inverse(offsets[3]));
  EXPECT_TRUE(notices->all().empty());
  endHolds();
}

// skyjog config set step stores the step of the configuration in force; the window showed the
// old one until it was started again.
TEST_F(JogSteps, AStepStoredByTheCommandLineIsTakenAtTheNextRefresh) {
  configure();
  ASSERT_EQ(app->step(), 0.1);
  // What the command line does, through the same setting.
  ASSERT_TRUE(jog::settings::step(app->configuration().index).put(2.0));
  update();
  EXPECT_EQ(app->step(), 2.0);
  EXPECT_EQ(app->controls().popup_step->currentText(), "2");
  const size_t before = server.lines().size();
  app->action_move(app->controls().button_right);
  waitForMove(before, 4, 1);
  EXPECT_EQ(linesFrom(before).back(), "aeg -1.73 1.00");

  // A step being typed is the observer's: a refresh leaves it, and Return takes it.
  QLineEdit* field = app->controls().popup_step->lineEdit();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("5"));
  ASSERT_TRUE(jog::settings::step(app->configuration().index).put(0.25));
  update();
  EXPECT_EQ(field->text(), "5");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(app->step(), 5.0);
  // The window's own choice is stored, and no later refresh takes it back.
  update();
  EXPECT_EQ(app->step(), 5.0);
  EXPECT_EQ(jog::settings::step(app->configuration().index).get(), 5.0);
  endHolds();
}

TEST_F(JogSteps, TheTotalSharedWithTheCommandLineShowsAtTheNextUpdate) {
  configure();
  EXPECT_EQ(app->controls().label_total->text().toStdString(),
            "Total 0.00\u2033 right, 0.00\u2033 up \u00b7 az 0.00 el 0.00\u2033");
  EXPECT_EQ(app->controls().label_lastMove->text(), "No move since the origin");
  EXPECT_FALSE(app->controls().button_undo->isEnabled());

  // Another process (the command line) moves through the same file.
  jog::LedgerFile other(app->ledgerFile()->path(), false);
  ASSERT_EQ(other.update([](jog::LedgerState& s) {
    jog::addMove(s, {1, -0.5}, 125, -40, 1.8e9 + 3723); // 09:02:03 UT
  }),
            0);
  update();
  EXPECT_EQ(app->controls().label_total->text().toStdString(),
            "Total 1.00\u2033 right, 0.50\u2033 up \u00b7 az 1.25 el -0.40\u2033");
  EXPECT_EQ(app->controls().label_lastMove->text(), "Last move 09:02:03 UT");
  EXPECT_EQ(app->controls().label_lastMove->toolTip(), "Last move 09:02:03 UT; 1 since the origin");
  EXPECT_TRUE(app->controls().button_undo->isEnabled());
  EXPECT_TRUE(app->controls().button_return->isEnabled());

  // Zero starts a new origin without sending anything.
  server.clearLines();
  const int connections = server.connections();
  app->action_zero(app->controls().button_zero);
  EXPECT_EQ(app->controls().label_total->text().toStdString(),
            "Total 0.00\u2033 right, 0.00\u2033 up \u00b7 az 0.00 el 0.00\u2033");
  EXPECT_EQ(server.connections(), connections);
  EXPECT_FALSE(app->controls().button_undo->isEnabled());
}

TEST_F(JogSteps, OkWithAnotherConfigurationStartsANewOrigin) {
  jog::LedgerFile file(app->ledgerFile()->path(), false);
  ASSERT_EQ(file.update([](jog::LedgerState& s) {
    jog::zero(s, 1, 1.8e9);
    jog::addMove(s, {1, 0}, 87, -50, 1.8e9 + 1);
  }),
            0);
  configure(); // the manual configuration, index 0
  jog::LedgerState s;
  ASSERT_EQ(file.read(&s), 0);
  EXPECT_EQ(s.configuration, 0);
  EXPECT_EQ(s.totalAz, 0);
  EXPECT_EQ(s.moves, 0);
  EXPECT_TRUE(s.history.empty());

  // The same configuration again keeps the origin and its moves.
  ASSERT_EQ(file.update([](jog::LedgerState& t) {
    jog::addMove(t, {1, 0}, 87, -50, 1.8e9 + 2);
  }),
            0);
  confirm("127.0.0.1", server.port(), 0.0, +1, +1);
  ASSERT_EQ(file.read(&s), 0);
  EXPECT_EQ(s.moves, 1);
}

TEST_F(JogSteps, TheCompassesShowThePendingStepTheLastStepAndTheTotal) {
  app->setCompassMarks(false); // the plain drawing underneath, to compare with compass::draw
  configure();
  const compass::Pointers p = compass::pointers(30, 50, +1);
  auto plainSky = [&] {
    const QImage sky = shownImage(app->controls().view_compass);
    return compass::draw(sky.width(), sky.height(), QColor(Qt::green), p.skyNorth, p.skyEast);
  };
  auto plainTele = [&] {
    const QImage tele = shownImage(app->controls().view_tele);
    return compass::draw(tele.width(), tele.height(), QColor(Qt::red), p.teleNorth, p.teleEast);
  };
  // Nothing pending, no move, no total: the plain drawings, pixel for pixel.
  EXPECT_EQ(shownImage(app->controls().view_compass), plainSky());
  EXPECT_EQ(shownImage(app->controls().view_tele), plainTele());

  // The pointer on Right: an amber arrow toward the right of the picture, none toward the left.
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(app->controls().button_right, &enter);
  const QImage sky = shownImage(app->controls().view_compass);
  const compass::Geometry g = compass::geometry(sky.width(), sky.height(), 0, 0);
  const QColor amber(255, 140, 0);
  EXPECT_TRUE(isColour(colourAt(sky, g.cx + 0.5 * g.r, g.cy), amber));
  EXPECT_FALSE(isColour(colourAt(sky, g.cx - 0.5 * g.r, g.cy), amber));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(app->controls().button_right, &leave);
  EXPECT_EQ(shownImage(app->controls().view_compass), plainSky());

  // At night the arrow is red like everything else on the screen.
  app->setNightVision(true);
  QCoreApplication::sendEvent(app->controls().button_right, &enter);
  const QColor night = colourAt(shownImage(app->controls().view_compass), g.cx + 0.5 * g.r, g.cy);
  EXPECT_GT(night.red(), 200);
  EXPECT_LT(night.green(), 100);
  EXPECT_LT(night.blue(), 100);
  QCoreApplication::sendEvent(app->controls().button_right, &leave);
  app->setNightVision(false);

  // After a move of two steps to the right: the last step stays (faintly), the total is marked.
  app->setStep(2);
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  ASSERT_TRUE(
      AppFixture::waitFor([&] { return shownImage(app->controls().view_compass) != plainSky(); }));
  const QImage after = shownImage(app->controls().view_compass);
  const QColor faint = colourAt(after, g.cx + 0.4 * g.r, g.cy);
  EXPECT_GT(faint.alpha(), 40);
  EXPECT_LT(faint.alpha(), 200);
  EXPECT_NE(shownImage(app->controls().view_tele), plainTele());

  // Switched off (and remembered): the plain drawings again.
  app->controls().action_compassMotion->trigger();
  EXPECT_FALSE(app->compassMotion());
  EXPECT_EQ(shownImage(app->controls().view_compass), plainSky());
  EXPECT_EQ(shownImage(app->controls().view_tele), plainTele());
  endHolds();
  launch();
  EXPECT_FALSE(app->compassMotion());
  EXPECT_FALSE(app->controls().action_compassMotion->isChecked());
}

// Undo and Return move too: the arrow of the pending move and the faint arrow of the last step
// point the way they go. Before, Return showed no pending arrow and the last step's arrow kept
// the way of the step before them.
TEST_F(JogSteps, AfterUndoAndReturnTheLastStepPointsTheWayTheyWent) {
  configure();
  const QImage first = shownImage(app->controls().view_compass);
  const compass::Geometry g = compass::geometry(first.width(), first.height(), 0, 0);
  // The faint arrow along (dx, dy) of the picture (y down), and none the opposite way.
  auto pointsTo = [&](double dx, double dy) {
    return AppFixture::waitFor([&] {
      const QImage sky = shownImage(app->controls().view_compass);
      const int there = colourAt(sky, g.cx + 0.4 * g.r * dx, g.cy + 0.4 * g.r * dy).alpha();
      const int opposite = colourAt(sky, g.cx - 0.4 * g.r * dx, g.cy - 0.4 * g.r * dy).alpha();
      return there > 40 && there < 200 && !(opposite > 40 && opposite < 200);
    });
  };
  app->setStep(2);
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  EXPECT_TRUE(pointsTo(1, 0)) << "right";
  // The pointer on Return: the amber arrow of the move it would make, back to the left.
  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(app->controls().button_return, &enter);
  const QImage pending = shownImage(app->controls().view_compass);
  const QColor amber(255, 140, 0);
  EXPECT_TRUE(isColour(colourAt(pending, g.cx - 0.5 * g.r, g.cy), amber));
  EXPECT_FALSE(isColour(colourAt(pending, g.cx + 0.5 * g.r, g.cy), amber));
  QCoreApplication::sendEvent(app->controls().button_return, &leave);
  app->action_return(app->controls().button_return);
  ASSERT_TRUE(server.waitForLines(6, 3s));
  ASSERT_TRUE(AppFixture::waitFor([&] {
    app->refreshLedger();
    return app->ledgerShown().totalAz == 0 && app->ledgerShown().totalEl == 0;
  }));
  EXPECT_TRUE(pointsTo(-1, 0)) << "left, back to the origin";
  app->action_move(app->controls().button_left);
  waitForMove(6, 4, 1);
  EXPECT_TRUE(pointsTo(-1, 0)) << "left";
  app->action_undo(app->controls().button_undo);
  ASSERT_TRUE(server.waitForLines(12, 3s));
  EXPECT_TRUE(pointsTo(1, 0)) << "right, undoing Left";
  endHolds();
}

// Zero cannot be undone: its button asks first, and a new origin is said in the status line and
// the application log. Before, a click zeroed at once and the line kept the last move.
TEST_F(JogSteps, ZeroAsksFirstAndSaysNewOrigin) {
  configure();
  app->action_move(app->controls().button_right);
  waitForMove(0, 4, 1);
  endHolds();
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->moveText().startsWith("Last: Right"); }))
      << app->moveText().toStdString();
  app->controls().button_zero->click();
  auto* question = app->controls().gpWindow->findChild<QMessageBox*>("zeroQuestion");
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(question->isVisible());
  app->refreshLedger();
  EXPECT_EQ(app->ledgerShown().moves, 1) << "zeroed before the answer";
  question->button(QMessageBox::Cancel)->click();
  app->refreshLedger();
  EXPECT_EQ(app->ledgerShown().moves, 1) << "zeroed although cancelled";

  app->controls().button_zero->click();
  QAbstractButton* zero = nullptr;
  for (QAbstractButton* b : question->buttons())
    if (question->buttonRole(b) == QMessageBox::AcceptRole) zero = b;
  ASSERT_NE(zero, nullptr);
  zero->click();
  app->refreshLedger();
  EXPECT_EQ(app->ledgerShown().moves, 0);
  EXPECT_EQ(app->ledgerShown().totalAz, 0);
  EXPECT_EQ(app->moveText().toStdString(), "Last: Zero: new origin here; nothing moved");
  appLog->sync();
  EXPECT_NE(testenv::readFile(appLog->logfile()).find("new origin (Zero)"), std::string::npos);
}

// Quick presses reserve their moves in the ledger before they go out, so that the total limit
// holds whatever the timing. Before, eight quick clicks of Left with step 10 reached -80″.
TEST_F(JogSteps, QuickPressesNeverPassTheLargestTotal) {
  configure();
  server.on("aeg", FakeZenta::answer("OK", 100));
  app->setStep(10);
  for (int i = 0; i < 8; ++i)
    app->action_move(app->controls().button_left);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->linkIdle(); }, 10000));
  app->refreshLedger();
  const jog::LedgerState& s = app->ledgerShown();
  EXPECT_EQ(s.moves, 6);
  EXPECT_LE(std::hypot(s.totalAzValue(), s.totalElValue()), 60.0 + 1e-9);
  int offsets = 0;
  for (const std::string& line : server.lines())
    offsets += line.rfind("aeg ", 0) == 0;
  EXPECT_EQ(offsets, 6);
  int refusals = 0;
  for (const auto& n : notices->all())
    refusals += n.message.rfind("move refused: the total of 70.00", 0) == 0;
  EXPECT_EQ(refusals, 2);
  endHolds();
}

// An offset sent without an answer: the window says the telescope may have moved, keeps the
// move as uncertain, and Undo and Return stay off until an update.
TEST_F(JogSteps, AnUnansweredOffsetIsUncertainUntilAnUpdate) {
  configure();
  server.on("aeg", {FakeZenta::closeAtOnce(), FakeZenta::answer("OK")});
  app->action_move(app->controls().button_right);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->linkIdle(); }, 5000));
  ASSERT_TRUE(AppFixture::waitFor([&] { return !notices->all().empty(); }, 2000));
  EXPECT_NE(notices->all().back().message.find("the telescope may have moved"), std::string::npos);
  app->refreshLedger();
  EXPECT_EQ(app->ledgerShown().uncertain.size(), 1u);
  EXPECT_TRUE(app->controls().label_total->text().contains(QStringLiteral("uncertain")));
  EXPECT_FALSE(app->controls().button_undo->isEnabled());
  EXPECT_FALSE(app->controls().button_return->isEnabled());
  // The server closed its side at once: the hold is ended from here, and the next exchange
  // makes a new connection.
  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->currentClient()->count() == 0; }, 3000));
  app->window()->close();

  app->action_update(app->controls().button_update);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->linkIdle(); }, 5000));
  app->refreshLedger();
  EXPECT_TRUE(app->ledgerShown().uncertain.empty());
  EXPECT_TRUE(app->controls().button_undo->isEnabled());
  EXPECT_TRUE(app->controls().button_return->isEnabled());
  // What the update found is the update's, not the move's before it.
  EXPECT_EQ(app->moveText().toStdString(), "Last: Update: the uncertain move is taken as made");
}

// A damaged ledger at start-up: the window starts, tells the observer once, shows no total and
// moves nothing until Zero.
TEST_F(JogSteps, ADamagedLedgerIsToldOnceAndRefusesMovesUntilZero) {
  configure();
  testenv::writeFile(app->ledgerFile()->path(), "moves 3\ntotal_az -2,31\n");
  notices->clear();
  app->action_update(app->controls().button_update);
  app->action_update(app->controls().button_update);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->linkIdle(); }, 5000));
  int told = 0;
  for (const auto& n : notices->all())
    told += n.message.find("does not read whole") != std::string::npos;
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(app->controls().label_total->text().startsWith(QStringLiteral("Total unknown")));
  EXPECT_FALSE(app->controls().button_undo->isEnabled());
  EXPECT_FALSE(app->controls().button_return->isEnabled());

  server.clearLines();
  app->action_move(app->controls().button_right);
  ASSERT_TRUE(AppFixture::waitFor([&] { return app->linkIdle(); }, 5000));
  for (const std::string& line : server.lines())
    EXPECT_TRUE(line == "telel" || line == "telpa") << line;
  EXPECT_EQ(testenv::readFile(app->ledgerFile()->path()), "moves 3\ntotal_az -2,31\n");

  app->action_zero(app->controls().button_zero);
  EXPECT_FALSE(app->controls().label_total->text().startsWith(QStringLiteral("Total unknown")));
  // Counted before the press: its link may send a line before the count would be read after it.
  const size_t before = server.lines().size();
  app->action_move(app->controls().button_right);
  waitForMove(before, 4, 1);
  endHolds();
}
