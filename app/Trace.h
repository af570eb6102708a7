#pragma once
// The trace lines that every handler of AppDelegate writes to standard error, the program's
// diagnostics: "<handler>:<sender>" for an action, "<handler>(<object>)" for a lifecycle
// handler, "<handler>:<1 or 0>" for a toggle and "<handler>: <detail>" for a handler that says
// what it read; the pointers as printf's "%p" writes them. Each line is one write, so the lines
// of several threads never mix. Any thread.
#include <string>

namespace gui {

void traceAction(const char* handler, const void* sender);
void traceLifecycle(const char* handler, const void* object);
void traceToggle(const char* handler, bool on);
void traceDetail(const char* handler, const std::string& detail);

} // namespace gui
