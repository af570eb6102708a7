// Settings declared once: what a stored value reads back as in each kind, what is refused for
// the default (and told once, with where), what a put refuses or could not write, the stored
// form of a switch, and the back-end each scope uses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "NoticeRecorder.h"
#include "TestEnv.h"
#include "folders.h"
#include "plist.h"
#include "prefs.h"
#include "setting.h"
#include "sharedsetup.h"

namespace {

bool upToTen(const int32_t& v) {
  return v >= 0 && v <= 10;
}

const Setting<int32_t> kWhole{
    .key = "t_whole", .fallback = 5, .accepts = upToTen, .acceptsText = "a number from 0 to 10"};
const Setting<double> kReal{.key = "t_real", .fallback = 1.5};
const Setting<bool> kSwitch{.key = "t_switch", .fallback = true};
const Setting<bool> kNumberSwitch{.key = "t_numberSwitch", .fallback = false, .asNumber = true};
const Setting<std::string> kText{.key = "t_text", .fallback = "none"};
const Setting<bool> kUserSwitch{
    .key = "t_userSwitch", .fallback = false, .scope = SettingScope::User};

// Every test runs in the shared set-up, with a shared root of its own.
class Settings : public testing::Test {
protected:
  void SetUp() override {
    root_ = testenv::freshDir("setting") + "/Library";
    sharedRoot_.emplace("SKYJOGGER_SHARED_ROOT", root_);
    ASSERT_TRUE(YcreateFolder(root_ + "/Preferences", true, 0777));
    sharedSetup = true;
    UserDefaults::standardUserDefaults().removeObjectForKey(kUserSwitch.key);
  }
  void TearDown() override { sharedSetup = false; }
  // The stored value as the store holds it, of whatever kind.
  static std::optional<PlistValue> raw(const std::string& key, bool shared = true) {
    return YprefGetValue(key, shared);
  }
  std::string root_;
  std::optional<testenv::ScopedEnv> sharedRoot_;
};

struct ReadCase {
  const char* what;
  PlistValue stored;
  std::optional<double> reads; // nothing: refused, the default is read
};

// Each case under a key of its own, so that each refusal is a text of its own (told once).
template <typename T>
void expectReads(const Setting<T>& declared, const std::vector<ReadCase>& cases) {
  int n = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(declared.key) + ": " + c.what);
    Setting<T> s = declared;
    s.key += std::to_string(n++);
    ASSERT_TRUE(YprefPutShared(s.key, c.stored));
    testenv::NoticeRecorder told;
    const T got = s.get();
    if (c.reads) {
      EXPECT_EQ(static_cast<double>(got), *c.reads);
      EXPECT_TRUE(told.all().empty());
    } else {
      EXPECT_EQ(got, s.fallback);
      EXPECT_EQ(told.countWith("the stored " + s.key + " "), 1);
    }
  }
}

TEST_F(Settings, AWholeNumberReadsFromAnIntegerARealCutOrAWholeText) {
  expectReads(kWhole, {
                          {"integer", PlistValue::fromInteger(7), 7},
                          {"real, cut toward zero", PlistValue::fromReal(2.7), 2},
                          {"text of a whole number", PlistValue::fromString("10"), 10},
                          {"boolean", PlistValue::fromBool(true), std::nullopt},
                          {"beyond the accepted", PlistValue::fromInteger(11), std::nullopt},
                          {"below the accepted", PlistValue::fromInteger(-1), std::nullopt},
                          {"beyond int32", PlistValue::fromInteger(5000000000), std::nullopt},
                          {"text with more after it", PlistValue::fromString("7x"), std::nullopt},
                          {"text that is no number", PlistValue::fromString("yes"), std::nullopt},
                          {"text of a real", PlistValue::fromString("2.5"), std::nullopt},
                          {"list", PlistValue::fromArray(), std::nullopt},
                      });
}

TEST_F(Settings, ANumberIsFiniteFromANumberOrAWholeText) {
  expectReads(kReal, {
                         {"real", PlistValue::fromReal(-0.25), -0.25},
                         {"integer", PlistValue::fromInteger(3), 3},
                         {"text", PlistValue::fromString("1e2"), 100},
                         {"not a number", PlistValue::fromReal(std::nan("")), std::nullopt},
                         {"infinite", PlistValue::fromReal(HUGE_VAL), std::nullopt},
                         {"text with a comma", PlistValue::fromString("1,5"), std::nullopt},
                         {"text with blanks", PlistValue::fromString(" 1.5"), std::nullopt},
                     });
}

TEST_F(Settings, ASwitchIsABooleanOrANumberThatIsZeroOrOne) {
  expectReads(kSwitch, {
                           {"false", PlistValue::fromBool(false), 0},
                           {"integer 1", PlistValue::fromInteger(1), 1},
                           {"integer 0", PlistValue::fromInteger(0), 0},
                           {"text 0", PlistValue::fromString("0"), 0},
                           {"integer 2", PlistValue::fromInteger(2), std::nullopt},
                           {"text yes", PlistValue::fromString("yes"), std::nullopt},
                           {"real 0.5", PlistValue::fromReal(0.5), std::nullopt},
                       });
}

