// The log-file and help menu actions, told apart by their titles: the logs and the help page in
// windows of our own (a machine without a desktop launcher shows them too), the application
// folder through the desktop, and its path when the desktop cannot open it.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

#include "AppFixture.h"
#include "HelpWindow.h"
#include "LogWindow.h"
#include "Logger.h"
#include "VelkIO.h"
#include "bundle.h"
#include "test_status_support.h"

namespace {

enum class Opens { LogFile, Transcript, AppFolder, HelpPage, Nothing };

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

// The shown top-level window of that name, or null.
template <typename W> W* shownWindow(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String(name)) return dynamic_cast<W*>(w);
  return nullptr;
}

QUrl folderUrl() {
  return QUrl::fromLocalFile(QString::fromStdString(appFolder) + "/");
}

TEST_P(MenuTitles, OpenWhatTheTitleNames) {
  const MenuCase& c = GetParam();
  QAction item(QString::fromStdString(c.title));
  if (c.help)
    app->action_help(&item);
  else
    app->action_file(&item);
  auto* log = shownWindow<LogWindow>("logWindow");
  auto* transcript = shownWindow<LogWindow>("transcriptWindow");
  auto* help = shownWindow<HelpWindow>("helpWindow");
  EXPECT_EQ(log != nullptr, c.opens == Opens::LogFile);
  EXPECT_EQ(transcript != nullptr, c.opens == Opens::Transcript);
  EXPECT_EQ(help != nullptr, c.opens == Opens::HelpPage);
  // Only the folder goes to the desktop.
  if (c.opens == Opens::AppFolder) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], folderUrl());
  } else {
    EXPECT_TRUE(opened.empty());
  }
  if (log) {
    EXPECT_EQ(log->shownPath().toStdString(), appLog->logfile());
  }
  if (transcript) {
    EXPECT_EQ(transcript->shownPath().toStdString(), VelkIO::transcript().logfile());
  }
  if (help) {
    // The page the program carries, offline.
    EXPECT_FALSE(help->source().isEmpty());
    EXPECT_NE(help->shownText().indexOf("Undo, Return and Zero"), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Titles, MenuTitles,
    ::testing::Values(
        MenuCase{"ShowLogfile", "Show Logfile", false, Opens::LogFile},
        MenuCase{"ShowTranscript", "Show Transcript", false, Opens::Transcript},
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
  const JogControls& c = app->controls();
  CapturedOutput trace(CapturedOutput::Stderr);
  c.action_showLogfile->trigger();
  c.action_showTranscript->trigger();
  c.action_openAppSupport->trigger();
  c.action_helpPage->trigger();
  c.action_preferences->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], folderUrl());
  ASSERT_NE(shownWindow<LogWindow>("logWindow"), nullptr);
  ASSERT_NE(shownWindow<LogWindow>("transcriptWindow"), nullptr);
  ASSERT_NE(shownWindow<HelpWindow>("helpWindow"), nullptr);
  EXPECT_TRUE(app->configurationOpen());
  EXPECT_TRUE(app->window()->isVisible());
  // The log shown is the one being written, and it exists.
  EXPECT_TRUE(QFileInfo::exists(shownWindow<LogWindow>("logWindow")->shownPath()));
  // Each item traced as the handler it has always been traced as, with itself as the sender.
  const struct {
    const char* handler;
    const QAction* item;
  } traced[] = {{"action_file", c.action_showLogfile},
                {"action_file", c.action_showTranscript},
                {"action_file", c.action_openAppSupport},
                {"action_help", c.action_helpPage},
                {"action_config", c.action_preferences}};
  for (const auto& t : traced) {
    char line[128];
    std::snprintf(line, sizeof line, "%s:%p\n", t.handler, static_cast<const void*>(t.item));
    EXPECT_NE(trace.text().find(line), std::string::npos) << line;
  }
}

// Without a launcher the folder cannot be opened: the observer is told so, with its path.
TEST_F(StartedApp, AFolderTheDesktopCannotOpenIsNamedInAMessage) {
  desktopOpens = false;
  app->controls().action_openAppSupport->trigger();
  ASSERT_EQ(opened.size(), 1u);
  auto* box = shownWindow<QMessageBox>("folderMessage");
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box->text().indexOf(QString::fromStdString(appFolder)), -1);
  // A desktop that opens it shows no message.
  box->hide();
  desktopOpens = true;
  app->controls().action_openAppSupport->trigger();
  EXPECT_EQ(shownWindow<QMessageBox>("folderMessage"), nullptr);
}

// The log window follows its file: lines added appear at the next look, a partial line waits
// for its line feed, and a file put in place of the old one is read afresh.
TEST_F(StartedApp, TheLogWindowFollowsItsFile) {
  const std::string path = appFolder + "/follow.log";
  auto write = [&](const char* text, QIODevice::OpenMode mode) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(mode));
    f.write(text);
  };
  write("one\n", QIODevice::WriteOnly | QIODevice::Truncate);
  LogWindow w(QStringLiteral("Log"), [&] { return path; });
  w.follow();
  EXPECT_EQ(w.shownText().toStdString(), "one");
  write("two\nthr", QIODevice::Append);
  w.follow();
  EXPECT_EQ(w.shownText().toStdString(), "one\ntwo");
  write("ee\n", QIODevice::Append);
  w.follow();
  EXPECT_EQ(w.shownText().toStdString(), "one\ntwo\nthree");
  // A new file in its place (the log of a new week).
  QFile::remove(QString::fromStdString(path));
  write("fresh\n", QIODevice::WriteOnly);
  w.follow();
  EXPECT_EQ(w.shownText().toStdString(), "fresh");
  // A folder where the file was: said, not shown as empty.
  QFile::remove(QString::fromStdString(path));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path)));
  w.follow();
  EXPECT_TRUE(w.shownText().isEmpty());
  EXPECT_TRUE(w.shownPath().startsWith("Cannot show the log")) << w.shownPath().toStdString();
}

using MenuSetUp = AppFixture;

TEST_F(MenuSetUp, AppSupportOpensTheFolderOfTheSetUpInUse) {
  const std::pair<const char*, bool> cases[] = {{"observer", true}, {"obsdev", false}};
  for (const auto& [login, shared] : cases) {
    SCOPED_TRACE(login);
    launch(login);
    opened.clear();
    app->controls().action_openAppSupport->trigger();
    ASSERT_EQ(opened.size(), 1u);
    QString folder = opened[0].toLocalFile();
    if (folder.endsWith('/')) folder.chop(1);
    EXPECT_EQ(folder.toStdString(), appFolderOf(shared));
  }
}

} // namespace
