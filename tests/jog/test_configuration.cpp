// The configuration in force without a window: the store's manual values and their defaults,
// an instrument of the list with its step settings, an index beyond the list, the step
// remembered per configuration, values out of their ranges, and storing the manual values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Configuration.h"
#include "NoticeRecorder.h"
#include "TestEnv.h"
#include "prefs.h"
#include "sharedsetup.h"

using namespace jog;

namespace {
std::optional<PlistValue> listOf(const std::string& body) {
  const std::string xml = testenv::plistXml(body);
  return YparsePlist(xml.data(), xml.size());
}

const char* kList = R"(<array>
  <dict><key>name</key><string>Imager</string><key>tcsHost</key><string>tcs1</string>
        <key>tcsPort</key><integer>900</integer><key>offset</key><real>35.5</real>
        <key>elevationSign</key><real>1</real><key>parity</key><real>-1</real>
        <key>steps</key><array><real>0.05</real><string>x</string><integer>3</integer>
                            <real>-1</real></array>
        <key>stepUnit</key><string>mm</string>
        <key>maxStep</key><real>4</real><key>maxTotal</key><integer>20</integer></dict>
  <dict><key>tcsPort</key><string>77x</string><key>steps</key><array/></dict>
</array>)";
} // namespace

// Every test starts from an empty per-user store in the per-user set-up; none writes the shared
// one but the test that says so.
class Config : public testing::Test {
protected:
  void SetUp() override {
    sharedSetup = false;
    for (const std::string& key : keys())
      UserDefaults::standardUserDefaults().removeObjectForKey(key);
  }
  void TearDown() override { sharedSetup = false; }
  static std::vector<std::string> keys() {
    namespace s = settings;
    return {s::configuration.key, s::host.key,           s::port.key,         s::offset.key,
            s::elsign.key,        s::parity.key,         s::maxStep.key,      s::maxTotal.key,
            s::step(0).key,       s::step(1).key,        s::confirmMoves.key, s::followTarget.key,
            s::nightVision.key,   s::refreshSeconds.key, s::staleSeconds.key};
  }
};

TEST_F(Config, AnEmptyStoreGivesTheManualDefaults) {
  const Configuration c = loadConfiguration(listOf(kList));
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.name, "Manual");
  EXPECT_EQ(c.host, "localhost");
  EXPECT_EQ(c.port, 5801);
  EXPECT_EQ(c.offset, -120.0);
  EXPECT_EQ(c.elsign, -1.0);
  EXPECT_EQ(c.parity, 1.0);
  EXPECT_EQ(c.steps, (std::vector<double>{0.1, 0.25, 0.5, 1, 2, 5, 10}));
  EXPECT_EQ(c.stepUnit, "\u2033");
  EXPECT_EQ(c.limits.maxStep, 10);
  EXPECT_EQ(c.limits.maxTotal, 60);
  EXPECT_EQ(storedStep(c), 0.1);
}

TEST_F(Config, TheManualValuesAndStepsComeFromTheSetUpsOwnStore) {
  YprefPutCString("dbe_tcs_host", "tcs9", false);
  YprefPutInt("dbe_tcs_port", 900, false);
  YprefPutDouble("dbe_offset", 12.5, false);
  YprefPutDouble("dbe_maxStep", 3, false);
  YprefPutDouble("dbe_step_0", 2, false);
  const Configuration c = loadConfiguration(std::nullopt);
  EXPECT_EQ(c.host, "tcs9");
  EXPECT_EQ(c.port, 900);
  EXPECT_EQ(c.offset, 12.5);
  EXPECT_EQ(c.limits.maxStep, 3);
  EXPECT_EQ(storedStep(c), 2);
  // The shared set-up has a store of its own.
  sharedSetup = true;
  const Configuration shared = loadConfiguration(std::nullopt);
  EXPECT_EQ(shared.host, "localhost");
  EXPECT_EQ(storedStep(shared), 0.1);
}

TEST_F(Config, AnInstrumentBringsItsValuesStepsUnitAndLimits) {
  YprefPutInt("dbe_configuration", 1, false);
  YprefPutDouble("dbe_step_1", 0.05, false);
  const Configuration c = loadConfiguration(listOf(kList));
  EXPECT_EQ(c.index, 1);
  EXPECT_EQ(c.name, "Imager");
  EXPECT_EQ(c.host, "tcs1");
  EXPECT_EQ(c.port, 900);
  EXPECT_EQ(c.offset, 35.5);
  EXPECT_EQ(c.elsign, 1);
  EXPECT_EQ(c.parity, -1);
  EXPECT_EQ(c.steps, (std::vector<double>{0.05, 3})); // only positive numbers count
  EXPECT_EQ(c.stepUnit, "mm");
  EXPECT_EQ(c.limits.maxStep, 4);
  EXPECT_EQ(c.limits.maxTotal, 20);
  EXPECT_EQ(storedStep(c), 0.05);

  YprefPutInt("dbe_configuration", 2, false);
  const Configuration bare = loadConfiguration(listOf(kList));
  EXPECT_EQ(bare.name, "Instrument 2");
  EXPECT_EQ(bare.host, "");
  EXPECT_EQ(bare.port, 77);
  EXPECT_EQ(bare.steps.size(), kStepPresets.size()); // an empty list keeps the presets
  EXPECT_EQ(configurationTitles(listOf(kList)),
            (std::vector<std::string>{"Manual", "Imager", "Instrument 2"}));
}

