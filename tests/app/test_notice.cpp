// Notice windows on the offscreen platform: geometry in Qt's coordinates, fonts, icons,
// cascade, closing and the timer, and opening from another thread.
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "AppFixture.h"
#include "ChildProcess.h"
#include "Notice.h"
#include "NoticeLayout.h"

// Counts the calls a closing notice makes to its target.
class CloseCounter : public QObject {
  Q_OBJECT
public:
  int calls = 0;
  bool argumentWasNull = false;
  Q_INVOKABLE void noticeClosed(QObject* sender) {
    ++calls;
    argumentWasNull = sender == nullptr;
  }
};

namespace {

class NoticeTest : public ::testing::Test {
protected:
  void SetUp() override { AppFixture::closeAllNotices(); }
  void TearDown() override { AppFixture::closeAllNotices(); }

  static std::vector<QLabel*> lineLabels(QWidget* w) {
    std::vector<QLabel*> out;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->objectName() != "icon") out.push_back(l);
    std::sort(out.begin(), out.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    return out;
  }

  static bool listed(const std::shared_ptr<Notice>& n) {
    const auto list = Notice::notices();
    return std::find(list.begin(), list.end(), n) != list.end();
  }

  // The content's top-left corner on screen where the rules put it, for a cascade point: the
  // rules count from the main screen's bottom-left corner, wherever that screen lies.
  static QPoint expectedTopLeft(float cx, float cy) {
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    return {g.x() + qRound(cx), g.y() + qRound(g.height() - cy)};
  }
};

TEST_F(NoticeTest, StartUpWarningHasABoldFirstLineAndASmallerSecond) {
  auto n = Notice::openNotice("Warning: AppNap enabled\rPlease restart the GUI", "Skyjogger", 0, 1);
  ASSERT_TRUE(n);
  QWidget* w = n->window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Skyjogger");
  const auto labels = lineLabels(w);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->text(), "Warning: AppNap enabled");
  EXPECT_TRUE(labels[0]->font().bold());
  EXPECT_EQ(labels[0]->font().pixelSize(), 14);
  EXPECT_EQ(labels[1]->text(), "Please restart the GUI");
  EXPECT_FALSE(labels[1]->font().bold());
  EXPECT_EQ(labels[1]->font().pixelSize(), 12);
  // A floating window with a title bar and only a close button.
  const Qt::WindowFlags f = w->windowFlags();
  EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(n->auto_close(), Notice::kNever);
}

TEST_F(NoticeTest, ThreeLinesLieWhereTheRulesPutThemInQtCoordinates) {
  auto n = Notice::openNotice("Headline\nsecond line\nthird line", "t", 0, 0);
  ASSERT_TRUE(n);
  QWidget* w = n->window();
  const auto labels = lineLabels(w);
  ASSERT_EQ(labels.size(), 3u);
  // The height grows by each later line's measured height plus 4.
  const double h1 = labels[1]->height() - 3;
  const double h2 = labels[2]->height() - 3;
  ASSERT_GT(h1, 5);
  EXPECT_EQ(w->width(), 380);
  EXPECT_EQ(w->height(), qRound(100 + (h1 + 4) + (h2 + 4)));
  const double H = w->height();
  // Bottom edges from the content's bottom: (H - 40) - i (h_i + 4); Qt counts from the top.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double hi = labels[i]->height() - 3;
    const double bottomUp = (H - 40) - i * (hi + 4);
    EXPECT_NEAR(labels[i]->geometry().bottom() + 1, H - bottomUp, 1.0);
    EXPECT_EQ(labels[i]->x(), 95);
    EXPECT_EQ(labels[i]->width(), 380 - 120);
  }
  auto* ok = w->findChild<QPushButton*>();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->geometry(), QRect(380 / 4 + 105, qRound(H - 15 - 25), 60, 25));
  auto* icon = w->findChild<QLabel*>("icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->geometry(), QRect(17, 20, 70, 70));
}

