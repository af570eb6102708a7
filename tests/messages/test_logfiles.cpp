// The file side of Logger: names, header lines, modes, failures to open, many writers, the
// automatic change of file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "LockedStringList.h"
#include "LoggerTesting.h"
#include "TestEnv.h"

using namespace logtest;
namespace fs = std::filesystem;

namespace {

// ---- File names -------------------------------------------------------------------------------

struct NameCase {
  const char* name;
  // In the cases below 2 gives daily names and 3 hourly ones; 0, 1, 4 and -1 all give weekly ones.
  int32_t period;
  // Hours after midnight at which a new day or week begins for the file name; hourly names ignore
  // it.
  int32_t offset;
  int year, month, day, hour, minute;
  // The part of the file name between the base and ".log".
  const char* stamp;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class FileName : public LoggerTest, public ::testing::WithParamInterface<NameCase> {};

// The offset is taken off the local time before the date is formatted. Monday 10 March 08:59 less
// nine hours is Sunday 23:59, still week 09, and 09:00 less nine hours is Monday 00:00, week 10.
// In the same way 1 January 2025 08:00 becomes 31 December 2024 23:00, which lies in week 53
// because 2024 began on a Monday.
TEST_P(FileName, FollowsPeriodOffsetAndLocalClock) {
  const NameCase& c = GetParam();
  Logger log({.base = "n", .period = c.period, .offset = c.offset});
  // The constructor has already chosen a file by the real clock; the fixed one decides only the
  // name asked for next.
  log.setClock(fixedClock(localTime(c.year, c.month, c.day, c.hour, c.minute)));
  EXPECT_EQ(log.logfileName(), userLogs() + "/n" + c.stamp + ".log");
}

// 2025-03-10 is a Monday; 2025-01-05 the Sunday before the year's first Monday.
const NameCase kNameCases[] = {
    {"daily_0859_is_previous_day", 2, 9, 2025, 3, 12, 8, 59, "2025_03_11"},
    {"daily_0900_is_current_day", 2, 9, 2025, 3, 12, 9, 0, "2025_03_12"},
    {"daily_new_year_before_9_is_previous_year", 2, 9, 2025, 1, 1, 8, 59, "2024_12_31"},
    {"weekly_monday_0859_is_previous_week", 1, 9, 2025, 3, 10, 8, 59, "2025_09"},
    {"weekly_monday_0900_is_new_week", 1, 9, 2025, 3, 10, 9, 0, "2025_10"},
    {"weekly_new_year_before_9_is_previous_year", 1, 9, 2025, 1, 1, 8, 0, "2024_53"},
    {"hourly_ignores_offset", 3, 9, 2025, 3, 10, 8, 59, "2025_03_10_08"},
    {"period_0_is_weekly", 0, 9, 2025, 3, 12, 12, 0, "2025_10"},
    {"period_1_is_weekly", 1, 9, 2025, 3, 12, 12, 0, "2025_10"},
    {"period_4_is_weekly", 4, 9, 2025, 3, 12, 12, 0, "2025_10"},
    {"period_minus_1_is_weekly", -1, 9, 2025, 3, 12, 12, 0, "2025_10"},
    {"daily_offset_0_changes_at_midnight", 2, 0, 2025, 3, 12, 0, 0, "2025_03_12"},
    {"daily_offset_0_before_midnight", 2, 0, 2025, 3, 11, 23, 59, "2025_03_11"},
    {"weekly_offset_0_monday_midnight", 1, 0, 2025, 3, 10, 0, 0, "2025_10"},
    {"weekly_offset_0_sunday_before", 1, 0, 2025, 3, 9, 23, 59, "2025_09"},
    {"weekly_days_before_first_monday_are_week_00", 1, 0, 2025, 1, 5, 12, 0, "2025_00"},
};

INSTANTIATE_TEST_SUITE_P(Periods, FileName, ::testing::ValuesIn(kNameCases), testenv::caseName);

// ---- Initialisers -----------------------------------------------------------------------------

struct InitCase {
  const char* name;
  // A function rather than a finished Logger, so that it is built inside the test, after SetUp has
  // pinned the time zone.
  std::function<std::unique_ptr<Logger>()> make;
  std::string folder; // relative to the user's or the shared logs folder
  bool shared;
  std::string fileAtMonday0859; // name at 2025-03-10 08:59 local
  bool showUT;
  friend void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }
};

class Initialiser : public LoggerTest, public ::testing::WithParamInterface<InitCase> {};

// Leaves out different options in each case, so that the defaults are checked along with the
// values passed.
TEST_P(Initialiser, PassesItsFixedValues) {
  const InitCase& c = GetParam();
  std::unique_ptr<Logger> log = c.make();
  std::string folder = (c.shared ? sharedLogs() : userLogs()) + c.folder;

  EXPECT_EQ(log->showUT(), c.showUT);
  EXPECT_EQ(log->mode(), 0);
  // The file chosen at initialisation exists in the right folder and starts with the headers.
  EXPECT_EQ(fs::path(log->logfile()).parent_path(), fs::path(folder));
  // Exactly two lines: the file's own path and the build line, both behind a stamp that fileTexts
  // strips.
  EXPECT_EQ(fileTexts(log->logfile()), (std::vector<std::string>{log->logfile(), buildLine()}));

  // One moment tells period and offset apart. With offset 9 it counts as Sunday the 9th, giving
  // 2025_09 weekly or 2025_03_09 daily; with offset 0 a daily name is already 2025_03_10.
  log->setClock(fixedClock(localTime(2025, 3, 10, 8, 59)));
  EXPECT_EQ(log->logfileName(), folder + "/" + c.fileAtMonday0859);
}

std::string lowerExec() {
  std::string s = YbundleExecutable();
  // The parameter is unsigned because tolower is undefined for negative values, which a plain char
  // can hold for bytes outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// Weekly with offset 9 gives week 09 at Monday 08:59; daily with offset 9 gives the 9th.
const InitCase kInitCases[] = {
    {"init", [] { return std::make_unique<Logger>(); }, "", false, lowerExec() + "2025_09.log",
     false},
    {"initWithBase", [] { return std::make_unique<Logger>(Logger::Options{.base = "ib"}); }, "",
     false, "ib2025_09.log", false},
    {"initWithBase_useShared",
     [] { return std::make_unique<Logger>(Logger::Options{.base = "ibs", .useShared = true}); }, "",
     true, "ibs2025_09.log", false},
    {"initWithBase_useShared_period",
     [] {
       // No offset is given, so the default of nine hours must put Monday 08:59 into the file of
       // the 9th.
       return std::make_unique<Logger>(Logger::Options{.base = "ibp", .period = Logger::kDaily});
     },
     "", false, "ibp2025_03_09.log", false},
    {"initWithBase_useShared_period_useUT",
     [] {
       return std::make_unique<Logger>(
           Logger::Options{.base = "ibu", .period = Logger::kDaily, .useUT = true});
     },
     "", false, "ibu2025_03_09.log", true},
    {"initWithBase_useShared_period_useUT_folder",
     [] {
       return std::make_unique<Logger>(Logger::Options{.base = "ibf",
                                                       .useShared = true,
                                                       .period = Logger::kDaily,
                                                       .useUT = true,
                                                       .folder = "sub"});
     },
     "/sub", true, "ibf2025_03_09.log", true},
    {"full_form_offset_0",
     [] {
       // The only case that sets the offset; 0 moves the expected day from the 9th to the 10th.
       return std::make_unique<Logger>(
           Logger::Options{.base = "full", .period = Logger::kDaily, .folder = "sub", .offset = 0});
     },
     "/sub", false, "full2025_03_10.log", false},
    {"initWithBase_useUT_folder",
     [] {
       return std::make_unique<Logger>(
           Logger::Options{.base = "iuf", .useUT = true, .folder = "deep"});
     },
     "/deep", false, "iuf2025_09.log", true},
};

INSTANTIATE_TEST_SUITE_P(Forms, Initialiser, ::testing::ValuesIn(kInitCases), testenv::caseName);

// ---- Permissions ------------------------------------------------------------------------------

TEST_F(LoggerTest, SharedLogFileIsWritableByEveryoneWhateverTheUmask) {
  struct Case {
    const char* base;
    bool shared;
    mode_t mode;
  } cases[] = {{"permshared", true, 0666}, {"permown", false, 0600}};
  // Under this umask a file created with 0666 ends up as 0600, so the shared case passes only if
  // the Logger sets the mode regardless of it.
  mode_t old = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Logger log({.base = c.base, .useShared = c.shared});
    struct stat st {};
    ASSERT_EQ(stat(log.logfile().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits along with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  // The umask belongs to the whole process, so later tests would inherit it.
  umask(old);
}

// A user who keeps a private umask must not find the log folders readable by everyone; the
// shared ones are everyone's whatever the umask.
TEST_F(LoggerTest, LogFoldersPerUserFollowTheUmaskSharedOnesAreEveryones) {
  // Each case has a folder of its own, as a folder that already exists would keep the mode it was
  // created with. A per-user folder gets 0777 less the umask: 027 leaves 0750.
  struct Case {
    const char* folder;
    bool shared;
    mode_t umask;
    mode_t mode;
  } cases[] = {{"umask077", false, 077, 0700},
               {"umask027", false, 027, 0750},
               {"umask022", false, 022, 0755},
               {"shared077", true, 077, 0777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // The umask is changed just around the constructor, which creates the folder, and put back
    // before the assertions, since a failed ASSERT leaves the test at once.
    const mode_t old = umask(c.umask);
    Logger log({.base = "perm", .useShared = c.shared, .folder = c.folder});
    umask(old);
    const std::string path = log.logfile();
    const std::string dir = path.substr(0, path.rfind('/'));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << dir;
  }
}

// ---- Line stamps and texts --------------------------------------------------------------------

TEST_F(LoggerTest, ShowUTChangesLineStampsButNotTheFileName) {
  Logger log({.base = "ut"});
  log.setLogfile(testenv::freshDir("ut") + "/ut.log");
  // 02:00:05 in a zone five hours east is 21:00:05 of the day before in UT.
  log.setClock(fixedClock(localTime(2025, 3, 10, 2, 0, 5)));
  // Taken while stamps are still local. At offset 9 the name depends on the local time, so neither
  // later call of setShowUT may alter it.
  std::string name = log.logfileName();
  log.append("local");
  log.setShowUT(true);
  log.append("ut");
  EXPECT_EQ(log.logfileName(), name);
  log.setShowUT(false);
  EXPECT_EQ(log.logfileName(), name);

  std::vector<std::string> lines = fileLines(log.logfile());
  // Two header lines from setLogfile, then one line for each append.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Mar 10 02:00:05 local");
  EXPECT_EQ(lines[3], "Mar 09 21:00:05 ut");
}

TEST_F(LoggerTest, LineBreaksBecomeSpacesAndListGetsTheStampedLine) {
  // Each carriage return and each line feed becomes one space, so "\r\n" gives two and "\r\n\r\n"
  // four. A null text is written like an empty one, and bytes outside ASCII pass unchanged.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"a\rb\nc", "a b c"},
      {"\r\n", "  "},
      {"", ""},
      {nullptr, ""},
      {"one\r\n\r\ntwo", "one    two"},
      {"\xc3\xbcn\xc3\xaf", "\xc3\xbcn\xc3\xaf"},
  };
  Logger log({.base = "text"});
  log.setLogfile(testenv::freshDir("text") + "/text.log");
  log.setClock(fixedClock(localTime(2025, 3, 10, 8, 59, 30)));
  LockedStringList list;
  for (const Case& c : cases)
    log.append(c.text, &list);

  std::vector<std::string> lines = fileLines(log.logfile());
  std::vector<std::string> entries = list.snapshot();
  // The two header lines go to the file but not to the list, which is why the file index below is
  // shifted by 2.
  ASSERT_EQ(lines.size(), 2 + std::size(cases));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The stamp ends in a space, so an empty text still leaves a line of 16 characters.
    std::string expected = std::string("Mar 10 08:59:30 ") + cases[i].written;
    EXPECT_EQ(lines[2 + i], expected);
    EXPECT_EQ(entries[i], expected);
  }
}

// ---- Header lines -----------------------------------------------------------------------------

TEST_F(LoggerTest, HeaderLinesAtEverySwitchAlsoIntoAnExistingFile) {
  Logger log({.base = "hdr"});
  std::string first = log.logfile();
  EXPECT_EQ(fileTexts(first), (std::vector<std::string>{first, buildLine()}));

  std::string dir = testenv::freshDir("hdr");
  // Neither of the two parent folders exists yet; setLogfile has to create them.
  std::string fresh = dir + "/missing/parents/fresh.log";
  log.setLogfile(fresh);
  EXPECT_EQ(log.logfile(), fresh);
  log.append("x");
  EXPECT_EQ(fileTexts(fresh), (std::vector<std::string>{fresh, buildLine(), "x"}));

  std::string existing = dir + "/existing.log";
  // The stamp has the usual shape because fileTexts fails the test on a line without one.
  testenv::writeFile(existing, "Jan 01 00:00:00 from an earlier run\n");
  log.setLogfile(existing);
  EXPECT_EQ(fileTexts(existing),
            (std::vector<std::string>{"from an earlier run", existing, buildLine()}));

  // Going back to a file used before appends a second pair of header lines and leaves its earlier
  // lines in place.
  log.setLogfile(fresh);
  EXPECT_EQ(fileTexts(fresh),
            (std::vector<std::string>{fresh, buildLine(), "x", fresh, buildLine()}));
  // The first file got nothing after the switch away from it.
  EXPECT_EQ(fileTexts(first).size(), 2u);
}

// Headers belong to a switch of file, not to the opening of a stream: the append after close opens
// the same path again and adds just its own line. In mode 0 there is no open stream left for close
// to end.
TEST_F(LoggerTest, NoHeaderLinesAfterCloseAndTheNextAppend) {
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Logger log({.base = "close"});
    std::string path = testenv::freshDir("close") + "/close.log";
    log.setLogfile(path);
    log.setMode(mode);
    log.append("before");
    log.close();
    log.append("after");
    // Needed before reading, because in mode 2 the last line may still be in the stream's buffer.
    log.close();
    EXPECT_EQ(fileTexts(path), (std::vector<std::string>{path, buildLine(), "before", "after"}));
  }
}

TEST_F(LoggerTest, ChangeLogfileSwitchesOnlyWhenTheNameChanges) {
  Logger log({.base = "chg", .period = Logger::kDaily});
  log.setClock(fixedClock(localTime(2025, 3, 12, 12, 0)));
  std::string expected = userLogs() + "/chg2025_03_12.log";
  // The constructor named its file by the real clock. Were it already the expected one, the first
  // changeLogfile would have nothing to switch.
  ASSERT_NE(log.logfile(), expected);

  EXPECT_TRUE(log.changeLogfile());
  EXPECT_EQ(log.logfile(), expected);
  EXPECT_EQ(fileTexts(expected), (std::vector<std::string>{expected, buildLine()}));

  // The whole content is compared, so that a false result also means that no header line was
  // added.
  std::string before = testenv::readFile(expected);
  EXPECT_FALSE(log.changeLogfile());
  EXPECT_EQ(testenv::readFile(expected), before);

  // 08:59 the next day is still the 12th with the 9-hour offset; 09:00 is the 13th.
  log.setClock(fixedClock(localTime(2025, 3, 13, 8, 59)));
  EXPECT_FALSE(log.changeLogfile());
  log.setClock(fixedClock(localTime(2025, 3, 13, 9, 0)));
  EXPECT_TRUE(log.changeLogfile());
  EXPECT_EQ(log.logfile(), userLogs() + "/chg2025_03_13.log");
}

// ---- Modes ------------------------------------------------------------------------------------

struct ModeCase {
  int32_t mode;
  // Whether a line can be read from the file right after append, without a sync.
  bool onDiskAtOnce;
  // Whether the stream, and with it one file descriptor, is kept between two appends.
  bool streamStaysOpen;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }
};

class Mode : public LoggerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Mode, DecidesWhatIsOnDiskBeforeSync) {
  const ModeCase& c = GetParam();
  Logger log({.base = "mode"});
  std::string path = testenv::freshDir("mode") + "/mode.log";
  log.setLogfile(path);
  log.setMode(c.mode);
  // Counted before the first append, while the Logger holds no stream, so that a stream kept open
  // shows as exactly one more.
  int fds = testenv::openFdCount();

