// Start-up in a world of its own: the set-up decision, the start-up line, the instrument list
// and the popup, and the process-wide state it leaves.
#include <QComboBox>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "AppFixture.h"
#include "Ledger.h"
#include "Logger.h"
#include "Screen.h"
#include "TestEnv.h"
#include "folders.h"
#include "test_status_support.h"

namespace fs = std::filesystem;

namespace {

int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

std::vector<std::string> popupItems(const QComboBox* popup) {
  std::vector<std::string> items;
  for (int i = 0; i < popup->count(); ++i)
    items.push_back(popup->itemText(i).toStdString());
  return items;
}

using testenv::plistXml;

std::string inst(const std::string& name) {
  return "<dict><key>name</key><string>" + name +
         "</string><key>tcsHost</key><string>h</string><key>tcsPort</key><integer>1</integer>"
         "<key>offset</key><real>0</real><key>elevationSign</key><real>1</real>"
         "<key>parity</key><real>1</real></dict>";
}

using Startup = AppFixture;

const std::regex kStartLine(R"(^[A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} )"
                            R"(user= (\S+) , sharedSetup= ([01]) , UT= (\d{2}):(\d{2}):(\d{2})$)");

// The start-up line of the log, by its format; empty when there is none.
std::smatch startLine(const std::string& log, std::string* holder) {
  std::istringstream in(log);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    *holder = line;
    if (std::regex_match(*holder, m, kStartLine)) return m;
  }
  return {};
}

TEST_F(Startup, PersonalAccountRunsPerUserAndCreatesNothingShared) {
  launch("obsdev");
  EXPECT_FALSE(sharedSetup);
  EXPECT_FALSE(fs::exists(sharedRoot));
  EXPECT_FALSE(fs::exists(world + "/shared"));
  EXPECT_EQ(appFolder, appFolderOf(false));
  EXPECT_TRUE(fs::is_directory(appFolder));
  ASSERT_TRUE(appLog);
  EXPECT_EQ(appLog->logfile().rfind(stateHome + "/Logs/", 0), 0u) << appLog->logfile();

  std::string holder;
  const auto m = startLine(testenv::readFile(appLog->logfile()), &holder);
  ASSERT_FALSE(m.empty()) << testenv::readFile(appLog->logfile());
  EXPECT_EQ(m[1], "obsdev");
  EXPECT_EQ(m[2], "0");
  EXPECT_LT(std::stoi(m[3]), 24);
  EXPECT_LT(std::stoi(m[4]), 60);
  EXPECT_LT(std::stoi(m[5]), 61);
  EXPECT_FALSE(app->currentClient()); // start-up makes no telescope client
}

TEST_F(Startup, OtherAccountsUseTheSharedSetUpWhenItCanBeMade) {
  launch("observer");
  EXPECT_TRUE(sharedSetup);
  EXPECT_EQ(appFolder, appFolderOf(true));
  ASSERT_TRUE(appLog);
  EXPECT_EQ(appLog->logfile().rfind(sharedRoot + "/Logs/", 0), 0u) << appLog->logfile();
  EXPECT_EQ(modeOf(appLog->logfile()), 0666);
  std::string holder;
  const auto m = startLine(testenv::readFile(appLog->logfile()), &holder);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[1], "observer");
  EXPECT_EQ(m[2], "1");
  // The list is installed in the shared application folder, writable by every account.
  EXPECT_EQ(modeOf(appFolder + "/instruments.xml"), 0666);
  EXPECT_FALSE(fs::exists(appFolderOf(false) + "/instruments.xml"));
}

TEST_F(Startup, SharedTreeThatCannotBeMadeFallsBackToPerUser) {
  // A regular file where the shared root's parent should be: nothing can be created below it.
  testenv::writeFile(world + "/shared", "in the way");
  launch("observer");
  EXPECT_FALSE(sharedSetup);
  EXPECT_EQ(appFolder, appFolderOf(false));
  std::string holder;
  const auto m = startLine(testenv::readFile(appLog->logfile()), &holder);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[2], "0");
}

