#pragma once
// The system log: one line on standard error with date, program name and pid, and syslog(3).
// The text is a plain string, never used as a format.
#include <functional>
#include <string>

void YsystemLog(const std::string& line);

// A failure that the user must hear of, from code that cannot reach the screen itself (the
// support library lies below the Logger and the windows): written to the system log, then
// handed to the hook that the application installs, which shows it as a level-1 message.
// A call made from inside the hook itself (the hook's own logging failing, say) goes to the
// system log only, so that a failing log cannot report about itself without end.
void YnotifyUser(const std::string& text);
// The same, once for each text in the life of the process: for a fault that every read would
// find again (a planted file stays where it is until someone removes it).
void YnotifyUserOnce(const std::string& text);
// Installs the hook (an empty function removes it). It may be called on any thread and must not
// block on the main thread while that waits for the caller.
void YsetUserNoticeHook(std::function<void(const std::string& text)> hook);