  log.append("line one");
  log.append("line two");
  std::vector<std::string> expected{path, buildLine(), "line one", "line two"};
  // The header lines are on disk in either case, as setLogfile wrote them before the mode was
  // changed from 0. In the buffered modes the two short lines stay in memory until the sync.
  if (c.onDiskAtOnce)
    EXPECT_EQ(fileTexts(path), expected);
  else
    EXPECT_EQ(fileTexts(path), (std::vector<std::string>{path, buildLine()}));
  EXPECT_EQ(testenv::openFdCount(), fds + (c.streamStaysOpen ? 1 : 0));

  log.sync();
  EXPECT_EQ(fileTexts(path), expected);
  // Closing gives the descriptor back; in mode 0 none was held and the count is the same already.
  log.close();
  EXPECT_EQ(testenv::openFdCount(), fds);
}

// Values other than 0 and 1 are expected to buffer, so 7 and -1 share the expectations of mode 2.
INSTANTIATE_TEST_SUITE_P(Values, Mode,
                         ::testing::Values(ModeCase{0, true, false}, ModeCase{1, true, true},
                                           ModeCase{2, false, true}, ModeCase{7, false, true},
                                           ModeCase{-1, false, true}),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so -1 becomes "mode_minus1".
                           return "mode_" + std::string(info.param.mode < 0 ? "minus" : "") +
                                  std::to_string(std::abs(info.param.mode));
                         });