TEST_F(NoticeTest, AWideLineWidensTheWindow) {
  const QString wide(60, QLatin1Char('W'));
  auto n = Notice::openNotice(("short\n" + wide.toStdString()).c_str(), "t", 0, 0);
  ASSERT_TRUE(n);
  const auto labels = lineLabels(n->window());
  ASSERT_EQ(labels.size(), 2u);
  QFont f = labels[1]->font();
  const double w = QFontMetricsF(f).size(Qt::TextSingleLine, wide).width();
  ASSERT_GT(w + 10, 260);
  EXPECT_EQ(n->window()->width(), qRound(w + 130));
}

TEST_F(NoticeTest, OnlyLineBreaksGiveAnEmptyStandardNotice) {
  auto n = Notice::openNotice("\r\n\r\n", "title only", 0, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->window()->size(), QSize(380, 100));
  EXPECT_TRUE(lineLabels(n->window()).empty());
  EXPECT_TRUE(n->window()->findChild<QPushButton*>());
}

TEST_F(NoticeTest, MissingMessageOpensNothing) {
  EXPECT_FALSE(Notice::openNotice(nullptr, "t", 0, 1));
  EXPECT_TRUE(Notice::notices().empty());
}

TEST_F(NoticeTest, IconFollowsTheLevel) {
  const std::pair<int, const char*> cases[] = {
      {2, "AlertStopIcon"}, {1, "AlertCautionIcon"}, {0, "skyjogger"}, {3, "skyjogger"}};
  for (const auto& [level, name] : cases) {
    SCOPED_TRACE(level);
    auto n = Notice::openNotice("m", "t", 0, level);
    ASSERT_TRUE(n);
    auto* icon = n->window()->findChild<QLabel*>("icon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->property("iconName").toString(), name);
    // The resources are in the build tree, so the picture is really there.
    EXPECT_FALSE(icon->pixmap().isNull());
  }
}

TEST_F(NoticeTest, CascadeMovesOnUntilATickFindsEveryNoticeGone) {
  auto first = Notice::openNotice("one", "t", 0, 0);
  auto second = Notice::openNotice("two", "t", 0, 0);
  ASSERT_TRUE(first && second);
  const QRect g1 = first->window()->geometry();
  const QRect g2 = second->window()->geometry();
  EXPECT_EQ(g2.topLeft() - g1.topLeft(), QPoint(20, 20)); // right and lower on screen

  // The first one at the reset point of the visible frame: its content's top edge at
  // cy = 2 (Hv + 100) / 3 above the screen's bottom.
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(g1.topLeft(),
            expectedTopLeft((avail.width() - 380) / 2.0f, 2 * (avail.height() + 100) / 3.0f));

  // Closed but not yet ticked: still counts, the next one cascades on.
  first->close();
  second->close();
  auto third = Notice::openNotice("three", "t", 0, 0);
  EXPECT_EQ(third->window()->geometry().topLeft() - g2.topLeft(), QPoint(20, 20));
  third->close();

  // One tick removes them all; the next notice opens at the reset point again.
  Notice::fireTimer();
  EXPECT_TRUE(Notice::notices().empty());
  auto fourth = Notice::openNotice("four", "t", 0, 0);
  EXPECT_EQ(fourth->window()->geometry().topLeft(), g1.topLeft());
}

// The main screen of a desktop with several monitors need not start at (0, 0). On the default
// offscreen screen, which does, this runs the notice tests again in a child process whose only
// screen lies at (1000, 300); there, it checks that a notice opens on that screen.
TEST_F(NoticeTest, NoticesOpenOnAMainScreenAwayFromTheOrigin) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (screen.topLeft() == QPoint(0, 0)) {
    const std::string config = testenv::freshDir("screens") + "/screens.json";
    testenv::writeFile(config, R"({"screens": [{"name": "away", "x": 1000, "y": 300,
                                   "width": 800, "height": 600, "logicalDpi": 96,
                                   "logicalBaseDpi": 96, "dpr": 1}]})");
    const testenv::Outcome r =
        testenv::runProgram(testenv::selfPath(),
                            {"--gtest_filter=NoticeTest.*:-NoticeTest.TheRealTimer*", "-platform",
                             "offscreen:configfile=" + config},
                            {}, std::chrono::seconds(120));
    EXPECT_TRUE(r.exited && r.code == 0) << r.out << r.err;
    // The child really ran here, on the moved screen.
    EXPECT_NE(r.out.find("[       OK ] NoticeTest.NoticesOpenOnAMainScreenAwayFromTheOrigin"),
              std::string::npos);
    return;
  }

  ASSERT_EQ(screen, QRect(1000, 300, 800, 600));
  auto n = Notice::openNotice("on the main screen", "t", 0, 0);
  ASSERT_TRUE(n);
  const QRect g = n->window()->geometry();
  EXPECT_TRUE(screen.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
  // The reset point, counted from the screen's own bottom-left corner.
  EXPECT_EQ(g.topLeft(), QPoint(1000 + (800 - 380) / 2, 300 + qRound(600 - 2 * (600 + 100) / 3.0)));
}

