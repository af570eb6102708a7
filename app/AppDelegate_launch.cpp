// Start-up: the set-up decision, the application folder and log, the instrument list and the
// saved frame, in that order.
#include <QComboBox>
#include <QMainWindow>

#include <cstdio>
#include <string>

#include "AppDelegate.h"
#include "AppState.h"
#include "Logger.h"
#include "Notice.h"
#include "WindowFrame.h"
#include "bundle.h"
#include "folders.h"
#include "plist.h"
#include "ytime.h"

namespace {

// Accounts that always keep their own settings, even on a machine set up for sharing.
constexpr const char* kPersonalAccounts[] = {"obsdev"};

bool isPersonalAccount(const std::string& login) {
  for (const char* name : kPersonalAccounts)
    if (login == name) return true;
  return false;
}

// The popup title of one instrument-list element. An element without a "name" text still gets
// an item, so that item i keeps matching element i - 1 for the configuration that reads it.
QString instrumentTitle(const PlistValue& element, int item) {
  if (const PlistValue* name = element.find("name")) {
    if (const std::string* text = name->string()) return QString::fromStdString(*text);
  }
  return QStringLiteral("Instrument %1").arg(item);
}

} // namespace

void AppDelegate::applicationDidFinishLaunching(QObject* notification) {
  std::fprintf(stderr, "%s(%p)\n", __func__, static_cast<void*>(notification));

  if (!YdisableAppNap())
    Notice::openNotice("Warning: AppNap enabled\rPlease restart the GUI", "Skyjogger", 0, 1);

  const std::string login = loginNameSource ? loginNameSource() : YloginName();
  sharedSetup = isPersonalAccount(login) ? false : YsharedSetup();

  YappSupportFolder(&appFolder, sharedSetup);

  appLog = std::make_shared<Logger>(nullptr, sharedSetup.load());
  // Faults found below the window (a preference file kept aside as unreadable, log lines that
  // cannot be written) reach the observer as level-1 messages of the application log.
  Logger::routeUserNotices(appLog, 0);
  {
    char ut[16];
    const std::string again = loginNameSource ? loginNameSource() : YloginName();
    const std::string line = "user= " + again +
                             " , sharedSetup= " + std::to_string(sharedSetup ? 1 : 0) +
                             " , UT= " + YutTimeText(ut, Ytime(0));
    appLog->append(line.c_str());
  }

  char path[512];
  std::snprintf(path, sizeof path, "%s/instruments.xml", appFolder.c_str());
  if (!YfileReadable(path)) {
    const std::string carried = YresourcePath("instruments", "xml");
    YcopyFile(carried.c_str(), path);
    YsetPermissions(path, 6, 6, 6);
  }
  instruments = YreadPlist(path);

  if (instruments) {
    if (const PlistArray* list = instruments->array()) {
      int item = 1;
      for (const PlistValue& element : *list) {
        popup_inst->addItem(instrumentTitle(element, item));
        ++item;
      }
    }
  }

  setupConfig();

  YrestoreWindowFrame(gpWindow, "dbe_windowFrame");
}