TEST_F(Settings, ATextReadsOnlyFromAText) {
  ASSERT_TRUE(YprefPutShared(kText.key, PlistValue::fromString("tcs.site")));
  EXPECT_EQ(kText.get(), "tcs.site");
  ASSERT_TRUE(YprefPutShared(kText.key, PlistValue::fromInteger(5)));
  testenv::NoticeRecorder told;
  EXPECT_EQ(kText.get(), "none");
  EXPECT_EQ(told.countWith("the stored t_text 5 is not a text"), 1);
}

TEST_F(Settings, AMissingValueGivesTheDefaultAndTellsNothing) {
  testenv::NoticeRecorder told;
  EXPECT_EQ(kWhole.get(), 5);
  EXPECT_EQ(kReal.get(), 1.5);
  EXPECT_TRUE(kSwitch.get());
  EXPECT_EQ(kText.get(), "none");
  EXPECT_TRUE(told.all().empty());
}

// Every read finds the value again; the user hears of it once, with the file to mend.
TEST_F(Settings, ARefusedValueIsToldOnceWithItsFileAndWhatIsUsed) {
  Setting<bool> s = kSwitch;
  s.key = "t_toldOnce";
  ASSERT_TRUE(YprefPutShared(s.key, PlistValue::fromString("yes")));
  testenv::NoticeRecorder told;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(s.get());
  EXPECT_EQ(told.all(), std::vector<std::string>{"the stored t_toldOnce \"yes\" is not on or off "
                                                 "(1 or 0) ('" +
                                                 YprefSharedPath() + "'): on is used instead"});
}

TEST_F(Settings, APutStoresOnlyWhatTheSettingAccepts) {
  std::string why;
  EXPECT_FALSE(kWhole.put(11, &why));
  EXPECT_EQ(why, "t_whole 11 is not a number from 0 to 10");
  EXPECT_FALSE(raw(kWhole.key).has_value());
  EXPECT_FALSE(kReal.put(std::numeric_limits<double>::infinity(), &why));
  EXPECT_FALSE(raw(kReal.key).has_value());

  EXPECT_TRUE(kWhole.put(10, &why));
  EXPECT_EQ(kWhole.get(), 10);
  EXPECT_EQ(*raw(kWhole.key)->integer(), 10);
  EXPECT_TRUE(kReal.put(-2.5));
  EXPECT_EQ(*raw(kReal.key)->real(), -2.5);
  EXPECT_TRUE(kText.put("x"));
  EXPECT_EQ(*raw(kText.key)->string(), "x");
}

// A regular file where the Preferences folder should be: nothing can be written there.
TEST_F(Settings, APutThatCouldNotBeWrittenSaysSoAndRememberTellsTheUserOnce) {
  std::filesystem::remove_all(root_ + "/Preferences");
  testenv::writeFile(root_ + "/Preferences", "not a folder");
  std::string why;
  EXPECT_FALSE(kWhole.put(3, &why));
  EXPECT_EQ(why, "t_whole could not be written to '" + YprefSharedPath() + "'");

  testenv::NoticeRecorder told;
  EXPECT_FALSE(kWhole.remember(4));
  EXPECT_FALSE(kWhole.remember(4));
  EXPECT_EQ(told.countWith("t_whole could not be written to '" + YprefSharedPath() +
                           "': 4 holds until the program ends"),
            1);
  // A refused value is not in force either: it is not said to hold.
  EXPECT_FALSE(kWhole.remember(12));
  EXPECT_EQ(told.countWith("t_whole 12 is not a number from 0 to 10"), 1);
  EXPECT_EQ(told.countWith("12 holds"), 0);
}

// The window's switches have always been boolean elements, "Confirm moves" the integer 1 or 0.
TEST_F(Settings, ASwitchKeepsItsStoredForm) {
  ASSERT_TRUE(kSwitch.put(false));
  ASSERT_TRUE(raw(kSwitch.key)->boolean());
  EXPECT_FALSE(*raw(kSwitch.key)->boolean());
  ASSERT_TRUE(kNumberSwitch.put(true));
  ASSERT_TRUE(raw(kNumberSwitch.key)->integer());
  EXPECT_EQ(*raw(kNumberSwitch.key)->integer(), 1);
  EXPECT_TRUE(kNumberSwitch.get());
}

TEST_F(Settings, EachScopeKeepsToItsBackEnd) {
  // A per-user setting stays per user in the shared set-up.
  ASSERT_TRUE(kUserSwitch.put(true));
  EXPECT_FALSE(raw(kUserSwitch.key, true).has_value());
  EXPECT_TRUE(*raw(kUserSwitch.key, false)->boolean());
  EXPECT_TRUE(kUserSwitch.get());
  // A setting of the set-up follows it, and is not seen from the other.
  ASSERT_TRUE(kWhole.put(8));
  sharedSetup = false;
  EXPECT_EQ(kWhole.get(), 5);
  EXPECT_TRUE(kUserSwitch.get());
  sharedSetup = true;
  EXPECT_EQ(kWhole.get(), 8);
}

// A value from elsewhere (an instrument of the list) is checked as a stored one is.
TEST_F(Settings, ACheckedValueFromElsewhereIsRefusedTheSameWay) {
  testenv::NoticeRecorder told;
  EXPECT_EQ(kWhole.checked(9, "the list's port"), 9);
  EXPECT_EQ(kWhole.checked(109633, "the list's port"), 5);
  EXPECT_EQ(told.all(), std::vector<std::string>{"the list's port 109633 is not a number from 0 to "
                                                 "10: 5 is used instead"});
}

} // namespace