TEST_F(Startup, MissingListIsInstalledFromTheResourcesWith0666) {
  const mode_t old = ::umask(022);
  launch("obsdev");
  ::umask(old);
  const std::string path = appFolderOf(false) + "/instruments.xml";
  const std::string carried = YresourcePath("instruments", "xml");
  ASSERT_FALSE(carried.empty());
  EXPECT_EQ(testenv::readFile(path), testenv::readFile(carried));
  EXPECT_EQ(modeOf(path), 0666);
  const auto items = popupItems(app->controls().popup_inst);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1], "Cassegrain imager");
  EXPECT_EQ(items[2], "Nasmyth spectrograph");
  EXPECT_EQ(items[3], "Prime-focus camera");
}

TEST_F(Startup, ExistingListIsNeverReplaced) {
  const std::string folder = appFolderOf(false);
  fs::create_directories(folder);
  const std::string path = folder + "/instruments.xml";
  const std::string mine = plistXml("<array>" + inst("Mine") + "</array>");
  testenv::writeFile(path, mine);
  ::chmod(path.c_str(), 0640);
  launch("obsdev");
  EXPECT_EQ(testenv::readFile(path), mine);
  EXPECT_EQ(modeOf(path), 0640);
  EXPECT_EQ(popupItems(app->controls().popup_inst).size(), 2u);
  EXPECT_EQ(app->controls().popup_inst->itemText(1), "Mine");
}

struct ListCase {
  const char* name;
  std::string content;
  std::vector<std::string> addedItems; // after item 0
  // Whether the observer is told that the list could not be read.
  bool told;
  // What stands at the list's path: the content as a file, a folder, or the content repeated
  // to more than 32 MB.
  enum Shape { File, Folder, VeryLarge } shape = File;
};

// Named by its case in test listings.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

// Start-up with the notices it asks for recorded instead of shown.
class ToldStartup : public AppFixture {
protected:
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
  std::shared_ptr<screen::NoticeOpener> previousOpener;

  void SetUp() override {
    AppFixture::SetUp();
    previousOpener = screen::noticeOpener();
    screen::installNoticeOpener(notices);
  }
  void TearDown() override {
    AppFixture::TearDown();
    screen::installNoticeOpener(previousOpener);
  }

  // The level-1 notices whose text holds `what`.
  int toldOf(const std::string& what) const {
    int told = 0;
    for (const auto& n : notices->all())
      if (n.level == 1 && n.message.find(what) != std::string::npos) ++told;
    return told;
  }
};

class InstrumentLists : public ToldStartup, public ::testing::WithParamInterface<ListCase> {};