TEST_F(Config, AnIndexBeyondTheListFallsBackToManualAndIsKept) {
  YprefPutInt("dbe_configuration", 7, false);
  EXPECT_EQ(loadConfiguration(listOf(kList)).index, 0);
  EXPECT_EQ(YprefGetInt("dbe_configuration", 0, false), 7);
}

namespace {
// One stored value out of its range, the value read instead (the default), and what the
// notice names.
struct OutOfRange {
  const char* key;
  PlistValue stored;
  std::function<double()> read;
  double expected;
  const char* shown;
};

std::vector<OutOfRange> outOfRangeCases() {
  namespace s = settings;
  return {
      // The ledger's cases: a port that the client would wrap to 44097, a parity that sends
      // moves of 0.00, an elevation sign used as a factor, a switch that read as off.
      {"dbe_tcs_port", PlistValue::fromInteger(109633),
       [] { return loadManualConfiguration().port; }, 5801, "109633"},
      {"dbe_parity", PlistValue::fromReal(0), [] { return loadManualConfiguration().parity; }, 1,
       "0"},
      {"dbe_elsign", PlistValue::fromReal(7.5), [] { return loadManualConfiguration().elsign; }, -1,
       "7.5"},
      {"dbe_confirmMoves", PlistValue::fromString("yes"),
       [] { return s::confirmMoves.get() ? 1.0 : 0.0; }, 1, "\"yes\""},
      {"dbe_tcs_port", PlistValue::fromInteger(65536),
       [] { return loadManualConfiguration().port; }, 5801, "65536"},
      {"dbe_tcs_port", PlistValue::fromString("5801x"),
       [] { return loadManualConfiguration().port; }, 5801, "\"5801x\""},
      {"dbe_offset", PlistValue::fromReal(std::nan("")),
       [] { return loadManualConfiguration().offset; }, -120, "nan"},
      {"dbe_parity", PlistValue::fromString("-1 "), [] { return loadManualConfiguration().parity; },
       1, "\"-1 \""},
      {"dbe_elsign", PlistValue::fromBool(true), [] { return loadManualConfiguration().elsign; },
       -1, "true"},
      {"dbe_maxStep", PlistValue::fromReal(0),
       [] { return loadManualConfiguration().limits.maxStep; }, 10, "0"},
      {"dbe_maxTotal", PlistValue::fromReal(-60),
       [] { return loadManualConfiguration().limits.maxTotal; }, 60, "-60"},
      {"dbe_configuration", PlistValue::fromInteger(-2),
       [] { return static_cast<double>(loadConfiguration(std::nullopt).index); }, 0, "-2"},
      {"dbe_step_0", PlistValue::fromReal(-0.5), [] { return storedStep(Configuration{}); }, 0.1,
       "-0.5"},
      {"dbe_followTarget", PlistValue::fromInteger(2),
       [] { return s::followTarget.get() ? 1.0 : 0.0; }, 1, "2"},
      {"dbe_nightVision", PlistValue::fromString("YES"),
       [] { return s::nightVision.get() ? 1.0 : 0.0; }, 0, "\"YES\""},
      {"dbe_refreshSeconds", PlistValue::fromReal(0.4),
       [] { return static_cast<double>(s::refreshSeconds.get()); }, 10, "0.4"},
      {"dbe_staleSeconds", PlistValue::fromInteger(0), [] { return s::staleSeconds.get(); }, 60,
       "0"},
  };
}
} // namespace

// Both programs read through these settings: a value out of range is never used. The default
// is, and the user is told which key of which file holds what.
TEST_F(Config, AStoredValueOutOfRangeIsRefusedForTheDefaultWithANotice) {
  for (const OutOfRange& c : outOfRangeCases()) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.shown);
    for (const std::string& key : keys())
      UserDefaults::standardUserDefaults().removeObjectForKey(key);
    ASSERT_TRUE(UserDefaults::standardUserDefaults().setObject(c.stored, c.key));
    testenv::NoticeRecorder told;
    EXPECT_EQ(c.read(), c.expected);
    EXPECT_EQ(told.countWith(std::string("the stored ") + c.key + " " + c.shown + " is not "), 1)
        << (told.all().empty() ? "" : told.all().front());
    EXPECT_EQ(told.countWith("('" + YprefPath(false) + "')"), 1);
  }
}

