// The Qt side of the platform: the route to the main thread, controls read and enabled from any
// thread, the screen interfaces the core uses, and the desktop opener.
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "AppFixture.h"
#include "Controls.h"
#include "Logger.h"
#include "MainThread.h"
#include "QtScreen.h"
#include "Screen.h"

namespace {

// Runs fn on a worker thread while the main thread keeps its loop turning; bounded.
void onWorker(const std::function<void()>& fn) {
  // Written by the worker and polled by the main thread, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  // Work the worker hands to the main thread can run only while this wait turns the loop; joining
  // straight away would leave both threads waiting for each other.
  const bool finished = AppFixture::waitFor([&] { return done.load(); }, 10000);
  // The join precedes the assertion because a failed ASSERT returns from the function, and
  // destroying a thread that is still joinable ends the process.
  t.join();
  ASSERT_TRUE(finished);
}

TEST(MainThread, WorkFromAWorkerRunsOnTheMainThreadBeforeTheCallReturns) {
  QThread* ranOn = nullptr;
  bool ranBeforeReturn = false;
  bool workerSeesMain = true;
  onWorker([&] {
    workerSeesMain = gui::isMainThread();
    gui::runOnMainAndWait([&] { ranOn = QThread::currentThread(); });
    // Read on the worker directly after the call, so it is true only if the lambda had already run
    // by then.
    ranBeforeReturn = ranOn != nullptr;
  });
  EXPECT_FALSE(workerSeesMain);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(ranOn, qApp->thread());
  // On the main thread it simply runs.
  bool direct = false;
  gui::runOnMainAndWait([&] { direct = true; });
  EXPECT_TRUE(direct);
}

struct GetCase {
  const char* name;
  QString text;
  int size;
  std::string expected;
};

TEST(Controls, GetStringFollowsTheBufferRulesFromAnyThread) {
  // The size counts the terminating NUL: 200 letters in 128 bytes leave 127. An é takes two bytes
  // in UTF-8, so 70 of them need 140 and the result is empty, not a cut string.
  const GetCase cases[] = {
      {"fits", "tcs1", 128, "tcs1"},
      {"ascii cut at size - 1", QString(200, QLatin1Char('h')), 128, std::string(127, 'h')},
      {"non-ascii that does not fit gives nothing", QString(70, QChar(0x00e9)), 128, ""},
      {"non-ascii that fits", QString::fromUtf8("Montréal"), 128, "Montréal"},
      {"empty", "", 16, ""},
  };
  QLineEdit edit;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edit.setText(c.text);
    // Filled with X so that an empty result must come from a terminator the call wrote, not from a
    // buffer that was zero to begin with.
    std::vector<char> onMain(c.size, 'X');
    EXPECT_EQ(std::string(YcontrolGetString(&edit, onMain.data(), c.size)), c.expected);
    std::vector<char> fromWorker(c.size, 'X');
    onWorker([&] { YcontrolGetString(&edit, fromWorker.data(), c.size); });
    EXPECT_EQ(std::string(fromWorker.data()), c.expected);
  }
}

TEST(Controls, GetStringReadsPopupsAndButtons) {
  QComboBox popup;
  popup.addItems({"-1", "+1"});
  popup.setCurrentIndex(1);
  QPushButton button("OK");
  char buf[16];
  EXPECT_STREQ(YcontrolGetString(&popup, buf, sizeof buf), "+1");
  EXPECT_STREQ(YcontrolGetString(&button, buf, sizeof buf), "OK");
  // The buffer still holds "OK" from the call before, so an empty answer here cannot be leftover
  // text.
  EXPECT_STREQ(YcontrolGetString(nullptr, buf, sizeof buf), "");
}

TEST(Controls, SetEnabledFromAnyThreadHasTakenEffectOnReturn) {
  QLineEdit edit;
  // Starts as true, the opposite of what is expected, so the check fails if the worker never gets
  // to write it.
  bool enabledAfterWorker = true;
  onWorker([&] {
    YcontrolSetEnabled(&edit, false);
    // Reading a flag the main thread wrote before letting this thread go on.
    enabledAfterWorker = edit.isEnabled();
  });
  EXPECT_FALSE(enabledAfterWorker);
  EXPECT_FALSE(edit.isEnabled());
  YcontrolSetEnabled(&edit, true);
  EXPECT_TRUE(edit.isEnabled());
  YcontrolSetEnabled(nullptr, true); // nothing to do, no crash
}

