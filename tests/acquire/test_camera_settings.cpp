// The acquisition camera's settings: the manual configuration's read back as stored, with "not
// set" (0) for the frame's or the configuration's own; a stored value of the wrong kind or out
// of range, and an instrument's entry out of range, refused for the default and told.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AcquireConfig.h"
#include "NoticeRecorder.h"
#include "TestEnv.h"
#include "folders.h"
#include "prefs.h"
#include "sharedsetup.h"

using namespace acquire;

namespace {

// In the shared set-up, with a shared root of its own.
class CameraSettings : public testing::Test {
protected:
  void SetUp() override {
    const std::string root = testenv::freshDir("camera") + "/Library";
    ::setenv("SKYJOGGER_SHARED_ROOT", root.c_str(), 1);
    ASSERT_TRUE(YcreateFolder(root + "/Preferences", true, 0777));
    sharedSetup = true;
  }
  void TearDown() override { sharedSetup = false; }
};

bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

TEST_F(CameraSettings, WhatIsStoredReadsBackAndWhatIsNotSetIsTheFramesOwn) {
  AcquireConfig set;
  set.frames = "/data/guider";
  set.boresightX = 512.5;
  set.boresightY = 400;
  set.plateScale = 0.18;
  set.rotation = -12.5;
  set.parity = -1;
  set.saturation = 60000;
  ASSERT_TRUE(storeManualAcquire(set));
  EXPECT_EQ(loadManualAcquire(), set);
  EXPECT_EQ(YprefGetDouble("dbe_plateScale", 0, true), 0.18); // under the keys it always had

  ASSERT_TRUE(storeManualAcquire(AcquireConfig{}));
  const AcquireConfig unset = loadManualAcquire();
  EXPECT_TRUE(std::isnan(unset.boresightX) && std::isnan(unset.boresightY));
  EXPECT_TRUE(std::isnan(unset.parity));
  EXPECT_TRUE(std::isnan(unset.saturation));
  EXPECT_EQ(unset.plateScale, kDefaultPlateScale);
  EXPECT_EQ(YprefGetDouble("dbe_detectorParity", 7, true), 0); // "not set" is stored as 0
}

TEST_F(CameraSettings, AStoredValueOutOfRangeOrOfAnotherKindIsRefusedAndTold) {
  const struct Case {
    const char* key;
    double number; // stored when text is null
    const char* text;
    double AcquireConfig::*field;
    double reads;
  } cases[] = {
      {"dbe_plateScale", -0.3, nullptr, &AcquireConfig::plateScale, kDefaultPlateScale},
      {"dbe_detectorParity", 2, nullptr, &AcquireConfig::parity, NAN},
      {"dbe_boresightX", -40, nullptr, &AcquireConfig::boresightX, NAN},
      {"dbe_saturation", 0, "high", &AcquireConfig::saturation, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(storeManualAcquire(AcquireConfig{}));
    ASSERT_TRUE(c.text ? YprefPutString(c.key, c.text, true)
                       : YprefPutDouble(c.key, c.number, true));
    testenv::NoticeRecorder notices;
    const AcquireConfig read = loadManualAcquire();
    EXPECT_TRUE(same(read.*c.field, c.reads)) << read.*c.field;
    EXPECT_EQ(notices.countWith(std::string("the stored ") + c.key), 1);
  }
}

TEST_F(CameraSettings, AnInstrumentsEntryOutOfRangeKeepsTheDefaultAndIsTold) {
  PlistDict imager{{"name", PlistValue::fromString("Imager")},
                   {"plateScale", PlistValue::fromReal(-1)},
                   {"detectorParity", PlistValue::fromInteger(-1)},
                   {"saturation", PlistValue::fromReal(-5)}};
  const std::optional<PlistValue> list =
      PlistValue::fromArray({PlistValue::fromDict(std::move(imager))});
  testenv::NoticeRecorder notices;
  const AcquireConfig c = loadAcquireConfig(list, 1);
  EXPECT_EQ(c.plateScale, kDefaultPlateScale);
  EXPECT_EQ(c.parity, -1);
  EXPECT_TRUE(std::isnan(c.saturation));
  EXPECT_EQ(notices.countWith("the instrument list's \"Imager\" plateScale -1"), 1);
  EXPECT_EQ(notices.countWith("the instrument list's \"Imager\" saturation -5"), 1);
  EXPECT_EQ(notices.countWith("detectorParity"), 0);
}