TEST_F(Config, ValuesAtTheEdgesOfTheirRangesAreKept) {
  YprefPutInt("dbe_tcs_port", 65535, false);
  YprefPutDouble("dbe_offset", -400, false); // the position angle wraps it
  YprefPutDouble("dbe_elsign", 1, false);
  YprefPutInt("dbe_parity", -1, false);
  YprefPutDouble("dbe_maxStep", 1e-3, false);
  testenv::NoticeRecorder told;
  Configuration c = loadManualConfiguration();
  EXPECT_EQ(c.port, 65535);
  EXPECT_EQ(c.offset, -400);
  EXPECT_EQ(c.elsign, 1);
  EXPECT_EQ(c.parity, -1);
  EXPECT_EQ(c.limits.maxStep, 1e-3);
  // No server, as a port of 0 or below has always meant.
  for (int noServer : {0, -5}) {
    YprefPutInt("dbe_tcs_port", noServer, false);
    EXPECT_EQ(loadManualConfiguration().port, noServer);
  }
  EXPECT_TRUE(told.all().empty());
}

// An instrument's values are not stored settings, but a port or a sign out of range does the
// same harm: refused the same way, for the manual configuration's defaults.
TEST_F(Config, AnInstrumentsValueOutOfRangeIsRefusedTheSameWay) {
  YprefPutInt("dbe_configuration", 1, false);
  const char* list = R"(<array>
    <dict><key>name</key><string>Wide</string><key>tcsHost</key><string>tcs1</string>
          <key>tcsPort</key><integer>109633</integer><key>offset</key><real>35.5</real>
          <key>elevationSign</key><real>7.5</real><key>parity</key><integer>0</integer></dict>
  </array>)";
  testenv::NoticeRecorder told;
  const Configuration c = loadConfiguration(listOf(list));
  EXPECT_EQ(c.port, 5801);
  EXPECT_EQ(c.offset, 35.5);
  EXPECT_EQ(c.elsign, -1);
  EXPECT_EQ(c.parity, 1);
  EXPECT_EQ(told.countWith("the instrument list's \"Wide\" tcsPort 109633 is not a port number "
                           "of at most 65535: 5801 is used instead"),
            1);
  EXPECT_EQ(told.countWith("\"Wide\" elevationSign 7.5 is not +1 or -1"), 1);
  EXPECT_EQ(told.countWith("\"Wide\" parity 0 is not +1 or -1"), 1);
}

TEST_F(Config, StoringTheManualConfigurationChecksEveryValueBeforeItStoresOne) {
  Configuration c;
  c.host = "tcs2";
  c.port = 109633;
  jog::Stored stored = storeManualConfiguration(c, kConfirmedValues);
  EXPECT_EQ(stored.refused, "port 109633 is not a port number of at most 65535");
  EXPECT_TRUE(stored.unwritten.empty());
  // The host, named before the port, was not stored either.
  EXPECT_FALSE(YprefGetValue("dbe_tcs_host", false).has_value());

  c.port = 900;
  c.offset = 12.5;
  c.limits.maxStep = 99; // not among the values named
  stored = storeManualConfiguration(c, kConfirmedValues);
  EXPECT_TRUE(stored.ok()) << stored.refused << stored.unwritten;
  const Configuration back = loadManualConfiguration();
  EXPECT_EQ(back.host, "tcs2");
  EXPECT_EQ(back.port, 900);
  EXPECT_EQ(back.offset, 12.5);
  EXPECT_EQ(back.limits.maxStep, 10);
  const ManualValue onlyMaxStep[] = {ManualValue::MaxStep};
  EXPECT_TRUE(storeManualConfiguration(c, onlyMaxStep).ok());
  EXPECT_EQ(loadManualConfiguration().limits.maxStep, 99);
}

// A regular file where the shared Preferences folder should be: nothing can be written.
TEST_F(Config, StoringSaysWhichValuesCouldNotBeWritten) {
  const std::string root = testenv::freshDir("unwritable") + "/Library";
  std::filesystem::create_directories(root);
  testenv::writeFile(root + "/Preferences", "a file");
  testenv::ScopedEnv sharedRoot("SKYJOGGER_SHARED_ROOT", root);
  sharedSetup = true;
  Configuration c;
  c.host = "tcs3";
  const ManualValue hostAndPort[] = {ManualValue::Host, ManualValue::Port};
  const jog::Stored stored = storeManualConfiguration(c, hostAndPort);
  EXPECT_TRUE(stored.refused.empty());
  EXPECT_EQ(stored.unwritten,
            "dbe_tcs_host, dbe_tcs_port could not be written to '" + YprefSharedPath() + "'");
}

TEST(ConfigText, NumbersReadAsATextFieldReadsThemInAnyLocale) {
  std::string why;
  testenv::ScopedLocale comma(testenv::commaDecimalLocale(&why));
  struct Case {
    const char* text;
    double d;
    int32_t i;
  } cases[] = {{" 12.5x", 12.5, 12}, {"-7", -7, -7},
               {"1,5", 1, 1},        {"", 0, 0},
               {"nan", 0, 0},        {"+.5", 0.5, 0},
               {"1e3", 1000, 1},     {"99999999999", 99999999999.0, INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leadingDouble(c.text), c.d);
    EXPECT_EQ(leadingInt(c.text), c.i);
  }
}

TEST(SetUp, APersonalAccountKeepsItsOwnSettings) {
  EXPECT_FALSE(decideSharedSetup("obsdev"));
  EXPECT_TRUE(decideSharedSetup("observer"));
}
