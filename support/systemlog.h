#pragma once
// The system log: one line on standard error with date, program name and pid, and syslog(3).
// The text is a plain string, never used as a format.
#include <string>

void YsystemLog(const std::string& line);
