// The log-file and help menu actions, told apart by their titles.
#include <QAction>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

#include "AppFixture.h"
#include "Logger.h"
#include "bundle.h"

namespace {

enum class Opens { LogFile, AppFolder, HelpPage, Nothing };

struct MenuCase {
  const char* name;
  std::string title;
  bool help; // action_help rather than action_file
  Opens opens;
};

// Named by its case in test listings.
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class MenuTitles : public StartedApp, public ::testing::WithParamInterface<MenuCase> {};

QUrl expected(Opens what) {
  switch (what) {
  case Opens::LogFile:
    return QUrl::fromLocalFile(QString::fromStdString(appLog->logfile()));
  case Opens::AppFolder:
    return QUrl::fromLocalFile(QString::fromStdString(appFolder) + "/");
  case Opens::HelpPage:
    return QUrl(QString::fromUtf8(YhelpURL()));
  default:
    return {};
  }
}

TEST_P(MenuTitles, OpenWhatTheTitleNames) {
  const MenuCase& c = GetParam();
  QAction item(QString::fromStdString(c.title));
  if (c.help)
    app->action_help(&item);
  else
    app->action_file(&item);
  if (c.opens == Opens::Nothing) {
    EXPECT_TRUE(opened.empty());
  } else {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], expected(c.opens));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, MenuTitles,
    ::testing::Values(
        MenuCase{"ShowLogfile", "Show Logfile", false, Opens::LogFile},
        MenuCase{"OpenAppSupport", "Open AppSupport Folder", false, Opens::AppFolder},
        MenuCase{"BothWordsOpenTheLogOnly", "AppSupport and Logfile", false, Opens::LogFile},
        MenuCase{"LogfileEndingAtCharacter63", std::string(56, 'x') + "Logfile", false,
                 Opens::LogFile},
        MenuCase{"LogfilePastCharacter63", std::string(57, 'x') + "Logfile", false, Opens::Nothing},
        MenuCase{"CaseMatters", "Show logfile", false, Opens::Nothing},
        MenuCase{"OtherTitle", "Preferences…", false, Opens::Nothing},
        MenuCase{"SkyjoggerHelp", "Skyjogger Help", true, Opens::HelpPage},
        MenuCase{"PlainHelp", "Help", true, Opens::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartedApp, TheLayoutsMenuItemsReachTheirActions) {
  app->action_showLogfile->trigger();
  app->action_openAppSupport->trigger();
  app->action_helpPage->trigger();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], expected(Opens::LogFile));
  EXPECT_EQ(opened[1], expected(Opens::AppFolder));
  EXPECT_EQ(opened[2], expected(Opens::HelpPage));
  EXPECT_EQ(opened[2].path(), "/Software/Skyjog");
  // The log file opened is the one being written, and it exists.
  EXPECT_TRUE(QFileInfo::exists(opened[0].toLocalFile()));
}

using MenuSetUp = AppFixture;

TEST_F(MenuSetUp, AppSupportOpensTheFolderOfTheSetUpInUse) {
  const std::pair<const char*, bool> cases[] = {{"observer", true}, {"obsdev", false}};
  for (const auto& [login, shared] : cases) {
    SCOPED_TRACE(login);
    launch(login);
    opened.clear();
    app->action_openAppSupport->trigger();
    ASSERT_EQ(opened.size(), 1u);
    QString folder = opened[0].toLocalFile();
    if (folder.endsWith('/')) folder.chop(1);
    EXPECT_EQ(folder.toStdString(), appFolderOf(shared));
  }
}

} // namespace
