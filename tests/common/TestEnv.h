#pragma once
// Gives a test process a private world: HOME, the XDG folders and the shared root all live
// in one temporary folder that is removed at exit, so that tests run in parallel never meet.
// Also the small helpers that every test folder needs: files, bounded waits, counts of this
// process's descriptors and threads.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testenv {
// Creates the temporary world and sets the environment. Call once, first thing in main.
void setUp();
// The temporary root folder of this process.
const std::string& root();
// Empties the home folder and the shared tree below root(), as a test run alone in its own
// process finds them; for binaries whose tests keep their state only in files there.
void clearWorld();
// A fresh, empty folder below root() for one test.
std::string freshDir(const std::string& hint);
// Whole file as text; empty when missing.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// A regular file whose every append fails, as on a full disk: it stands at the largest size its
// file system allows (sparse, so it takes no room), and a write past that fails with EFBIG.
// Never read it. False when it cannot be made.
bool makeFullFile(const std::string& path);
// Number of open descriptors of this process.
int openFdCount();
// Number of threads of this process; -1 when unknown.
int threadCount();

// For a test that would hang on the fault it looks for: runs the current test again in a child
// process of this binary (that test alone, with the environment variable set) and fails it
// unless the child passes within limit. True in that child, where the test's body is to run;
// false here, where the child's outcome has been checked.
bool runsInAChild(const char* variable, std::chrono::milliseconds limit);

// Names each instance of a parameterised test after its case's `name` field, for
// INSTANTIATE_TEST_SUITE_P: the names ctest lists and a failure shows.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Seconds on the steady clock from t0 until now.
double secondsSince(std::chrono::steady_clock::time_point t0);
// Waits (bounded) for a condition that another thread or the peer makes true: polls it every
// 5 ms until it holds or the limit passes, then gives its last value.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A locale whose decimal separator is a comma (de_DE.UTF-8), compiled once per process into a
// private LOCPATH below root() so that it exists on a fresh machine. Empty, with the reason in
// *why, when it cannot be made (no localedef or no locale sources).
std::string commaDecimalLocale(std::string* why = nullptr);

// Puts the rest of the enclosing test under commaDecimalLocale(), or skips the test, with the
// reason, where that locale cannot be made. For a test body (it may return, as GTEST_SKIP does).
#define TESTENV_UNDER_COMMA_DECIMAL_LOCALE()                                                       \
  std::string testenvWhy_;                                                                         \
  const std::string testenvComma_ = testenv::commaDecimalLocale(&testenvWhy_);                     \
  if (testenvComma_.empty()) GTEST_SKIP() << testenvWhy_;                                          \
  testenv::ScopedLocale testenvLocale_(testenvComma_);                                             \
  ASSERT_TRUE(testenvLocale_.active())

// Puts the whole process (LC_ALL) into a locale for one scope and restores the one before.
// Code under test must give the same bytes inside such a scope as outside it.
class ScopedLocale {
public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool active() const { return active_; }

private:
  std::string previous_;
  bool active_ = false;
};

// Sets the process's umask for one scope and restores the one before.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t previous_;
};

// Sets an environment variable for one scope and restores it (or its absence) after, so that a
// test that points the program at a folder of its own leaves the next test the usual one.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A property list document in the XML form around body (the root element).
std::string plistXml(const std::string& body);
} // namespace testenv
