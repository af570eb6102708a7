// The log-file and help menu actions. The logs and the help page are shown in windows of our
// own, so that they work on a machine without a desktop program to open them; the application
// folder goes to the desktop's file browser, and when there is none the observer is told where
// it is.
#include <QMessageBox>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "AppDelegate.h"
#include "AppState.h"
#include "Desktop.h"
#include "HelpWindow.h"
#include "LogWindow.h"
#include "Logger.h"
#include "Trace.h"
#include "VelkIO.h"
#include "bundle.h"
#include "text.h"

namespace {

// Makes the window on first use, then brings it to the front.
template <typename Window, typename Make>
Window* showWindow(std::unique_ptr<Window>& w, Make make) {
  if (!w) w = make();
  w->show();
  w->raise();
  w->activateWindow();
  return w.get();
}

} // namespace

void AppDelegate::action_file(QObject* sender) {
  gui::traceAction(__func__, sender);
  // The title is looked at through a 64-byte buffer, as the menu has always been matched.
  char title[64];
  YstringToBuffer(senderTitle(sender).toStdString(), title, sizeof title);
  if (std::strstr(title, "Logfile"))
    showLogFile();
  else if (std::strstr(title, "AppSupport"))
    openAppFolder();
  else if (std::strstr(title, "Transcript"))
    showTranscript();
}

void AppDelegate::showLogFile() {
  showWindow(logWindow, [] {
    auto w = std::make_unique<LogWindow>(QStringLiteral("Skyjogger Log"),
                                         [] { return appLog ? appLog->logfile() : std::string(); });
    w->setObjectName(QStringLiteral("logWindow"));
    return w;
  });
}

void AppDelegate::openAppFolder() {
  if (!gui::openFolder(appFolder)) showFolderPath();
}

void AppDelegate::showTranscript() {
  // The transcript of every exchange with the server, beside the application log.
  showWindow(transcriptWindow, [] {
    auto w = std::make_unique<LogWindow>(QStringLiteral("Skyjogger Transcript"),
                                         [] { return VelkIO::transcript().logfile(); });
    w->setObjectName(QStringLiteral("transcriptWindow"));
    return w;
  });
}

void AppDelegate::showFolderPath() {
  if (!folderMessage) {
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName(QStringLiteral("folderMessage"));
    box->setWindowTitle(QStringLiteral("Application Folder"));
    box->setIcon(QMessageBox::Information);
    box->setStandardButtons(QMessageBox::Close);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    folderMessage = std::move(box);
  }
  folderMessage->setText(
      QStringLiteral("No file browser could open the application folder. It is:\n\n%1")
          .arg(QString::fromStdString(appFolder)));
  folderMessage->show();
  folderMessage->raise();
  folderMessage->activateWindow();
}

void AppDelegate::action_help(QObject* sender) {
  gui::traceAction(__func__, sender);
  if (senderTitle(sender).toStdString().find("jogger") != std::string::npos) showHelp();
}

void AppDelegate::showHelp() {
  showWindow(helpWindow, [] { return std::make_unique<HelpWindow>(); });
}
