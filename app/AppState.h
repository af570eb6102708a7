#pragma once
// The process-wide state of the jog window application: set once during start-up, read by the
// actions afterwards. sharedSetup itself lives in the core (support/sharedsetup.h) because the
// telescope client's transcript reads it too.
#include <memory>
#include <string>

#include "sharedsetup.h"

class Logger;

// The application log: start-up line, configuration changes, failure messages. Shared, since
// a Logger's automatic file change keeps itself alive through shared ownership.
extern std::shared_ptr<Logger> appLog;
// The application folder of the set-up in use (holds instruments.xml).
extern std::string appFolder;

// What the program entry does before the toolkit starts: no log, no folder, per-user set-up.
// Tests call it too, to start each fixture from the state a fresh process has.
void YclearProcessState();