enum class CloseBy { OkButton, CloseButton, Timer };

class NoticeClosing : public NoticeTest, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(NoticeClosing, CallsTheTargetOnceAfterTheClose) {
  CloseCounter counter;
  auto n = Notice::openNotice("closing", "t", 0, 1, &counter, "noticeClosed");
  ASSERT_TRUE(n);
  switch (GetParam()) {
  case CloseBy::OkButton:
    n->window()->findChild<QPushButton*>()->click();
    break;
  case CloseBy::CloseButton:
    // What the window system's close button does: a close request to the window.
    n->window()->close();
    break;
  case CloseBy::Timer:
    n->setAuto_close(static_cast<int64_t>(std::time(nullptr)) - 1);
    Notice::fireTimer();
    break;
  }
  EXPECT_TRUE(n->closed());
  EXPECT_FALSE(n->window()->isVisible());
  // Scheduled for the next pass of the loop, not called inside the close.
  EXPECT_EQ(counter.calls, 0);
  ASSERT_TRUE(AppFixture::waitFor([&] { return counter.calls > 0; }));
  EXPECT_TRUE(counter.argumentWasNull);
  // Further ways of closing and later ticks do not call it again.
  n->close();
  n->window()->close();
  Notice::fireTimer();
  Notice::fireTimer();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.calls, 1);
  EXPECT_FALSE(listed(n));
}

INSTANTIATE_TEST_SUITE_P(Ways, NoticeClosing,
                         ::testing::Values(CloseBy::OkButton, CloseBy::CloseButton, CloseBy::Timer),
                         [](const auto& info) {
                           switch (info.param) {
                           case CloseBy::OkButton:
                             return std::string("OkButton");
                           case CloseBy::CloseButton:
                             return std::string("CloseButton");
                           default:
                             return std::string("Timer");
                           }
                         });

TEST_F(NoticeTest, AutoCloseTimes) {
  const int64_t before = std::time(nullptr);
  auto ten = Notice::openNotice("ten", "t", 10, 0);
  auto never = Notice::openNotice("never", "t", 0, 0);
  auto negative = Notice::openNotice("negative", "t", -5, 0);
  const int64_t after = std::time(nullptr);
  EXPECT_GE(ten->auto_close(), before + 10);
  EXPECT_LE(ten->auto_close(), after + 10);
  EXPECT_EQ(never->auto_close(), Notice::kNever);

  Notice::fireTimer();
  EXPECT_TRUE(negative->closed()); // already due at the first tick
  EXPECT_FALSE(ten->closed());     // ten seconds are not up
  EXPECT_FALSE(never->closed());
  EXPECT_TRUE(ten->window()->isVisible());
}

TEST_F(NoticeTest, TheRealTimerClosesADueNoticeAndThenRemovesIt) {
  CloseCounter counter;
  // Due at once: the first tick of the class's own timer closes it. Nothing here ticks by hand,
  // so a timer that was never started leaves it open.
  auto n = Notice::openNotice("due", "t", -1, 1, &counter, "noticeClosed");
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->window()->isVisible());
  const int tickMs = Notice::kTimerSeconds * 1000;
  EXPECT_TRUE(AppFixture::waitFor([&] { return n->closed(); }, tickMs + 2000));
  EXPECT_FALSE(n->window() && n->window()->isVisible());
  EXPECT_TRUE(AppFixture::waitFor([&] { return counter.calls == 1; }, 1000));
  // The tick after the close drops it from the list.
  EXPECT_TRUE(AppFixture::waitFor([&] { return !listed(n); }, tickMs + 2000));
}

