// The ledger: totals, undo, return and zero as pure changes, the text file across a restart,
// and writers in several processes, a held lock and an unwritable folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Errors.h"
#include "Ledger.h"
#include "TestEnv.h"

using namespace jog;
using namespace std::chrono_literals;

// addMove takes the step as x and y, the azimuth and elevation sent as whole hundredths, and the
// time. The integer totals are plain sums: -9 + 100 - 173 = -82 and 5 + 173 + 100 = 278.
TEST(LedgerState, MovesAddUpAndUndoTakesOffTheLatest) {
  LedgerState s;
  addMove(s, {0.1, 0}, -9, 5, 100);
  addMove(s, {0, -2}, 100, 173, 101);
  addMove(s, {2, 0}, -173, 100, 102);
  EXPECT_EQ(s.moves, 3);
  EXPECT_EQ(s.totalAz, -82);
  EXPECT_EQ(s.totalEl, 278);
  EXPECT_DOUBLE_EQ(s.total.x, 2.1);
  EXPECT_DOUBLE_EQ(s.total.y, -2);
  EXPECT_EQ(s.lastMove, 102);

  // A copy, not a reference: the first undo takes this entry out of the history, and the same move
  // is undone a second time below.
  const LedgerMove last = s.history.back();
  undoMove(s, last, 103);
  EXPECT_EQ(s.moves, 2);
  EXPECT_EQ(s.totalAz, 91);
  EXPECT_EQ(s.totalEl, 178);
  EXPECT_EQ(s.history.size(), 2u);
  EXPECT_EQ(s.lastMove, 103);

  // A move another writer has undone already: the second inverse went out all the same, so it
  // counts as a move of its own.
  undoMove(s, last, 104);
  // The id is no longer in the history, so nothing is removed. The inverse still enters the
  // totals, 91 + 173 = 264 and 178 - 100 = 78, and the count goes up from 2 to 3 instead of down.
  EXPECT_EQ(s.totalAz, 91 + 173);
  EXPECT_EQ(s.totalEl, 178 - 100);
  EXPECT_EQ(s.moves, 3);
}

TEST(LedgerState, ReturnLandsOnTheOriginAndZeroKeepsIdsUnique) {
  LedgerState s;
  for (int i = 0; i < 3; ++i)
    addMove(s, {0.1, 0}, -9, 5, 100 + i);
  EXPECT_EQ(s.totalAz, -27); // three times what the wire carried, not 3 x -0.0866
  // returnMove takes off the amounts it is handed rather than setting the totals to zero. Here
  // they are the whole total, so everything cancels and the history is emptied with it.
  returnMove(s, s.total, s.totalAz, s.totalEl, 110);
  EXPECT_EQ(s.totalAz, 0);
  EXPECT_EQ(s.totalEl, 0);
  EXPECT_EQ(s.moves, 0);
  EXPECT_TRUE(s.history.empty());

  // A return computed before another writer's move leaves that move in the total.
  addMove(s, {1, 0}, 100, 0, 111);
  // The snapshot stands for what a returning writer read before the other writer's move. Taking
  // its 100 and 0 off the current 100 and 100 leaves 0 and 100, the later move alone.
  const LedgerState before = s;
  addMove(s, {0, 1}, 0, 100, 112);
  returnMove(s, before.total, before.totalAz, before.totalEl, 113);
  EXPECT_EQ(s.totalAz, 0);
  EXPECT_EQ(s.totalEl, 100);
  EXPECT_EQ(s.history.size(), 2u);

  // Zeroing clears totals, count and history but must not restart the ids. Otherwise a new move
  // could carry the id of an old one that another writer still means to undo.
  const int64_t next = s.nextId;
  zero(s, 2, 120);
  EXPECT_EQ(s.configuration, 2);
  EXPECT_EQ(s.origin, 120);
  EXPECT_EQ(s.totalAz, 0);
  EXPECT_EQ(s.moves, 0);
  EXPECT_TRUE(s.history.empty());
  EXPECT_EQ(s.nextId, next);
}