TEST_P(InstrumentLists, ItemsMatchTheElementsInFileOrder) {
  const ListCase& c = GetParam();
  const std::string folder = appFolderOf(false);
  fs::create_directories(folder);
  const std::string path = folder + "/instruments.xml";
  std::string stored = c.content;
  if (c.shape == ListCase::VeryLarge) {
    while (stored.size() <= (32u << 20))
      stored += stored;
  }
  if (c.shape == ListCase::Folder) {
    fs::create_directory(path);
    testenv::writeFile(path + "/inside", c.content);
  } else {
    testenv::writeFile(path, stored);
  }
  launch("obsdev");
  // Whatever stands there is the user's: start-up neither replaces nor removes it.
  if (c.shape == ListCase::Folder)
    EXPECT_EQ(testenv::readFile(path + "/inside"), c.content);
  else
    EXPECT_TRUE(testenv::readFile(path) == stored) << "the list file was changed";
  auto items = popupItems(app->controls().popup_inst);
  ASSERT_GE(items.size(), 1u);
  EXPECT_EQ(items[0], "Manual");
  items.erase(items.begin());
  EXPECT_EQ(items, c.addedItems);
  // Item i stands for element i - 1 of what was loaded.
  const PlistArray* list = app->instrumentList() ? app->instrumentList()->array() : nullptr;
  EXPECT_EQ(list ? list->size() : 0u, c.addedItems.size());
  EXPECT_EQ(toldOf("cannot read the instrument list '" + path + "'"), c.told ? 1 : 0);
  EXPECT_EQ(notices->all().size(), c.told ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, InstrumentLists,
    ::testing::Values(
        ListCase{"three",
                 plistXml("<array>" + inst("B") + inst("A") + inst("C") + "</array>"),
                 {"B", "A", "C"},
                 false},
        ListCase{"empty", plistXml("<array/>"), {}, false},
        ListCase{"root_is_a_dictionary",
                 plistXml("<dict><key>name</key><string>x</string></dict>"),
                 {},
                 true},
        ListCase{"not_a_property_list", "this is not a list", {}, true},
        ListCase{"odd_elements",
                 plistXml("<array>" + inst("First") + "<string>junk</string>" +
                          "<dict><key>tcsHost</key><string>h</string></dict>" +
                          "<dict><key>name</key><integer>7</integer></dict>" + inst("Last") +
                          "</array>"),
                 {"First", "Instrument 2", "Instrument 3", "Instrument 4", "Last"},
                 false},
        ListCase{"duplicate_names",
                 plistXml("<array>" + inst("Twin") + inst("Twin") + "</array>"),
                 {"Twin", "Twin"},
                 false},
        ListCase{"old_text_form", "( { name = \"Old\"; tcsPort = 5801; } )", {"Old"}, false},
        ListCase{
            "cut_short", plistXml("<array>" + inst("A") + "</array>").substr(0, 150), {}, true},
        ListCase{"binary_garbage", std::string("bplist00\xd1\x01\x02\x00\xff\xfe", 14), {}, true},
        ListCase{"a_folder", "", {}, true, ListCase::Folder},
        ListCase{"very_large_garbage", "this is not a list, ", {}, true, ListCase::VeryLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A log that cannot be written ------------------------------------------------------------

struct LogFaultCase {
  const char* name;
  // Puts the fault in place, given the state folder and the path the application log will have;
  // returns what then stands in the way, for the test to find unchanged.
  std::function<std::string(const std::string& stateHome, const std::string& logfile)> plant;
  // What the observer is told, right after the quoted path of the log file.
  const char* told;
};

void PrintTo(const LogFaultCase& c, std::ostream* os) {
  *os << c.name;
}

// What stands at path, as a text to compare: a file's bytes (its size when it is too large to
// read), a link's target, or a folder's entries.
std::string standing(const std::string& path) {
  if (fs::is_symlink(path)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_regular_file(path) && fs::file_size(path) > (1u << 20))
    return "file of " + std::to_string(fs::file_size(path)) + " bytes";
  if (fs::is_directory(path)) {
    std::string names = "folder:";
    for (const auto& e : fs::directory_iterator(path))
      names += " " + e.path().filename().string();
    return names;
  }
  return testenv::readFile(path);
}

class LogFaults : public ToldStartup, public ::testing::WithParamInterface<LogFaultCase> {};

// Start-up goes on without its log, the settings stored before are all there, whatever stands in
// the log's way is left alone, and the observer is told once, however many lines are lost.
TEST_P(LogFaults, StartUpGoesOnAndTheObserverIsToldOnce) {
  const LogFaultCase& c = GetParam();
  // The name the application log will have: that of a log made the same way, now.
  std::string logfile;
  {
    YclearProcessState();
    logfile = Logger().logfile();
  }
  fs::remove_all(stateHome);
  const std::string inTheWay = c.plant(stateHome, logfile);
  const std::string before = standing(inTheWay);
  YprefPutCString("dbe_tcs_host", "tcs.stored", false);
  YprefPutInt("dbe_tcs_port", 6123, false);

  ::testing::internal::CaptureStderr();
  launch("obsdev");
  ASSERT_TRUE(appLog);
  for (int i = 0; i < 5; ++i)
    appLog->append(("more line " + std::to_string(i)).c_str());
  appLog->message("a message for the file too", {.level = 0, .file = true});
  appLog->close();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(appLog->logfile(), logfile) << "the week changed during the test";
  EXPECT_EQ(app->controls().popup_inst->itemText(0), "Manual");
  EXPECT_GT(app->controls().popup_inst->count(), 1) << "the instrument list was not loaded";
  EXPECT_EQ(app->controls().edit_tcs_host->text(), "tcs.stored");
  EXPECT_EQ(app->controls().edit_tcs_port->text(), "6123");
  EXPECT_EQ(standing(inTheWay), before);

  const std::string what = "log file '" + logfile + "'" + c.told;
  EXPECT_EQ(toldOf(what), 1) << err;
  EXPECT_NE(err.find(what), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogFaults,
    ::testing::Values(LogFaultCase{"log_folder_is_a_regular_file",
                                   [](const std::string& state, const std::string&) {
                                     fs::create_directories(state);
                                     testenv::writeFile(state + "/Logs", "the user's own file");
                                     return state + "/Logs";
                                   },
                                   ": Not a directory"},
                      LogFaultCase{"log_file_name_taken_by_a_folder",
                                   [](const std::string&, const std::string& logfile) {
                                     fs::create_directories(logfile);
                                     testenv::writeFile(logfile + "/kept", "x");
                                     return logfile;
                                   },
                                   " is a folder, not a regular file"},
                      // A file at its file system's largest size takes the open and fails every
                      // write, as a full disk does (with EFBIG for ENOSPC).
                      LogFaultCase{"log_on_a_full_file_system",
                                   [](const std::string&, const std::string& logfile) {
                                     fs::create_directories(fs::path(logfile).parent_path());
                                     EXPECT_TRUE(testenv::makeFullFile(logfile));
                                     return logfile;
                                   },
                                   ": File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What another account planted in the shared tree -----------------------------------------

// A named pipe or a link where one of the shared tree's files belongs: the window still starts,
// at once, and the observer is told what stands where (a level-1 message, so a notice). Run in a
// child process, so that a start-up that waits for a pipe's writer fails instead of hanging.
TEST_F(ToldStartup, PlantedFilesNeitherStopStartUpNorGoUntold) {
  if (!testenv::runsInAChild("SKYJOGGER_TEST_PLANTED_STARTUP", std::chrono::seconds(60))) return;
  struct Case {
    const char* name;
    // The path planted, given the shared root; and whether a link (else a named pipe).
    std::function<std::string(const std::string& root)> where;
    bool link;
    // What the observer is told, before the quoted path.
    const char* told;
  } cases[] = {
      {"ledger", [](const std::string&) { return jog::LedgerFile::defaultPath(true); }, false,
       "cannot read the ledger: "},
      {"ledger as a link", [](const std::string&) { return jog::LedgerFile::defaultPath(true); },
       true, "cannot read the ledger: "},
      {"preference file", [](const std::string&) { return YprefSharedPath(); }, false,
       "preference file "},
      {"application log", [](const std::string&) { return Logger({.useShared = true}).logfile(); },
       false, "log file "},
      {"instrument list",
       [](const std::string& root) {
         return root + "/Application Support/" + YbundleExecutable() + "/instruments.xml";
       },
       false, "only the manual configuration is offered ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = testenv::freshDir("planted") + "/Library";
    setenv("SKYJOGGER_SHARED_ROOT", root.c_str(), 1);
    ASSERT_TRUE(YsharedSetup());
    const std::string path = c.where(root);
    fs::remove(path); // a log's name is found by making one
    if (c.link) {
      testenv::writeFile(root + "/../mine", "the observer's own file");
      ASSERT_EQ(::symlink((root + "/../mine").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    }
    notices->clear();
    const auto t0 = std::chrono::steady_clock::now();
    launch("observer");
    EXPECT_LT(testenv::secondsSince(t0), 2.0);
    ASSERT_TRUE(app->window());
    EXPECT_EQ(app->controls().popup_inst->itemText(0), "Manual");
    const std::string what =
        std::string(c.told) + "'" + path + "' " +
        (c.link ? "is a symbolic link: not opened" : "is a named pipe, not a regular file");
    EXPECT_TRUE(waitFor([&] { return toldOf(what) == 1; })) << what;
    quit();
  }
}

TEST_F(Startup, ClosingTheConfigurationWindowClearsPrefOpen) {
  launch();
  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(app->configurationOpen());
  app->window()->close();
  EXPECT_FALSE(app->configurationOpen());
}

} // namespace
