/*
 * Formats each trace line into a fixed stack buffer and passes it to stderr in a single fwrite;
 * the public functions supply just the format and its arguments.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>

namespace {
[[gnu::format(printf, 1, 2)]] void traceLine(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n <= 0) return;
  // A longer detail is cut, but the line still ends.
  const size_t size =
      static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // vsnprintf returns the length before cutting: n = 600 gives size 511, and the newline replaces
  // the last kept character, line[510].
  if (line[size - 1] != '\n') line[size - 1] = '\n';
  std::fwrite(line, 1, size, stderr);
}
} // namespace

void gui::traceAction(const char* handler, const void* sender) {
  traceLine("%s:%p\n", handler, sender);
}

void gui::traceLifecycle(const char* handler, const void* object) {
  traceLine("%s(%p)\n", handler, object);
}

void gui::traceToggle(const char* handler, bool on) {
  traceLine("%s:%d\n", handler, on ? 1 : 0);
}

void gui::traceDetail(const char* handler, const std::string& detail) {
  traceLine("%s: %s\n", handler, detail.c_str());
}