TEST(LedgerState, HistoryIsBoundedButTotalsAreNot) {
  LedgerState s;
  // Ten moves more than the history holds. Ids start at 1, so the ten oldest entries drop out and
  // the front one is 11, while the count and the totals still include the dropped moves.
  for (size_t i = 0; i < LedgerState::kHistory + 10; ++i)
    addMove(s, {0, 1}, 0, 100, static_cast<double>(i));
  EXPECT_EQ(s.history.size(), LedgerState::kHistory);
  EXPECT_EQ(s.moves, static_cast<int64_t>(LedgerState::kHistory + 10));
  EXPECT_EQ(s.totalEl, static_cast<int64_t>(100 * (LedgerState::kHistory + 10)));
  EXPECT_EQ(s.history.front().id, 11);
}

TEST(LedgerText, ReadsBackWhatItWroteInAnyLocale) {
  LedgerState s;
  zero(s, 3, 1718000000.25);
  addMove(s, {0.1, 0}, -9, 5, 1718000001.5);
  // This x needs all 17 significant digits to read back as the same double; a shorter form would
  // give -0.3 and fail the comparison of the states.
  addMove(s, {-0.30000000000000004, 2.5}, 12345, -678, 1718000002.125);
  std::string why;
  const std::string comma = testenv::commaDecimalLocale(&why);
  std::string text;
  {
    // Text is written and read while the decimal comma is in force, then written once more after
    // the scope has ended. Both texts must be identical, since programs running in different
    // locales may share one file.
    testenv::ScopedLocale inComma(comma);
    text = formatLedger(s);
    LedgerState back;
    // A separate string, so that the parser's reason does not overwrite the locale's, which the
    // skip message at the end reports.
    std::string why;
    EXPECT_TRUE(parseLedger(text, &back, &why)) << why;
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(formatLedger(s), text);
  // The hundredths are written with two decimals: -9 + 12345 = 12336 gives 123.36, and 5 - 678 =
  // -673 gives -6.73.
  EXPECT_NE(text.find("total_az 123.36\n"), std::string::npos) << text;
  EXPECT_NE(text.find("total_el -6.73\n"), std::string::npos) << text;
  EXPECT_NE(text.find("move 2 1718000002.125 -0.30000000000000004 2.5 123.45 -6.78\n"),
            std::string::npos)
      << text;
  // The skip comes last so that the round trip is checked even where no comma locale is installed.
  if (comma.empty()) GTEST_SKIP() << "no comma locale: " << why;
}

// What a damaged file must never be read as: zero, or a total it does not hold.
TEST(LedgerText, AFileThatDoesNotReadWholeIsRefusedSayingWhere) {
  LedgerState s;
  addMove(s, {0, 1}, -231, 100, 1);
  addMove(s, {1, 0}, 12, -5, 2);
  const std::string good = formatLedger(s);
  // Fails the test when the text to replace is absent, as the case would otherwise parse an
  // undamaged ledger. The leading newline in most patterns ties them to the start of a line.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  std::string garbage;
  // A fixed seed and unsigned wrap-around give the same 300 bytes on every run, so a failure can
  // be repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>(x >> 24);
  }
  // The cut number keeps 12 characters from the newline on, "total_az -2", which is still a valid
  // number; only the missing total_el line gives it away. With the rest of the file present, the
  // same -2 is caught because the moves add up to -2.19.
  const struct Case {
    const char* name;
    std::string text;
    const char* why; // a part of the reason given
  } cases[] = {
      {"300 random bytes", garbage, "line 1"},
      {"a comma in a total", replaced("\ntotal_az -2.19", "\ntotal_az -2,19"),
       "total_az '-2,19' is not a number"},
      {"cut in the middle of a number", good.substr(0, good.find("\ntotal_az -2.19") + 12),
       "no total_el line"},
      {"a total that disagrees with its moves", replaced("\ntotal_az -2.19", "\ntotal_az -2"),
       "disagree with the moves"},
      {"cut before its end line", good.substr(0, good.find("end\n")), "before its end line"},
      {"an unknown line", replaced("\nnext_id", "\ncolour blue\nnext_id"),
       "an unknown line 'colour'"},
      {"a line of three words", replaced("\nnext_id", "\ncolour of sky\nnext_id"),
       "is no line of a ledger"},
      {"a total given twice", replaced("\ntotal_el", "\ntotal_el 0.00\ntotal_el"),
       "a second total_el line"},
      {"a move with a value missing", replaced(" 0.12 -0.05\n", " 0.12\n"), "6 or 7 values"},
      {"a required total missing", replaced("\ntotal_x", "\n# total_x"), "no total_x line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerState out;
    // A marker value: a refused text must leave the caller's state as it was, not half filled.
    out.moves = 77;
    std::string why;
    EXPECT_FALSE(parseLedger(c.text, &out, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why << "\n" << c.text;
    EXPECT_EQ(out.moves, 77); // untouched
  }
  LedgerState back;
  EXPECT_TRUE(parseLedger(good, &back));
  EXPECT_EQ(back, s);
}

// A file of the previous format, written before the ledger checked itself, still reads: its
// base is what its moves do not explain.
TEST(LedgerText, APreviousFormatFileReadsWithItsBaseWorkedOut) {
  LedgerState s;
  std::string why;
  ASSERT_TRUE(parseLedger("# an older ledger\n"
                          "configuration 1\norigin 10\nlast_move 20\nmoves 70\n"
                          "total_az 1.50\ntotal_el -0.25\ntotal_x 2\ntotal_y 0.5\nnext_id 71\n"
                          "move 70 20 0.5 0 0.50 -0.25\n",
                          &s, &why))
      << why;
  // Only one of the 70 moves is listed. The base is the total less that move: 150 - 50 = 100 in
  // azimuth, -25 + 25 = 0 in elevation, 2 - 0.5 = 1.5 in x.
  EXPECT_EQ(s.totalAz, 150);
  EXPECT_EQ(s.baseAz, 100);
  EXPECT_EQ(s.baseEl, 0);
  EXPECT_DOUBLE_EQ(s.base.x, 1.5);
  // Written again, it carries its base and checks.
  LedgerState again;
  ASSERT_TRUE(parseLedger(formatLedger(s), &again, &why)) << why;
  EXPECT_EQ(again, s);
}

// Sorted because a directory is listed in no particular order. Names that start with a dot are
// included, so leftover temporary files show up.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fixture of its own and so a fresh folder. path is built from dir and must stay
// declared after it.
class LedgerFiles : public testing::Test {
protected:
  std::string dir = testenv::freshDir("ledger");
  std::string path = dir + "/org.skyjogger.jog.ledger";
};

TEST_F(LedgerFiles, OutlivesARestartWithTheTimeOfItsLastMove) {
  {
    LedgerFile file(path, false);
    LedgerState after;
    ASSERT_EQ(file.update(
                  [](LedgerState& s) {
                    addMove(s, {2, 0}, -173, 100, 1000.5);
                  },
                  &after),
              0);
    EXPECT_EQ(after.totalAz, -173);
  }
  LedgerFile again(path, false);
  LedgerState s;
  ASSERT_EQ(again.read(&s), 0);
  EXPECT_EQ(s.totalAz, -173);
  EXPECT_EQ(s.totalEl, 100);
  EXPECT_EQ(s.lastMove, 1000.5);
  ASSERT_EQ(s.history.size(), 1u);
  // No temporary file is left beside it.
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"org.skyjogger.jog.ledger",
                                                      "org.skyjogger.jog.ledger.lock"}));
}

