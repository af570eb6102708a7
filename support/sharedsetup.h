#pragma once
// Process-wide state decided once at start-up and only read afterwards. It lives in the core
// because the telescope client's transcript reads it when that class is first used.
#include <atomic>

// True when this run uses the shared set-up (one preference file and logs folder for all accounts).
inline std::atomic<bool> sharedSetup{false};
