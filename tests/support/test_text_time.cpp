// Text copies into caller-sized buffers, rounding, the offset rotation and the time helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "TestEnv.h"
#include "text.h"
#include "ytime.h"

namespace {

// The size is the whole capacity handed to the copy, terminating NUL included, so at most size - 1
// bytes of the text can appear in the expected result.
struct CopyCase {
  const char* name;
  std::string text;
  int size;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CopyCase; failures then show the case name.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class StringToBuffer : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StringToBuffer, CopiesAsciiCutAndOtherTextWholeOrNothing) {
  const CopyCase& c = GetParam();
  // Filling with '#' also exposes a missing NUL: for "abc" with size 1, byte 0 must become NUL and
  // the next 8 bytes must stay '#'.
  std::string buffer(static_cast<size_t>(c.size) + 8, '#'); // guard bytes after the buffer
  char* result = YstringToBuffer(c.text, buffer.data(), c.size);
  EXPECT_EQ(result, buffer.data());
  EXPECT_EQ(std::string(buffer.c_str()), c.expected);
  EXPECT_EQ(buffer.substr(static_cast<size_t>(c.size)), std::string(8, '#'));
}

const std::string kHost200(200, 'h');
// "Ω" needs two bytes: 64 of them need 128 bytes, one more than a 128-byte buffer can take.
std::string omegas(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "\xCE\xA9";
  return s;
}

// ASCII text is cut, but text with multi-byte characters that does not fit gives an empty string,
// as a cut could split a character. With 63 omegas and "x" the text is 127 bytes, which with the
// NUL fills 128 exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringToBuffer,
    ::testing::Values(
        CopyCase{"ascii_fits", "localhost", 128, "localhost"},
        CopyCase{"ascii_cut_at_size_minus_one", kHost200, 128, kHost200.substr(0, 127)},
        CopyCase{"ascii_exactly_size_minus_one", std::string(127, 'a'), 128, std::string(127, 'a')},
        CopyCase{"title_cut_in_64", std::string(70, 't'), 64, std::string(63, 't')},
        CopyCase{"empty", "", 16, ""}, CopyCase{"size_one_holds_only_nul", "abc", 1, ""},
        CopyCase{"utf8_fits", "T\xC3\xA9l\xC3\xA9scope", 16, "T\xC3\xA9l\xC3\xA9scope"},
        CopyCase{"utf8_exactly_fits", omegas(63) + "x", 128, omegas(63) + "x"},
        CopyCase{"utf8_too_long_gives_empty", omegas(64), 128, ""},
        CopyCase{"utf8_long_host_gives_empty", omegas(100), 128, ""}),
    testenv::caseName);

