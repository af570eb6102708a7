// The log-file and help menu actions.
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "AppDelegate.h"
#include "AppState.h"
#include "Desktop.h"
#include "Logger.h"
#include "Trace.h"
#include "VelkIO.h"
#include "bundle.h"
#include "text.h"

void AppDelegate::action_file(QObject* sender) {
  gui::traceAction(__func__, sender);
  // The title is looked at through a 64-byte buffer, as the menu has always been matched.
  char title[64];
  YstringToBuffer(senderTitle(sender).toStdString(), title, sizeof title);
  if (std::strstr(title, "Logfile")) {
    if (appLog) gui::openFile(appLog->logfile());
  } else if (std::strstr(title, "AppSupport")) {
    gui::openFolder(appFolder);
  } else if (std::strstr(title, "Transcript")) {
    // The transcript of every exchange with the server, beside the application log.
    gui::openFile(VelkIO::transcript().logfile());
  }
}

void AppDelegate::action_help(QObject* sender) {
  gui::traceAction(__func__, sender);
  if (senderTitle(sender).toStdString().find("jogger") != std::string::npos)
    gui::openURL(YhelpURL());
}
