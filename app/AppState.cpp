/*
 * Defines the process-wide log and folder, and resets both together with the set-up flag.
 */
#include "AppState.h"

#include "Logger.h"

std::shared_ptr<Logger> appLog;
std::string appFolder;

void YclearProcessState() {
  appLog.reset();
  appFolder.clear();
  sharedSetup = false;
}
