// Start-up in a world of its own: the set-up decision, the start-up line, the instrument list
// and the popup, and the process-wide state it leaves.
#include <QComboBox>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "AppFixture.h"
#include "Logger.h"
#include "TestEnv.h"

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
  EXPECT_FALSE(app->tcs); // start-up makes no telescope client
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
  const auto items = popupItems(app->popup_inst);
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
  EXPECT_EQ(popupItems(app->popup_inst).size(), 2u);
  EXPECT_EQ(app->popup_inst->itemText(1), "Mine");
}

struct ListCase {
  const char* name;
  std::string content;
  std::vector<std::string> addedItems; // after item 0
  // What stands at the list's path: the content as a file, a folder, or the content repeated
  // to more than 32 MB.
  enum Shape { File, Folder, VeryLarge } shape = File;
};

// Named by its case in test listings.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class InstrumentLists : public AppFixture, public ::testing::WithParamInterface<ListCase> {};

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
  auto items = popupItems(app->popup_inst);
  ASSERT_GE(items.size(), 1u);
  EXPECT_EQ(items[0], "Manual");
  items.erase(items.begin());
  EXPECT_EQ(items, c.addedItems);
  // Item i stands for element i - 1 of what was loaded.
  const PlistArray* list = app->instruments ? app->instruments->array() : nullptr;
  EXPECT_EQ(list ? list->size() : 0u, c.addedItems.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, InstrumentLists,
    ::testing::Values(
        ListCase{"three",
                 plistXml("<array>" + inst("B") + inst("A") + inst("C") + "</array>"),
                 {"B", "A", "C"}},
        ListCase{"empty", plistXml("<array/>"), {}},
        ListCase{
            "root_is_a_dictionary", plistXml("<dict><key>name</key><string>x</string></dict>"), {}},
        ListCase{"not_a_property_list", "this is not a list", {}},
        ListCase{"odd_elements",
                 plistXml("<array>" + inst("First") + "<string>junk</string>" +
                          "<dict><key>tcsHost</key><string>h</string></dict>" +
                          "<dict><key>name</key><integer>7</integer></dict>" + inst("Last") +
                          "</array>"),
                 {"First", "Instrument 2", "Instrument 3", "Instrument 4", "Last"}},
        ListCase{"duplicate_names",
                 plistXml("<array>" + inst("Twin") + inst("Twin") + "</array>"),
                 {"Twin", "Twin"}},
        ListCase{"old_text_form", "( { name = \"Old\"; tcsPort = 5801; } )", {"Old"}},
        ListCase{"cut_short", plistXml("<array>" + inst("A") + "</array>").substr(0, 150), {}},
        ListCase{"binary_garbage", std::string("bplist00\xd1\x01\x02\x00\xff\xfe", 14), {}},
        ListCase{"a_folder", "", {}, ListCase::Folder},
        ListCase{"very_large_garbage", "this is not a list, ", {}, ListCase::VeryLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, LogFolderThatIsARegularFileStillStartsKeepsTheFileAndSaysWhy) {
  fs::create_directories(stateHome);
  testenv::writeFile(stateHome + "/Logs", "the user's own file");
  ::testing::internal::CaptureStderr();
  launch("obsdev");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(appLog);
  EXPECT_EQ(app->popup_inst->itemText(0), "Manual");
  EXPECT_EQ(testenv::readFile(stateHome + "/Logs"), "the user's own file");
  EXPECT_NE(err.find("cannot open file '" + appLog->logfile() + "'"), std::string::npos) << err;
}

TEST_F(Startup, ClosingTheConfigurationWindowClearsPrefOpen) {
  launch();
  app->prefOpen = true;
  app->window()->show();
  app->window()->close();
  EXPECT_FALSE(app->prefOpen);
}

} // namespace