TEST(QtScreen, PostedWorkRunsLaterOnTheMainThread) {
  auto main = screen::mainThread();
  ASSERT_TRUE(main);
  std::atomic<int> runs{0};
  QThread* ranOn = nullptr;
  main->post([&] {
    ranOn = QThread::currentThread();
    ++runs;
  });
  EXPECT_EQ(runs.load(), 0); // never inside the call
  // The loop turns inside onWorker, so the first post may already run here; that is why the wait
  // below is for the total of 2.
  onWorker([&] { main->post([&] { ++runs; }); });
  ASSERT_TRUE(AppFixture::waitFor([&] { return runs.load() == 2; }));
  EXPECT_EQ(ranOn, qApp->thread());
}

TEST(QtScreen, RepeatingTimerRepeatsUntilStopped) {
  auto main = screen::mainThread();
  int fired = 0;
  auto timer = main->startRepeatingTimer(0.01, [&](screen::RepeatingTimer*) { ++fired; });
  ASSERT_TRUE(timer);
  ASSERT_TRUE(AppFixture::waitFor([&] { return fired >= 3; }));
  timer->stop();
  const int atStop = fired;
  // The condition never holds, so this only keeps the loop turning until the limit, giving a timer
  // that was still active the chance to fire again.
  AppFixture::waitFor([] { return false; }, 60);
  EXPECT_EQ(fired, atStop);
}

TEST(QtScreen, FieldFromAWorkerIsSetWhenTheCallReturns) {
  QLineEdit edit;
  QtMessageField field(&edit);
  QString seen;
  onWorker([&] {
    field.setStringValue("failed to open connection to ZENTA (err=1101)");
    // Read with no wait in between: a text merely queued for the main thread could still be
    // missing here.
    seen = edit.text();
  });
  EXPECT_EQ(seen, "failed to open connection to ZENTA (err=1101)");
}

TEST(QtScreen, TableShowsTheLoggersMessagesNewestFirst) {
  QTableView view;
  QtMessageTable table(&view);
  auto logger = std::make_shared<Logger>(Logger::Options{.base = "tabletest"});
  logger->setTable(&table);
  logger->message("first", {});
  logger->message("second", {});
  ASSERT_TRUE(AppFixture::waitFor([&] { return view.model()->rowCount() == 2; }));
  EXPECT_EQ(view.model()->columnCount(), 2);
  EXPECT_EQ(view.model()->index(0, 1).data().toString(), "second");
  EXPECT_EQ(view.model()->index(1, 1).data().toString(), "first");
  EXPECT_EQ(view.model()->index(0, 0).data().toString().size(), 8); // HH:MM:SS
  // Logger and table are unhooked from each other before the locals they point to are destroyed.
  logger->setTable(nullptr);
  table.setDataSource(nullptr);
}

TEST(QtScreen, ALevelOneMessageOpensANoticeThatClosesByItsTime) {
  // Notices left by earlier tests would spoil the count of one below.
  AppFixture::closeAllNotices();
  auto logger = std::make_shared<Logger>(Logger::Options{.base = "noticetest"});
  const int64_t before = std::time(nullptr);
  logger->message("failed to open connection to ZENTA (err=1000)",
                  {.level = 1, .time = 30, .file = true});
  const auto list = Notice::notices();
  ASSERT_EQ(list.size(), 1u);
  // The clock may tick during the call, hence a range: with before = 1000 and a tick to 1001, both
  // 1030 and 1031 pass.
  EXPECT_GE(list[0]->auto_close(), before + 30);
  EXPECT_LE(list[0]->auto_close(), std::time(nullptr) + 30);
  EXPECT_EQ(list[0]->window()->windowTitle(), QString::fromUtf8(YbundleExecutable()));
  AppFixture::closeAllNotices();
}

TEST(Desktop, OpenerSeesFilesFoldersAndAddresses) {
  std::vector<QUrl> seen;
  auto previous = gui::setDesktopOpener([&](const QUrl& u) {
    seen.push_back(u);
    return u.isLocalFile(); // a desktop with a file browser and no web browser
  });
  EXPECT_TRUE(gui::openFile("/tmp/some file.log"));
  EXPECT_TRUE(gui::openFolder("/tmp/a folder"));
  EXPECT_FALSE(gui::openURL("https://example.org/Software/Skyjog")); // what the desktop said
  EXPECT_FALSE(gui::openURL(nullptr));
  EXPECT_FALSE(gui::openFile(""));
  // Restored ahead of the ASSERT, whose early return would otherwise leave an opener installed
  // that refers to the destroyed vector.
  gui::setDesktopOpener(previous);
  // Five calls but three entries: the null address and the empty path are refused without reaching
  // the opener.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].toLocalFile(), "/tmp/some file.log");
  EXPECT_EQ(seen[1].toLocalFile(), "/tmp/a folder/"); // marked as a folder
  EXPECT_EQ(seen[2].path(), "/Software/Skyjog");
}

} // namespace
