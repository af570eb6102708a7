// The message side of Logger: routing by level, the ring of recent messages and its table,
// the field, and notices that write back into the same Logger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoggerTesting.h"
#include "TestEnv.h"
#include "systemlog.h"

using namespace logtest;

namespace {

// A Logger writing into a folder of its own, with a field and a table attached.
class Attached : public ScreenTest {
protected:
  void SetUp() override {
    ScreenTest::SetUp();
    log = std::make_unique<Logger>(Logger::Options{.base = "msg"});
    path = testenv::freshDir("msg") + "/msg.log";
    log->setLogfile(path);
    field = std::make_unique<fakes::FakeField>(main.get());
    table = std::make_unique<fakes::FakeTable>(main.get());
    log->setField(field.get());
    log->setTable(table.get());
  }
  void TearDown() override {
    log->setField(nullptr);
    log->setTable(nullptr);
    table.reset(); // lets pending reloads finish while the Logger still exists
    field.reset();
    log.reset();
    ScreenTest::TearDown();
  }
  // Texts of the log file after its two header lines.
  std::vector<std::string> loggedTexts() {
    std::vector<std::string> texts = fileTexts(path);
    EXPECT_GE(texts.size(), 2u);
    return texts.size() >= 2 ? std::vector<std::string>(texts.begin() + 2, texts.end())
                             : std::vector<std::string>{};
  }
  std::vector<std::string> rowTexts() {
    std::vector<std::string> rows;
    int64_t n = log->numberOfRowsInTableView(table.get());
    for (int64_t r = 0; r < n; ++r)
      rows.push_back(log->tableView(table.get(), "1", r).value_or("<none>"));
    return rows;
  }
  std::vector<std::string> noticeTexts() {
    std::vector<std::string> texts;
    for (const fakes::NoticeRecord& n : notices->notices())
      texts.push_back(n.message);
    return texts;
  }

  std::unique_ptr<Logger> log;
  std::string path;
  std::unique_ptr<fakes::FakeField> field;
  std::unique_ptr<fakes::FakeTable> table;
};

// ---- Routing ----------------------------------------------------------------------------------

struct Route {
  const char* name;
  int32_t level;
  bool file;
  bool suppress;
  int32_t time;
  bool logged;
  bool listed;
  bool notice;
  friend void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }
};

class Routing : public Attached, public ::testing::WithParamInterface<Route> {};

TEST_P(Routing, ByLevelFileFlagSuppressAndTime) {
  const Route& r = GetParam();
  log->message("routed",
               {.level = r.level, .time = r.time, .file = r.file, .suppress = r.suppress});
  main->drain();

  EXPECT_EQ(loggedTexts(),
            r.logged ? std::vector<std::string>{"routed"} : std::vector<std::string>{});
  EXPECT_EQ(rowTexts(), r.listed ? std::vector<std::string>{"routed"} : std::vector<std::string>{});
  EXPECT_EQ(field->texts(),
            r.listed ? std::vector<std::string>{"routed"} : std::vector<std::string>{});
  std::vector<fakes::NoticeRecord> shown = notices->notices();
  ASSERT_EQ(shown.size(), r.notice ? 1u : 0u);
  if (r.notice) {
    EXPECT_EQ(shown[0].message, "routed");
    EXPECT_EQ(shown[0].title, YbundleExecutable());
    EXPECT_EQ(shown[0].time, r.time);
    EXPECT_EQ(shown[0].level, r.level);
    EXPECT_TRUE(shown[0].onMain);
  }
}