// A writer killed while it wrote leaves its temporary file: the next writer removes it, under
// the name of earlier versions at once (their writers held the lock, as this one does), under
// today's unguessable names once a minute old (a younger one may still be being written).
TEST_F(LedgerFiles, AKilledWritersTemporaryFileIsRemovedByTheNextWriter) {
  const std::string name = "org.skyjogger.jog.ledger";
  testenv::writeFile(path + ".tmp.4242", "configuration 0\nmoves 3\n");
  for (const char* left : {".org.skyjogger.jog.ledger.Zz9999", ".org.skyjogger.jog.ledger.Ab1234"})
    testenv::writeFile(dir + "/" + left, "moves 1\n");
  // Access and modification time, both 90 seconds back, put this file past the one-minute limit.
  // The Ab1234 file keeps its fresh time and must survive.
  const timeval minutesAgo[2] = {{::time(nullptr) - 90, 0}, {::time(nullptr) - 90, 0}};
  ASSERT_EQ(::utimes((dir + "/." + name + ".Zz9999").c_str(), minutesAgo), 0);
  LedgerFile file(path, true);
  ASSERT_EQ(file.update([](LedgerState& s) { addMove(s, {}, 1, 1, 1); }), 0);
  EXPECT_EQ(entriesOf(dir),
            (std::vector<std::string>{"." + name + ".Ab1234", name, name + ".lock"}));
}