TEST_F(LoggerTest, BufferedLinesReachTheFileAtEveryWayTheStreamEnds) {
  struct Case {
    const char* name;
    // Takes the owning pointer by reference, so that one of the cases can destroy the Logger
    // itself.
    std::function<void(std::unique_ptr<Logger>&, const std::string& dir)> end;
  } cases[] = {
      {"sync", [](auto& log, auto&) { log->sync(); }},
      {"close", [](auto& log, auto&) { log->close(); }},
      {"change of file", [](auto& log, auto& dir) { log->setLogfile(dir + "/other.log"); }},
      {"end of the Logger", [](auto& log, auto&) { log.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testenv::freshDir("buffered");
    std::string path = dir + "/buffered.log";
    // Counted before the Logger exists, to be compared after it is gone.
    int fds = testenv::openFdCount();
    auto log = std::make_unique<Logger>(Logger::Options{.base = "buffered"});
    log->setLogfile(path);
    // Set after setLogfile, so the headers are already on disk and only "held" is buffered.
    log->setMode(2);
    log->append("held");
    // Shows that the line is not in the file yet; without this the check after c.end would prove
    // nothing.
    ASSERT_EQ(fileTexts(path).size(), 2u);
    c.end(log, dir);
    EXPECT_EQ(fileTexts(path), (std::vector<std::string>{path, buildLine(), "held"}));
    // Does nothing in the case that has already destroyed the Logger.
    log.reset();
    EXPECT_EQ(testenv::openFdCount(), fds);
  }
}

// ---- A file that cannot be opened -------------------------------------------------------------

class Unopenable : public LoggerTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Unopenable, LosesOnlyThatLineAndTheNextLineTriesAgain) {
  std::string path = testenv::freshDir("blocked") + "/blocked.log";
  fs::create_directory(path); // a folder where the file should be: even root cannot open it
  Logger log({.base = "blocked"});
  log.setMode(GetParam());
  LockedStringList list;

  ::testing::internal::CaptureStderr();
  // The attempt to write each header line complains on its own, which with the append below makes
  // the three complaints counted.
  log.setLogfile(path); // both header lines are lost too
  log.append("lost", &list);
  std::string err = ::testing::internal::GetCapturedStderr();

  std::string complaint = "cannot open file '" + path + "'";
  size_t count = 0;
  // The search resumes one character after the last match, and find returns npos when no further
  // match is left.
  for (size_t at = err.find(complaint); at != std::string::npos; at = err.find(complaint, at + 1))
    ++count;
  EXPECT_EQ(count, 3u) << err;
  // The user hears of it once for the file, not once a lost line.
  const std::string told = "log file '" + path + "' is a folder, not a regular file";
  count = 0;
  for (size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << err;
  // A line that did not reach the file must not reach the list either.
  EXPECT_EQ(list.size(), 0u);

  // With the folder gone the same path can be opened, and the next append does so without a new
  // setLogfile. The file then holds "kept" alone, as headers come only with a switch.
  fs::remove(path);
  log.append("kept", &list);
  // In mode 2 the line would otherwise still be buffered when the file is read.
  log.sync();
  EXPECT_EQ(fileTexts(path), (std::vector<std::string>{"kept"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(textOf(list.snapshot()[0]), "kept");
}

INSTANTIATE_TEST_SUITE_P(Modes, Unopenable, ::testing::Values(0, 1, 2));

// ---- Many writers -----------------------------------------------------------------------------

class ManyWriters : public LoggerTest, public ::testing::WithParamInterface<int32_t> {};

// Eight threads append to one Logger and one list at once. Every line carries its thread and a
// running number, so torn, lost, doubled or reordered lines can all be told from the file
// afterwards.
TEST_P(ManyWriters, EveryLineWholeAndEachThreadsLinesInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 10000;
  // Makes the lines longer, and as the pattern below demands the full padding at the end, a line
  // cut short or mixed with another does not match.
  const std::string pad(40, 'x');
  Logger log({.base = "many"});
  std::string path = testenv::freshDir("many") + "/many.log";
  log.setLogfile(path);
  log.setMode(GetParam());
  LockedStringList list;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        log.append(("t" + std::to_string(t) + " " + std::to_string(i) + " " + pad).c_str(), &list);
    });
  for (std::thread& th : threads)
    th.join();
  log.sync();

  std::vector<std::string> lines = fileLines(path);
  // Two headers and 8 times 10000 lines, 80002 in all.
  ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
  EXPECT_EQ(textOf(lines[0]), path);
  EXPECT_EQ(textOf(lines[1]), buildLine());

  // A single digit names the thread, so the pattern fits up to eight threads.
  const std::regex shape("^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} t([0-7]) ([0-9]+) " +
                         pad + "$");
  // For each thread, the number its next line should carry.
  std::vector<int> next(kThreads, 0);
  int bad = 0;
  for (size_t i = 2; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, shape)) {
      // At most four faults are printed, while bad goes on counting all of them.
      if (++bad < 5) ADD_FAILURE() << "torn line " << i << ": '" << lines[i] << "'";
      continue;
    }
    int t = std::stoi(m[1]);
    int seq = std::stoi(m[2]);
    // The left side is tested first, so bad grows only when the number is not the one due.
    if (seq != next[t] && ++bad < 5)
      ADD_FAILURE() << "thread " << t << " line " << seq << " where " << next[t] << " was due";
    // Continues from the number actually seen, so one missing line counts once and not again for
    // every line after it.
    next[t] = seq + 1;
  }
  EXPECT_EQ(bad, 0);
  // Catches lines missing at the end of a thread, which leave no gap for the loop to notice.
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));

  // The list holds exactly the lines of the file (in the order the writers reached it).
  std::vector<std::string> entries = list.snapshot();
  std::vector<std::string> written(lines.begin() + 2, lines.end());
  // Sorted because two threads may reach the list in another order than the file; only the content
  // has to agree.
  std::sort(entries.begin(), entries.end());
  std::sort(written.begin(), written.end());
  EXPECT_TRUE(entries == written);
}