const Route kRoutes[] = {
    {"below_0_with_file_logs_only", -1, true, false, 0, true, false, false},
    {"below_0_without_file_does_nothing", -1, false, true, 30, false, false, false},
    {"level_0_never_a_notice", 0, true, true, 30, true, true, false},
    {"level_0_without_file", 0, false, false, 0, false, true, false},
    {"level_1_with_file_and_time", 1, true, false, 15, true, true, true},
    {"level_1_suppressed_first_time_shows", 1, false, true, 0, false, true, true},
    {"level_2_stop", 2, false, false, 30, false, true, true},
    {"level_7_any_above", 7, true, true, 0, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Routing, ::testing::ValuesIn(kRoutes), testenv::caseName);

// The shorter forms of message:level:time:file:suppress: are routings that leave fields out:
// what is left out takes the form's fixed value (level 0, time 0, no file), and never suppresses.
TEST_F(Attached, WhatARoutingLeavesOutTakesTheShorterFormsFixedValues) {
  struct Form {
    const char* name;
    Logger::Routing routing;
    bool logged;
    bool notice;
    int32_t level;
    int32_t time;
  } forms[] = {
      {"message:level:time:file:", {.level = 1, .time = 30, .file = true}, true, true, 1, 30},
      {"message:level:time:", {.level = 2, .time = 15}, false, true, 2, 15},
      {"message:level:file:", {.level = 1, .file = true}, true, true, 1, 0},
      {"message:file:", {.file = true}, true, false, 0, 0},
      {"message:level:", {.level = 2}, false, true, 2, 0},
      {"message:", {}, false, false, 0, 0},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    size_t linesBefore = loggedTexts().size();
    size_t noticesBefore = notices->notices().size();
    std::string text = std::string("form ") + f.name;
    log->message(text.c_str(), f.routing); // twice: a suppressing form would hold back the second
    log->message(text.c_str(), f.routing);
    main->drain();
    EXPECT_EQ(loggedTexts().size() - linesBefore, f.logged ? 2u : 0u);
    EXPECT_EQ(rowTexts().at(0), text);
    std::vector<fakes::NoticeRecord> shown = notices->notices();
    ASSERT_EQ(shown.size() - noticesBefore, f.notice ? 2u : 0u);
    if (f.notice) {
      EXPECT_EQ(shown.back().level, f.level);
      EXPECT_EQ(shown.back().time, f.time);
    }
  }
}

// ---- Suppression of repeated notices ----------------------------------------------------------

struct Call {
  const char* text;
  int32_t level;
  int32_t time;
  bool suppress;
};

struct SuppressCase {
  const char* name;
  std::vector<Call> calls;
  std::vector<std::string> shown;
  friend void PrintTo(const SuppressCase& c, std::ostream* os) { *os << c.name; }
};

class Suppression : public Attached, public ::testing::WithParamInterface<SuppressCase> {};

TEST_P(Suppression, HoldsBackOnlyARepeatedNeverClosingNotice) {
  const SuppressCase& c = GetParam();
  for (const Call& call : c.calls)
    log->message(call.text,
                 {.level = call.level, .time = call.time, .file = true, .suppress = call.suppress});
  main->drain();
  EXPECT_EQ(noticeTexts(), c.shown);
  // A held-back notice still leaves its line and its row.
  EXPECT_EQ(loggedTexts().size(), c.calls.size());
  EXPECT_EQ(rowTexts().size(), c.calls.size());
}

const SuppressCase kSuppressCases[] = {
    {"same_text_time_0_shows_once", {{"A", 1, 0, true}, {"A", 1, 0, true}}, {"A"}},
    {"other_text_between_shows_again",
     {{"A", 1, 0, true}, {"B", 1, 0, true}, {"A", 1, 0, true}},
     {"A", "B", "A"}},
    {"time_above_0_always_shows", {{"A", 1, 30, true}, {"A", 1, 30, true}}, {"A", "A"}},
    {"time_above_0_still_sets_the_last_text", {{"A", 1, 30, true}, {"A", 1, 0, true}}, {"A"}},
    {"negative_time_counts_as_never_closing", {{"A", 1, 0, true}, {"A", 2, -5, true}}, {"A"}},
    {"without_suppress_always_shows", {{"A", 1, 0, false}, {"A", 1, 0, false}}, {"A", "A"}},
    {"without_suppress_the_last_text_is_left_alone",
     {{"A", 1, 0, true}, {"B", 1, 0, false}, {"A", 1, 0, true}},
     {"A", "B"}},
    {"level_0_does_not_set_the_last_text", {{"A", 0, 0, true}, {"A", 1, 0, true}}, {"A"}},
    {"held_back_repeat_keeps_the_last_text",
     {{"A", 1, 0, true}, {"A", 1, 0, true}, {"A", 1, 0, true}},
     {"A"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, Suppression, ::testing::ValuesIn(kSuppressCases),
                         testenv::caseName);

// ---- The ring and the table -------------------------------------------------------------------

TEST_F(Attached, RingKeepsTheLast128NewestFirst) {
  for (int i = 1; i <= 5; ++i)
    log->message(("m" + std::to_string(i)).c_str(), {});
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"m5", "m4", "m3", "m2", "m1"}));

  for (int i = 6; i <= 130; ++i)
    log->message(("m" + std::to_string(i)).c_str(), {});
  std::vector<std::string> rows = rowTexts();
  ASSERT_EQ(rows.size(), 128u);
  EXPECT_EQ(rows.front(), "m130");
  EXPECT_EQ(rows.back(), "m3");
  for (size_t r = 0; r < rows.size(); ++r)
    ASSERT_EQ(rows[r], "m" + std::to_string(130 - r)) << "row " << r;
  for (int64_t outside : {int64_t{128}, int64_t{-1}, int64_t{1000}}) {
    EXPECT_EQ(log->tableView(table.get(), "0", outside), std::nullopt) << outside;
    EXPECT_EQ(log->tableView(table.get(), "1", outside), std::nullopt) << outside;
  }

  // The table asked for its rows again after every message and shows the same.
  main->drain();
  EXPECT_EQ(table->reloadsDone(), 130);
  fakes::TableView view = table->shown();
  ASSERT_EQ(view.rows, 128);
  EXPECT_EQ(view.cells.front().second, "m130");
  EXPECT_EQ(view.cells.back().second, "m3");
}

