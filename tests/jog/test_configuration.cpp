// The configuration in force without a window: the store's manual values and their defaults,
// an instrument of the list with its step settings, an index beyond the list, and the step
// remembered per configuration.
#include <gtest/gtest.h>

#include "Configuration.h"
#include "TestEnv.h"
#include "prefs.h"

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

class Config : public testing::Test {
protected:
  void SetUp() override {
    // Every test starts from an empty per-user store; none writes the shared one.
    for (const char* key : {kKeyConfiguration, kKeyHost, kKeyPort, kKeyOffset, kKeyElsign,
                            kKeyParity, kKeyMaxStep, kKeyMaxTotal, "dbe_step_0", "dbe_step_1"})
      UserDefaults::standardUserDefaults().removeObjectForKey(key);
  }
};

TEST_F(Config, AnEmptyStoreGivesTheManualDefaults) {
  const Configuration c = loadConfiguration(listOf(kList), false);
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
  EXPECT_EQ(storedStep(c, false), 0.1);
}

TEST_F(Config, TheManualValuesAndStepsComeFromTheSetUpsOwnStore) {
  YprefPutCString(kKeyHost, "tcs9", false);
  YprefPutInt(kKeyPort, 900, false);
  YprefPutDouble(kKeyOffset, 12.5, false);
  YprefPutDouble(kKeyMaxStep, 3, false);
  storeStep(0, 2, false);
  const Configuration c = loadConfiguration(std::nullopt, false);
  EXPECT_EQ(c.host, "tcs9");
  EXPECT_EQ(c.port, 900);
  EXPECT_EQ(c.offset, 12.5);
  EXPECT_EQ(c.limits.maxStep, 3);
  EXPECT_EQ(storedStep(c, false), 2);
  // The shared set-up has a store of its own.
  const Configuration shared = loadConfiguration(std::nullopt, true);
  EXPECT_EQ(shared.host, "localhost");
  EXPECT_EQ(storedStep(shared, true), 0.1);
}

TEST_F(Config, AnInstrumentBringsItsValuesStepsUnitAndLimits) {
  YprefPutInt(kKeyConfiguration, 1, false);
  storeStep(1, 0.05, false);
  const Configuration c = loadConfiguration(listOf(kList), false);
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
  EXPECT_EQ(storedStep(c, false), 0.05);

  YprefPutInt(kKeyConfiguration, 2, false);
  const Configuration bare = loadConfiguration(listOf(kList), false);
  EXPECT_EQ(bare.name, "Instrument 2");
  EXPECT_EQ(bare.host, "");
  EXPECT_EQ(bare.port, 77);
  EXPECT_EQ(bare.steps.size(), kStepPresets.size()); // an empty list keeps the presets
  EXPECT_EQ(configurationTitles(listOf(kList)),
            (std::vector<std::string>{"Manual", "Imager", "Instrument 2"}));
}

TEST_F(Config, AnIndexBeyondTheListFallsBackToManualAndIsKept) {
  YprefPutInt(kKeyConfiguration, 7, false);
  EXPECT_EQ(loadConfiguration(listOf(kList), false).index, 0);
  EXPECT_EQ(YprefGetInt(kKeyConfiguration, 0, false), 7);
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