INSTANTIATE_TEST_SUITE_P(Modes, ManyWriters, ::testing::Values(0, 1));

// ---- Automatic change of file -----------------------------------------------------------------

class AutoChange : public ScreenTest {};

// Plays two days with hand-fired timers. fireTimers returns after the actions have run, so the
// file can be checked directly after it, whereas setAutoChange needs a drain before the timer
// counts are read.
TEST_F(AutoChange, TimerRunsOnTheMainThreadSwitchesFilesAndKeepsTheLoggerAlive) {
  auto log = std::make_shared<Logger>(Logger::Options{.base = "auto", .period = Logger::kDaily});
  log->setClock(fixedClock(localTime(2025, 3, 12, 12, 0)));
  log->setAutoChange(true);
  main->drain();
  EXPECT_EQ(main->timersStarted(), 1);
  EXPECT_EQ(main->timersStartedOffMain(), 0);
  EXPECT_EQ(main->intervals(), std::vector<double>{60.0});
  EXPECT_EQ(main->timersRunning(), 1);

  // The first firing already switches, because the file from the constructor was named by the real
  // clock.
  main->fireTimers();
  std::string day12 = userLogs() + "/auto2025_03_12.log";
  EXPECT_EQ(log->logfile(), day12);
  EXPECT_EQ(fileTexts(day12), (std::vector<std::string>{day12, buildLine()}));
  main->fireTimers(); // same name: nothing written
  EXPECT_EQ(fileTexts(day12).size(), 2u);

  // Nine o'clock is the first moment that counts as the 13th with the default offset of nine
  // hours.
  log->setClock(fixedClock(localTime(2025, 3, 13, 9, 0)));
  main->fireTimers();
  EXPECT_EQ(log->logfile(), userLogs() + "/auto2025_03_13.log");

  // Turning it on again replaces the timer rather than adding one.
  log->setAutoChange(true);
  main->drain();
  EXPECT_EQ(main->timersRunning(), 1);
  // The first timer has been stopped and the second is the one still running.
  EXPECT_EQ(main->timersStopped(), 1);

  // Watches the Logger without owning it, so after the reset only the timer can be keeping it
  // alive.
  std::weak_ptr<Logger> weak = log;
  log.reset();
  EXPECT_FALSE(weak.expired()) << "a running timer keeps its Logger";
  // The locked pointer lasts for this one call; afterwards the timer's hold is the last one, and
  // it goes when the timer is stopped.
  weak.lock()->setAutoChange(false);
  main->drain();
  EXPECT_EQ(main->timersRunning(), 0);
  EXPECT_TRUE(weak.expired());
}