TEST_F(Attached, ColumnIdentifierPicksTimeTextOrNothing) {
  log->setClock(fixedClock(localTime(2025, 3, 10, 8, 59, 30)));
  log->message("local", {});
  log->setShowUT(true);
  log->message("universal", {});
  struct Case {
    const char* identifier;
    std::optional<std::string> row0; // "universal", stamped 03:59:30 UT
    std::optional<std::string> row1; // "local", stamped 08:59:30
  } cases[] = {
      {"0", "03:59:30", "08:59:30"},      {"1", "universal", "local"},
      {"2", std::nullopt, std::nullopt},  {"time", "03:59:30", "08:59:30"},
      {"", "03:59:30", "08:59:30"},       {"1st", "universal", "local"},
      {"-1", std::nullopt, std::nullopt}, {" 1", "universal", "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(log->tableView(table.get(), c.identifier, 0), c.row0);
    EXPECT_EQ(log->tableView(table.get(), c.identifier, 1), c.row1);
  }
}

TEST_F(Attached, TableAttachedLateShowsOnlyLaterMessages) {
  log->setTable(nullptr);
  log->message("before one", {});
  log->message("before two", {.file = true});
  EXPECT_EQ(log->numberOfRowsInTableView(table.get()), 0);
  log->setTable(table.get());
  EXPECT_EQ(table->dataSource(), log.get());
  log->message("after", {});
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"after"});
  // The field saw all three: it stayed attached.
  EXPECT_EQ(field->texts(), (std::vector<std::string>{"before one", "before two", "after"}));
}

TEST_F(Attached, LineBreaksStayOnlyInTheNotice) {
  std::thread other(
      [&] { log->message("first\r\nsecond\nthird", {.level = 1, .time = 0, .file = true}); });
  other.join();
  main->drain();
  EXPECT_EQ(loggedTexts(), std::vector<std::string>{"first  second third"});
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"first  second third"});
  EXPECT_EQ(field->texts(), std::vector<std::string>{"first  second third"});
  EXPECT_EQ(field->offMainCalls(), 0);
  EXPECT_EQ(noticeTexts(), std::vector<std::string>{"first\r\nsecond\nthird"});
}

TEST_F(Attached, HeaderOfANewFileIsAMessage) {
  std::string next = testenv::freshDir("msgnext") + "/next.log";
  log->setLogfile(next);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{next});
  EXPECT_EQ(field->texts(), std::vector<std::string>{next});
  EXPECT_TRUE(notices->notices().empty());
}

// ---- Notices that write back --------------------------------------------------------------------

// Waits for work that must not deadlock; a hang is reported and ends the process, since the
// stuck threads could not be joined.
void mustFinish(std::future<void>& done, const char* what) {
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not finish: deadlock";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  done.get();
}

TEST_F(Attached, NoticeThatWritesToTheSameLoggerDoesNotDeadlock) {
  // The notice, built on the main thread, logs into the same Logger: a file line, a message for
  // the list and the field (which must not wait for the main thread it is on), and once a
  // suppressed level-1 message that opens a notice of its own.
  std::atomic<bool> nestedDone{false};
  notices->onOpen = [&](const fakes::NoticeRecord& n) {
    if (n.message == "nested") return;
    log->message(("seen " + n.message).c_str(), {.level = 0, .file = true});
    log->append("from the notice");
    if (!nestedDone.exchange(true))
      log->message("nested", {.level = 1, .time = 0, .file = true, .suppress = true});
  };

  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::future<void> done = std::async(std::launch::async, [&] {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          log->message(("bg " + std::to_string(t) + " " + std::to_string(i)).c_str(),
                       {.level = 1, .time = 15, .file = true, .suppress = true});
      });
    // One from the main thread itself, while the table reads its rows there too.
    main->runAndWait([&] { log->message("on main", {.level = 2, .time = 0, .file = true}); });
    for (std::thread& w : writers)
      w.join();
    main->drain();
  });
  mustFinish(done, "writers with a writing notice");

  const size_t opened = kThreads * kEach + 1;
  EXPECT_EQ(notices->notices().size(), opened + 1); // and the nested one
  // Each notice: its own line, "seen …" and "from the notice"; the nested one just its line.
  EXPECT_EQ(loggedTexts().size(), 3 * opened + 1);
  EXPECT_EQ(log->numberOfRowsInTableView(table.get()), 128);
  EXPECT_EQ(field->offMainCalls(), 0);
}

