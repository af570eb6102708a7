// The one reading of numbers held as text or as stored values, shared by the preference store,
// the instrument list and the client's status replies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "TestEnv.h"
#include "cnumbers.h"
#include "plist.h"

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN(); // no number

// Each text as a decimal (kNone: refused) and as a whole number; the same table holds under a
// comma-decimal locale.
struct TextCase {
  const char* text;
  double decimal;
  int32_t whole;
};
const TextCase kTexts[] = {
    {"42", 42, 42},
    {"  -7", -7, -7},
    {"\t\r\n 3", 3, 3},
    {"12abc", 12, 12},
    {" 12.5x", 12.5, 12},
    {"2.75", 2.75, 2},
    {"+3.5e1", 35, 3},
    {"+.5", 0.5, 0},
    {"5.", 5, 5},
    {"1e3", 1000, 1},
    {"1e", 1, 1},
    {"1e+", 1, 1},
    {"1,5", 1, 1},
    {"1e-400", 0, 1},
    {"99999999999", 99999999999.0, INT32_MAX},
    {"-99999999999", -99999999999.0, INT32_MIN},
    // No number: a value that is not finite must never reach the angle arithmetic.
    {"nan", kNone, 0},
    {"-inf", kNone, 0},
    {"infinity", kNone, 0},
    {"1e400", kNone, 1},
    {"", kNone, 0},
    {"   ", kNone, 0},
    {"abc", kNone, 0},
    {"-", kNone, 0},
    {".", kNone, 0},
    {"e5", kNone, 0},
    {"+-5", kNone, 0},
    {"0x10", 0, 0},
};

void checkTexts() {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    double d = -1234;
    const bool read = YleadingDecimal(c.text, &d);
    if (std::isnan(c.decimal)) {
      EXPECT_FALSE(read);
      EXPECT_EQ(d, -1234) << "a refused text leaves the output alone";
      // Stored, it reads as 0 whatever the reader.
      EXPECT_EQ(YplistNumber(PlistValue::fromString(c.text)), 0.0);
    } else {
      EXPECT_TRUE(read);
      EXPECT_EQ(d, c.decimal);
      EXPECT_EQ(YplistNumber(PlistValue::fromString(c.text)), c.decimal);
    }
    EXPECT_EQ(YleadingInteger(c.text), c.whole);
    EXPECT_EQ(YplistInteger(PlistValue::fromString(c.text)), c.whole);
  }
}
} // namespace

TEST(LeadingNumbers, ReadTheSameForEveryReaderAndRefuseWhatIsNotFinite) {
  checkTexts();
}

TEST(LeadingNumbers, KeepTheirPointUnderACommaDecimalLocale) {
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  checkTexts();
}

TEST(StoredNumbers, EveryKindOfValueReadsAsAFiniteNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    PlistValue value;
    double number;
    int32_t whole;
  } cases[] = {
      {"real", PlistValue::fromReal(-120.75), -120.75, -120},
      {"integer", PlistValue::fromInteger(5555), 5555, 5555},
      {"integer beyond int32", PlistValue::fromInteger(int64_t{1} << 40), 1099511627776.0,
       INT32_MAX},
      {"real beyond int32", PlistValue::fromReal(-1e300), -1e300, INT32_MIN},
      {"true", PlistValue::fromBool(true), 1, 1},
      {"false", PlistValue::fromBool(false), 0, 0},
      {"data", PlistValue::fromData({1, 2}), 0, 0},
      {"real nan", PlistValue::fromReal(std::nan("")), 0, 0},
      {"real inf", PlistValue::fromReal(inf), 0, 0},
      {"real -inf", PlistValue::fromReal(-inf), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YplistNumber(c.value), c.number);
    EXPECT_EQ(YplistInteger(c.value), c.whole);
  }
}