// A size of zero or less writes nothing, not even a NUL, and the pointer passed in is returned as
// it came, null included.
TEST(StringToBufferEdges, UnusableBuffersAreLeftAlone) {
  char buf[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(YstringToBuffer("abc", buf, 0), buf);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(YstringToBuffer("abc", buf, -5), buf);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(YstringToBuffer("abc", nullptr, 10), nullptr);
}

struct RoundCase {
  double value;
  int n;
  double expected;
};

// Halves go toward positive infinity, not away from zero: -44.5 gives -44 where std::round would
// give -45. A negative n acts as 0, so 2.5 with n = -3 gives 3.
TEST(Round, HalfRoundsUpwardAtEveryScale) {
  const RoundCase cases[] = {
      {44.5, 0, 45},      {-44.5, 0, -44},
      {-44.6, 0, -45},    {44.4, 0, 44},
      {0.0, 0, 0},        {-0.5, 0, 0},
      {359.5, 0, 360},    {-180.0, 0, -180},
      {2.5, -3, 3},       {1.25, 1, 1.3},
      {-1.25, 1, -1.2},   {1.234, 2, 1.23},
      {-1.236, 2, -1.24}, {1234.5678, 3, 1234.568},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Yround(" << c.value << ", " << c.n << ")");
    EXPECT_NEAR(Yround(c.value, c.n), c.expected, 1e-9);
  }
}

struct RotateCase {
  const char* name;
  double x, y, pa;
  double az, el;
};

// The angle is in degrees and its sign counts even where the direction is the same: a step of x =
// 0.1 gives az 0.1 at 180 but -0.1 at -180. Normalizing the angle before the call would therefore
// change the result.
TEST(RotateOffset, TurnsTheInstrumentStepByThePositionAngle) {
  const RotateCase cases[] = {
      {"pa 360 Up", 0, -0.1, 360, 0, 0.1},
      {"pa 360 Right", 0.1, 0, 360, -0.1, 0},
      {"pa 90 Up", 0, -0.1, 90, 0.1, 0},
      {"pa -90 Up", 0, -0.1, -90, 0.1, 0},
      {"pa 180 Right", 0.1, 0, 180, 0.1, 0},
      {"pa -180 Right", 0.1, 0, -180, -0.1, 0},
      {"pa 30 Right", 0.1, 0, 30, -0.0866, 0.05},
      {"pa 30 Left parity -1", 0.1, 0, 30, -0.0866, 0.05},
      {"pa -30 Right", 0.1, 0, -30, 0.0866, -0.05},
      {"pa 30 Down", 0, 0.1, 30, -0.05, -0.0866},
      {"pa -30 Down", 0, 0.1, -30, -0.05, -0.0866},
      {"zero step", 0, 0, 45, 0, 0},
  };
  for (const RotateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 99 makes an output that is never written fail, even in the zero step case.
    double az = 99, el = 99;
    YrotateOffset(&az, &el, c.x, c.y, c.pa);
    // The table holds four decimals (0.0866 for 0.086603), hence the wide tolerance; the formula
    // below checks the same results closely.
    EXPECT_NEAR(az, c.az, 5e-5);
    EXPECT_NEAR(el, c.el, 5e-5);
    // el follows sin/cos of the signed angle whatever the sign; az flips with the sign.
    const double r = c.pa / 57.29577951308232;
    EXPECT_NEAR(el, std::sin(r) * c.x - std::cos(r) * c.y, 1e-12);
    const double azNeg = std::cos(r) * c.x + std::sin(r) * c.y;
    EXPECT_NEAR(az, c.pa < 0 ? azNeg : -azNeg, 1e-12);
  }
}

// A null pointer skips that output, and the other is still computed.
TEST(RotateOffset, EitherOutputMayBeLeftOut) {
  double az = 0;
  YrotateOffset(&az, nullptr, 0.1, 0, 180);
  EXPECT_NEAR(az, 0.1, 1e-12);
  double el = 0;
  YrotateOffset(nullptr, &el, 0, -0.1, 360);
  EXPECT_NEAR(el, 0.1, 1e-12);
}

// Sets TZ for one test so that local time differs from UT.
class FarTimeZone : public ::testing::Test {
protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
    ::setenv("TZ", "XYZ-5:30", 1); // five and a half hours east of Greenwich
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::string old_;
  // Tells a TZ that was unset from one set to an empty text, so that TearDown can restore either.
  bool had_ = false;
};

// 1700000000 leaves 80000 seconds after whole days, which is 22:13:20; local time in this zone
// would read 03:43:20.
TEST_F(FarTimeZone, UtTimeTextIsUniversalTime) {
  struct Case {
    int64_t t;
    const char* text;
  };
  for (const Case c : {Case{1700000000, "22:13:20"}, Case{0, "00:00:00"}, Case{86399, "23:59:59"},
                       Case{951825600, "12:00:00"}}) {
    SCOPED_TRACE(c.t);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(YutTimeText(buf, c.t), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

// The clock may tick between calls, so the results are bracketed by two readings instead of
// compared with one.
TEST(Time, CalendarSecondsMinusTheArgument) {
  const int64_t before = static_cast<int64_t>(::time(nullptr));
  const int64_t now = Ytime(0);
  const int64_t earlier = Ytime(3600);
  const int64_t after = static_cast<int64_t>(::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GE(earlier, before - 3600);
  EXPECT_LE(earlier, after - 3600);
}

TEST(Time, CurrentTimeHasMicroseconds) {
  const double before = static_cast<double>(::time(nullptr));
  const double t = YcurrentTime();
  EXPECT_GE(t, before);
  // time() drops the fraction, so nearly one second of the margin is normal.
  EXPECT_LT(t, before + 2);
  // Some reading within a few tries is not a whole second.
  bool fraction = false;
  for (int i = 0; i < 5 && !fraction; ++i)
    fraction = YcurrentTime() != std::floor(YcurrentTime());
  EXPECT_TRUE(fraction);
}

// Ysleep takes milliseconds: 120 must last at least 0.12 s. The upper limit is loose because a
// busy machine may wake the thread late. Zero and negative times return at once.
TEST(Time, SleepAndSecondsSince) {
  const auto start = std::chrono::steady_clock::now();
  Ysleep(120);
  const double elapsed = YsecondsSince(start);
  EXPECT_GE(elapsed, 0.12);
  EXPECT_LT(elapsed, 60.0);
  const auto again = std::chrono::steady_clock::now();
  Ysleep(0);
  Ysleep(-10);
  EXPECT_LT(YsecondsSince(again), 0.1);
}

} // namespace