TEST_F(LedgerFiles, AMissingFileIsAnEmptyLedger) {
  LedgerFile file(path, false);
  LedgerState s;
  // Set beforehand to show that reading a missing file resets the caller's state instead of
  // leaving it alone.
  s.moves = 9;
  EXPECT_EQ(file.read(&s), 0);
  EXPECT_EQ(s, LedgerState{});
}

TEST_F(LedgerFiles, TwoProcessesWritingAtOnceLoseNoMove) {
  constexpr int kPerWriter = 150;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Each child opens the ledger itself and waits up to 10 s for the lock, so contention delays
      // a write rather than failing it. A failed expectation in a child would not reach the
      // parent, so failures are counted and passed on as the exit status.
      LedgerFile file(path, false, 10s);
      int failed = 0;
      for (int i = 0; i < kPerWriter; ++i) {
        // Writer 0 moves in azimuth, writer 1 in elevation, so a lost move shows in its axis.
        const int64_t az = w == 0 ? 1 : 0;
        const int64_t el = w == 1 ? 1 : 0;
        if (file.update([&](LedgerState& s) { addMove(s, {0, 0}, az, el, i); }) != 0) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  LedgerState s;
  ASSERT_EQ(LedgerFile(path, false).read(&s), 0);
  // Each total proves one writer's 150 moves. The count of 300 and the next id of 301 show that no
  // two updates started from the same state.
  EXPECT_EQ(s.totalAz, kPerWriter);
  EXPECT_EQ(s.totalEl, kPerWriter);
  EXPECT_EQ(s.moves, 2 * kPerWriter);
  EXPECT_EQ(s.nextId, 2 * kPerWriter + 1);
}

TEST_F(LedgerFiles, AHeldLockEndsTheWaitWithBusyAndChangesNothing) {
  LedgerFile file(path, false, 150ms);
  ASSERT_EQ(file.update([](LedgerState& s) { addMove(s, {}, 1, 1, 1); }), 0);
  // Opened without O_CREAT, so the update above must have made the lock file. flock belongs to the
  // open file, not the process, so this second descriptor shuts out the ledger's own even within
  // one process.
  const int fd = ::open((path + ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto t0 = std::chrono::steady_clock::now();
  bool called = false;
  EXPECT_EQ(file.update([&](LedgerState&) { called = true; }), kLedgerBusy);
  // A little under the 150 ms wait, to allow for timer rounding.
  EXPECT_GE(testenv::secondsSince(t0), 0.14);
  EXPECT_FALSE(called);
  ::close(fd);
  // Closing the descriptor released the lock, so the same object can write again. The refused
  // update left no trace: two moves, not three.
  EXPECT_EQ(file.update([](LedgerState& s) { addMove(s, {}, 1, 1, 2); }), 0);
  LedgerState s;
  ASSERT_EQ(file.read(&s), 0);
  EXPECT_EQ(s.moves, 2);
}

TEST_F(LedgerFiles, AFolderThatIsAFileCannotHoldTheLedger) {
  // A path below a regular file cannot be created by any account, root included, which a folder
  // without write permission would not ensure.
  testenv::writeFile(dir + "/blocked", "x");
  LedgerFile file(dir + "/blocked/org.skyjogger.jog.ledger", false);
  EXPECT_EQ(file.update([](LedgerState& s) { addMove(s, {}, 1, 1, 1); }), kLedgerUnwritable);
  EXPECT_STREQ(errorString(kLedgerUnwritable), "Jog: ledger cannot be written");
}

TEST_F(LedgerFiles, TheSharedLedgerIsWritableByEveryone) {
  LedgerFile file(path, true);
  ASSERT_EQ(file.update([](LedgerState& s) { addMove(s, {}, 1, 1, 1); }), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A common umask of 022 would leave 0644 on a newly created file. The lock file needs the same
  // mode, because another account must open it before it can write the ledger.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(LedgerPath, LiesBesideTheSetUpsPreferenceFile) {
  // Both set-ups use the same file name in different folders, so their totals stay apart.
  EXPECT_EQ(LedgerFile::defaultPath(true),
            testenv::root() + "/shared/Library/Preferences/org.skyjogger.jog.ledger");
  EXPECT_EQ(LedgerFile::defaultPath(false),
            testenv::root() + "/home/.config/org.skyjogger.jog.ledger");
}