// A Logger on the stack has no shared_ptr that a timer could hold on to, so the request is turned
// down with a message.
TEST_F(AutoChange, RefusedWithoutASharedOwner) {
  Logger log({.base = "autolocal"});
  ::testing::internal::CaptureStderr();
  log.setAutoChange(true);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Lets posted work run first, so that a timer started late would still be counted.
  main->drain();
  EXPECT_EQ(main->timersStarted(), 0);
  EXPECT_NE(err.find("automatic change"), std::string::npos) << err;
}

// LoggerTest installs no main thread, so no timer can start, and none may be left holding the
// Logger after its owner lets go.
TEST_F(LoggerTest, AutoChangeWithoutAMainThreadDoesNothing) {
  auto log = std::make_shared<Logger>(Logger::Options{.base = "automissing"});
  std::weak_ptr<Logger> weak = log;
  log->setAutoChange(true);
  log.reset();
  EXPECT_TRUE(weak.expired());
}

} // namespace

// ---- Lines that cannot be written -------------------------------------------------------------

// A full disk: the file opens but no line reaches it. Reported once for the file, not once a
// line, on standard error and to the user; routed back into the same failing log, the report
// must not report about itself again.
TEST_F(ScreenTest, LinesThatCannotBeWrittenAreReportedOncePerFile) {
  const std::string full = testenv::freshDir("full") + "/full.log";
  ASSERT_TRUE(testenv::makeFullFile(full));
  // The modes differ in when the failure shows: at the line itself when it is closed or flushed at
  // once, or only when the buffer is written out. The report must be the same in all three.
  const struct {
    const char* name;
    int32_t mode;
  } cases[] = {{"closed after each line", 0}, {"flushed after each line", 1}, {"buffered", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<Logger>(Logger::Options{.base = "full"});
    Logger::routeUserNotices(log, 0);
    // The notice opener keeps its records across the cases, so each case is measured against the
    // count it started with.
    const size_t before = notices->notices().size();
    // Set before the switch, so the header lines also go through the mode under test.
    log->setMode(c.mode);
    ::testing::internal::CaptureStderr();
    log->setLogfile(full);
    for (int i = 0; i < 5; ++i)
      log->append(("line " + std::to_string(i)).c_str());
    log->sync();
    // Closing and appending again opens the file a second time, which must not lead to a second
    // report.
    log->close();
    log->append("after close");
    log->close();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Notices are recorded on the main thread; this waits for anything still queued there before
    // they are counted.
    main->drain();
    // Takes the route away before the next case installs its own Logger.
    Logger::routeUserNotices(nullptr);
    const std::string what = "cannot write to log file '" + full + "': File too large";
    size_t count = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << err;
    std::vector<fakes::NoticeRecord> shown = notices->notices();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().level, 1);
    EXPECT_NE(shown.back().message.find(what), std::string::npos) << shown.back().message;
  }
}

// Once per file: another file that fails is reported in its turn; the first again is not.
TEST_F(LoggerTest, EachFailingFileIsReportedOnce) {
  const std::string dir = testenv::freshDir("full");
  const std::string first = dir + "/first.log";
  const std::string other = dir + "/other.log";
  ASSERT_TRUE(testenv::makeFullFile(first));
  ASSERT_TRUE(testenv::makeFullFile(other));
  Logger log({.base = "fullagain"});
  ::testing::internal::CaptureStderr();
  // Six appends and three switches all fail, yet two reports are due. The third round returns to a
  // path already reported, so remembering just the latest failing file would not be enough.
  for (const std::string& path : {first, other, first}) {
    log.setLogfile(path);
    log.append("lost");
    log.append("lost too");
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> reported;
  // The group captures the path between the quotes, giving the reported files in the order of
  // their reports.
  const std::regex line("cannot write to log file '([^']*)'");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it)
    reported.push_back((*it)[1]);
  EXPECT_EQ(reported, (std::vector<std::string>{first, other})) << err;
}