// ---- Nothing installed ------------------------------------------------------------------------

TEST_F(LoggerTest, WithoutAScreenMessagesStillReachTheFile) {
  Logger log({.base = "noscreen"});
  std::string path = testenv::freshDir("noscreen") + "/noscreen.log";
  log.setLogfile(path);
  log.message("to the file only", {.level = 2, .time = 10, .file = true, .suppress = true});
  log.message(nullptr, {.level = 1, .time = 0, .file = true, .suppress = false});
  EXPECT_EQ(fileTexts(path), (std::vector<std::string>{path, buildLine(), "to the file only", ""}));
}

} // namespace

// ---- Failures reported from below the Logger --------------------------------------------------

// The support library cannot reach the screen; what it reports with YnotifyUser becomes one
// level-1 message of the application log: a line, a list entry and a notice.
TEST_F(ScreenTest, UserNoticesFromBelowBecomeLevelOneMessagesOfTheRoutedLog) {
  auto app = std::make_shared<Logger>(Logger::Options{.base = "routed"});
  const std::string path = testenv::freshDir("routed") + "/routed.log";
  app->setLogfile(path);
  Logger::routeUserNotices(app, 0);
  YnotifyUser("preference file replaced");
  main->drain();
  std::vector<fakes::NoticeRecord> shown = notices->notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "preference file replaced");
  EXPECT_EQ(shown[0].level, 1);
  EXPECT_EQ(shown[0].time, 0);
  const std::vector<std::string> texts = fileTexts(path);
  EXPECT_EQ(texts.back(), "preference file replaced");
  // A Logger that has ended is skipped, and removing the route leaves the system log alone.
  app.reset();
  YnotifyUser("nobody listens");
  Logger::routeUserNotices(nullptr);
  YnotifyUser("still nobody");
  main->drain();
  EXPECT_EQ(notices->notices().size(), 1u);
}

// A worker's line that cannot be written is told through the routed application log, whose
// notice is built on the main thread. When the main thread is joining that very worker (a window
// closing while its link thread writes the transcript), the report must not wait for it: it is
// posted, and the observer still hears of it once the main thread is free. The scenario runs in
// a child process, so that a deadlock fails the test instead of hanging it.
TEST_F(ScreenTest, AWorkerThatTheMainThreadJoinsReportsWithoutWaitingForIt) {
  if (!testenv::runsInAChild("SKYJOGGER_TEST_JOIN_SCENARIO", std::chrono::seconds(10))) return;
  const std::string dir = testenv::freshDir("joined");
  auto app = std::make_shared<Logger>(Logger::Options{.base = "joinedapp"});
  app->setLogfile(dir + "/app.log");
  Logger::routeUserNotices(app, 0);
  // The transcript's file is fine at first, then the disk is full: the worker's line fails.
  Logger transcript({.base = "joinedtranscript"});
  const std::string path = dir + "/transcript.log";
  transcript.setLogfile(path);
  ASSERT_TRUE(testenv::makeFullFile(dir + "/full"));
  ASSERT_EQ(std::rename((dir + "/full").c_str(), path.c_str()), 0);

  std::atomic<bool> joined{false};
  main->post([&] {
    std::thread worker([&] { transcript.append("a line the disk does not take"); });
    worker.join();
    joined = true;
  });
  ASSERT_TRUE(testenv::eventually([&] { return joined.load(); }, std::chrono::seconds(5)));
  main->drain();
  Logger::routeUserNotices(nullptr);
  const std::string what = "cannot write to log file '" + path + "'";
  const std::vector<fakes::NoticeRecord> shown = notices->notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message.rfind(what, 0), 0u) << shown[0].message;
  EXPECT_EQ(shown[0].level, 1);
  EXPECT_EQ(fileTexts(dir + "/app.log").back(), shown[0].message);
}
