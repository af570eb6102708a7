// Start-up: the set-up decision, the application folder and log, the instrument list and the
// saved frame, in that order.
#include <QComboBox>
#include <QMainWindow>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AppState.h"
#include "Configuration.h"
#include "Ledger.h"
#include "Logger.h"
#include "Trace.h"
#include "WindowFrame.h"
#include "bundle.h"
#include "folders.h"
#include "plist.h"
#include "prefs.h"
#include "systemlog.h"
#include "ytime.h"

namespace {
struct HeldNotices {
  std::mutex mutex;
  std::vector<std::string> texts;
};
} // namespace

void AppDelegate::applicationDidFinishLaunching(QObject* notification) {
  gui::traceLifecycle(__func__, notification);
  // Start-up reads a dozen settings of the shared preference file: one read of it serves them.
  const PrefReadBatch settingsRead;

  // The platform has no App Nap: the step stays in its place, and never needs a restart.
  YdisableAppNap();

  const std::string login = loginNameSource ? loginNameSource() : YloginName();
  sharedSetup = jog::decideSharedSetup(login);

  YappSupportFolder(&appFolder, sharedSetup);

  // The log's first lines are written while it is being made, before anything could route its
  // failures to the observer: a log folder that is a regular file or a full disk would be told
  // to the system log only, and once a file, so never again. They are held and told below.
  auto early = std::make_shared<HeldNotices>();
  YsetUserNoticeHook([early](const std::string& text) {
    std::lock_guard<std::mutex> guard(early->mutex);
    early->texts.push_back(text);
  });
  appLog = std::make_shared<Logger>(Logger::Options{.useShared = sharedSetup.load()});
  // Faults found below the window (a preference file kept aside as unreadable, log lines that
  // cannot be written) reach the observer as level-1 messages of the application log.
  Logger::routeUserNotices(appLog, 0);
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> guard(early->mutex);
    held.swap(early->texts);
  }
  for (const std::string& text : held)
    appLog->message(text.c_str(), {.level = 1, .time = 0, .file = true});
  {
    char ut[16];
    const std::string again = loginNameSource ? loginNameSource() : YloginName();
    const std::string line = "user= " + again +
                             " , sharedSetup= " + std::to_string(sharedSetup ? 1 : 0) +
                             " , UT= " + YutTimeText(ut, Ytime(0));
    appLog->append(line.c_str());
  }

  std::string listProblem;
  instruments = jog::loadInstrumentList(appFolder, &listProblem);
  // Whatever stands there is left as it is, but the observer must know why the site's
  // configurations are missing from the popup.
  if (!instruments || !instruments->array()) {
    std::string told = "cannot read the instrument list '" + appFolder +
                       "/instruments.xml': only the manual configuration is offered";
    if (!listProblem.empty()) told += " (" + listProblem + ")";
    appLog->message(told.c_str(), {.level = 1, .time = 0, .file = true});
  }
  ledger = std::make_shared<jog::LedgerFile>(jog::LedgerFile::defaultPath(sharedSetup),
                                             sharedSetup.load());
  setupConfig();
  launched = true;
  if (window()) fillConfigurationWindow();
  refreshLedger();

  YrestoreWindowFrame(gpWindow, jog::settings::windowFrame);
}
