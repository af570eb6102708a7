#pragma once
// Shared helpers of the Logger tests: a pinned time zone, fixed clocks, reading log files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Logger.h"
#include "Screen.h"
#include "ScreenFakes.h"
#include "TestEnv.h"
#include "bundle.h"

namespace logtest {

// Five hours east of Greenwich, no summer time: local and UT stamps always differ.
inline constexpr const char* kZone = "XST-5";

// Seconds since 1970 of a local calendar time in the pinned zone.
inline int64_t localTime(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&tm));
}

inline Logger::Clock fixedClock(int64_t t) {
  return [t] { return t; };
}

inline std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = testenv::readFile(path);
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start)); // an unterminated last line shows as such
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text of a log line after its "Mmm dd hh:mm:ss " stamp; fails the test on a bad stamp.
inline std::string textOf(const std::string& line) {
  static const std::regex stamp("^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  EXPECT_TRUE(std::regex_search(line, stamp)) << "no stamp in '" << line << "'";
  return line.size() >= 16 ? line.substr(16) : std::string();
}

inline std::vector<std::string> fileTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (const std::string& line : fileLines(path))
    texts.push_back(textOf(line));
  return texts;
}

inline std::string buildLine() {
  return std::string("build= ") + YbundleVersion() + " (" + YbundleShortVersion() + ")";
}

inline std::string userLogs() {
  return std::string(std::getenv("XDG_STATE_HOME")) + "/Logs/" + YbundleExecutable();
}

inline std::string sharedLogs() {
  return std::string(std::getenv("SKYJOGGER_SHARED_ROOT")) + "/Logs/" + YbundleExecutable();
}

// Pins the time zone and leaves the screen as each test found it: nothing installed.
class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", kZone, 1);
    tzset();
    screen::installNoticeOpener(nullptr);
    screen::installMainThread(nullptr);
  }
  void TearDown() override {
    screen::installNoticeOpener(nullptr);
    screen::installMainThread(nullptr);
  }
};

// With a main thread and a recording notice opener installed.
class ScreenTest : public LoggerTest {
protected:
  void SetUp() override {
    LoggerTest::SetUp();
    main = std::make_shared<fakes::FakeMainThread>();
    notices = std::make_shared<fakes::FakeNoticeOpener>(main.get());
    screen::installMainThread(main);
    screen::installNoticeOpener(notices);
  }
  void TearDown() override {
    main->drain();
    LoggerTest::TearDown();
    notices.reset();
    main.reset();
  }
  std::shared_ptr<fakes::FakeMainThread> main;
  std::shared_ptr<fakes::FakeNoticeOpener> notices;
};

} // namespace logtest