TEST_F(NoticeTest, OneTickRemovesTheClosedAndClosesTheDue) {
  auto closedOne = Notice::openNotice("a", "t", 0, 0);
  auto dueOne = Notice::openNotice("b", "t", 30, 0);
  auto openOne = Notice::openNotice("c", "t", 0, 0);
  closedOne->close();
  dueOne->setAuto_close(std::time(nullptr));

  Notice::fireTimer();
  EXPECT_FALSE(listed(closedOne));
  EXPECT_TRUE(listed(dueOne)); // closed by this tick, removed by the next
  EXPECT_TRUE(dueOne->closed());
  EXPECT_TRUE(listed(openOne));
  EXPECT_FALSE(openOne->closed());

  Notice::fireTimer();
  EXPECT_FALSE(listed(dueOne));
  EXPECT_TRUE(listed(openOne));
}

TEST_F(NoticeTest, CloseAfterRemovalDoesNothing) {
  CloseCounter counter;
  auto n = Notice::openNotice("gone", "t", 0, 0, &counter, "noticeClosed");
  n->close();
  Notice::fireTimer();
  ASSERT_FALSE(listed(n));
  ASSERT_TRUE(AppFixture::waitFor([&] { return counter.calls == 1; }));
  n->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.calls, 1);
}

TEST_F(NoticeTest, ADestroyedTargetIsNotCalled) {
  auto counter = std::make_unique<CloseCounter>();
  auto n = Notice::openNotice("orphan", "t", 0, 0, counter.get(), "noticeClosed");
  counter.reset();
  n->close(); // must not reach the destroyed target
  QCoreApplication::processEvents();
  EXPECT_TRUE(n->closed());
}

TEST_F(NoticeTest, OpeningFromAnotherThreadReturnsOnceTheWindowExists) {
  std::shared_ptr<Notice> made;
  bool windowThere = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    made = Notice::openNotice("from a worker", "t", 0, 2);
    windowThere = made && made->window() != nullptr;
    done = true;
  });
  ASSERT_TRUE(AppFixture::waitFor([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(made);
  EXPECT_TRUE(windowThere);
  EXPECT_TRUE(made->window()->isVisible());
  EXPECT_TRUE(listed(made));
  EXPECT_EQ(made->window()->findChild<QLabel*>("icon")->property("iconName").toString(),
            "AlertStopIcon");
}

TEST_F(NoticeTest, SeveralThreadsEachGetTheirOwnNotice) {
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<Notice>> made(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.emplace_back([&, i] {
      made[i] = Notice::openNotice(("worker " + std::to_string(i)).c_str(), "t", 0, 0);
      ++done;
    });
  ASSERT_TRUE(AppFixture::waitFor([&] { return done.load() == kThreads; }));
  for (auto& w : workers)
    w.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(made[i]);
    const auto labels = lineLabels(made[i]->window());
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text().toStdString(), "worker " + std::to_string(i));
  }
}

TEST_F(NoticeTest, TextIsShownAsPlainText) {
  auto n = Notice::openNotice("<b>not bold</b>", "t", 0, 0);
  const auto labels = lineLabels(n->window());
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(labels[0]->text(), "<b>not bold</b>");
}

// A notice keeps off a window marked as one the observer works in. Before, notices landed over
// the configuration window's OK.
TEST_F(NoticeTest, ANoticeKeepsOffTheWorkingWindows) {
  QWidget working;
  working.setProperty(Notice::kAvoidProperty, true);
  working.setWindowTitle("working");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Where the first notice of a cascade would open.
  working.setGeometry(QRect(expectedTopLeft(450, 600), QSize(420, 300)).intersected(screen));
  working.show();
  ASSERT_TRUE(AppFixture::waitFor([&] { return working.isVisible(); }));

  auto n = Notice::openNotice("failed to open connection to ZENTA (err=1009)", "t", 0, 1);
  ASSERT_TRUE(n);
  QTest::qWait(50);
  EXPECT_FALSE(n->window()->frameGeometry().intersects(working.frameGeometry()))
      << "notice at " << n->window()->x() << "," << n->window()->y();
}

} // namespace

#include "test_notice.moc"
