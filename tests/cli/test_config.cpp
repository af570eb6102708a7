// skyjog's settings: "config set" stores a value or says why not (exit status 2 for a value the
// key does not take, 1 when the store could not be written, and then nothing is shown or logged
// as set), and a stored value out of its range is refused with a message, for its default.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Skyjog.h"
#include "TestEnv.h"
#include "bundle.h"

namespace fs = std::filesystem;

namespace {

// The shared preference file of the test process's shared root (the set-up skyjog uses here).
std::string sharedPreferenceFile() {
  return std::string(std::getenv("SKYJOGGER_SHARED_ROOT")) + "/Preferences/" + YbundleIdentifier() +
         ".plist";
}

// Every log file below folder that holds text.
bool logsHold(const std::string& folder, const std::string& text) {
  if (!fs::is_directory(folder)) return false;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && testenv::readFile(e.path()).find(text) != std::string::npos)
      return true;
  return false;
}

} // namespace

TEST(SkyjogConfig, AValueOutOfItsRangeIsAUsageErrorAndNothingIsStored) {
  const struct {
    const char* key;
    const char* value;
    const char* says;
  } cases[] = {
      {"port", "109633", "port 109633 is not a port number of at most 65535"},
      {"port", "65536", "port 65536 is not a port number of at most 65535"},
      {"elsign", "7.5", "elevation sign 7.5 is not +1 or -1"},
      {"parity", "0", "parity 0 is not +1 or -1"},
      {"maxTotal", "-5", "largest total -5 is not a number above 0"},
      {"step", "0", "step 0 is not a number above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const SkyjogResult r = skyjog({"config", "set", c.key, c.value});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(std::string("skyjog: config set ") + c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto j = Json::parse(skyjog({"config", "--json"}).out);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["port"]->number, 5801);
  EXPECT_EQ((*j)["elsign"]->number, -1);
  EXPECT_EQ((*j)["parity"]->number, 1);
  EXPECT_EQ((*j)["max_total"]->number, 60);
  EXPECT_EQ((*j)["step"]->number, 0.1);
}

// What skyjog printed and exited with when the store could not be written was the fault: it
// said "port = 900" and exited 0 while nothing was stored.
TEST(SkyjogConfig, ASetThatCouldNotBeStoredExitsWithOneAndShowsNothingAsSet) {
  struct Case {
    const char* name;
    testenv::EnvChanges env;
    std::string file; // the file that could not be written
  };
  std::vector<Case> cases;
  {
    // The shared set-up, with a folder where the preference file should be.
    const std::string root = testenv::freshDir("shared-blocked") + "/Library";
    fs::create_directories(root + "/Preferences/" + YbundleIdentifier() + ".plist");
    cases.push_back({"shared",
                     {{"SKYJOGGER_SHARED_ROOT", root}},
                     root + "/Preferences/" + YbundleIdentifier() + ".plist"});
  }
  {
    // The per-user set-up (the shared root has a regular file where its Preferences folder
    // should be, so it cannot be used), with a regular file where the config folder should be.
    const std::string dir = testenv::freshDir("user-blocked");
    fs::create_directories(dir + "/shared");
    testenv::writeFile(dir + "/shared/Preferences", "a file");
    testenv::writeFile(dir + "/config", "a file");
    cases.push_back({"per user",
                     {{"SKYJOGGER_SHARED_ROOT", dir + "/shared"},
                      {"XDG_CONFIG_HOME", dir + "/config"},
                      {"XDG_STATE_HOME", dir + "/state"}},
                     dir + "/config/" + YbundleIdentifier() + ".plist"});
  }
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"port", "900", "dbe_tcs_port"},
          {"confirmMoves", "off", "dbe_confirmMoves"}}) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0]);
      SkyjogResult r = skyjog({"config", "set", args[0], args[1]}, c.env);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("skyjog: " + args[0] + " was not stored: " + args[2] +
                           " could not be written to '" + c.file + "'"),
                std::string::npos)
          << r.err;
      r = skyjog({"config", "set", args[0], args[1], "--json"}, c.env);
      EXPECT_EQ(r.code, 1);
      const auto j = Json::parse(r.out);
      ASSERT_TRUE(j) << r.out;
      EXPECT_FALSE((*j)["ok"]->b);
    }
  }
  // Nothing was written to the application log as set.
  EXPECT_FALSE(logsHold(testenv::root(), "config set port 900"));
}

// The ledger issue's cases, as a preference file edited by hand holds them: skyjog uses none
// of them, and says which and what it uses instead.
TEST(SkyjogConfig, AStoredValueOutOfRangeIsRefusedForItsDefaultWithAMessage) {
  ASSERT_EQ(skyjog({"config"}).code, 0); // the shared set-up's folders
  testenv::writeFile(sharedPreferenceFile(),
                     testenv::plistXml("<dict>"
                                       "<key>dbe_tcs_port</key><integer>109633</integer>"
                                       "<key>dbe_parity</key><real>0</real>"
                                       "<key>dbe_elsign</key><real>7.5</real>"
                                       "<key>dbe_confirmMoves</key><string>yes</string>"
                                       "</dict>"));
  const SkyjogResult r = skyjog({"config", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = Json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ((*j)["port"]->number, 5801);
  EXPECT_EQ((*j)["parity"]->number, 1);
  EXPECT_EQ((*j)["elsign"]->number, -1);
  EXPECT_TRUE((*j)["confirm_moves"]->b);
  const std::string where = " ('" + sharedPreferenceFile() + "'): ";
  for (const std::string& told :
       {"the stored dbe_tcs_port 109633 is not a port number of at most 65535" + where +
            "5801 is used instead",
        "the stored dbe_parity 0 is not +1 or -1" + where + "1 is used instead",
        "the stored dbe_elsign 7.5 is not +1 or -1" + where + "-1 is used instead",
        "the stored dbe_confirmMoves \"yes\" is not on or off (1 or 0)" + where +
            "on is used instead"})
    EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
}
