#include "cnumbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

locale_t YcLocale() {
  // "C" always exists; it is never freed, since any thread may still be using it at exit.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

YcLocaleScope::YcLocaleScope() : previous_(uselocale(YcLocale())) {}

YcLocaleScope::~YcLocaleScope() {
  uselocale(previous_);
}

int YvsnprintfC(char* buf, size_t size, const char* fmt, va_list ap) {
  YcLocaleScope c;
  return std::vsnprintf(buf, size, fmt, ap);
}

int YsnprintfC(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = YvsnprintfC(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

std::string YformatC(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[256];
  va_list copy;
  va_copy(copy, ap);
  const int n = YvsnprintfC(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    YvsnprintfC(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return out;
}

int YfprintfC(FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n;
  {
    YcLocaleScope c;
    n = std::vfprintf(out, fmt, ap);
  }
  va_end(ap);
  return n;
}

double YstrtodC(const char* text, char** end) {
  return strtod_l(text, end, YcLocale());
}

long YstrtolC(const char* text, char** end, int base) {
  return strtol_l(text, end, base, YcLocale());
}

bool YleadingNumber(const char* text, double* value) {
  if (!text) return false;
  char* end = nullptr;
  // An overflow reads as an infinity and is refused with it; an underflow is still a number.
  const double v = YstrtodC(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  *value = v;
  return true;
}
