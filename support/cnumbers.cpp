#include "cnumbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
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

namespace {
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips blanks and one sign; the index of what follows.
size_t afterSign(std::string_view text, bool* negative) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i]))
    ++i;
  *negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t skipDigits(std::string_view text, size_t i) {
  while (i < text.size() && isDigit(text[i]))
    ++i;
  return i;
}
} // namespace

namespace {
// The number at the start of text (blanks and one sign first) into *value; the index just past
// it, or 0 when no number begins the text or its value is not finite.
size_t readDecimal(std::string_view text, double* value) {
  bool negative = false;
  const size_t start = afterSign(text, &negative);
  size_t i = skipDigits(text, start);
  size_t digits = i - start;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = i + 1;
    i = skipDigits(text, fraction);
    digits += i - fraction;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) i = skipDigits(text, j);
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, v);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range one way or the other: too large is no number, too small is 0.
    const std::string number(text.substr(start, i - start));
    v = YstrtodC(number.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0;
  }
  if (!std::isfinite(v)) return 0;
  *value = negative ? -v : v;
  return i;
}
} // namespace

bool YleadingDecimal(std::string_view text, double* value) {
  return readDecimal(text, value) != 0;
}

bool YwholeDecimal(std::string_view text, double* value) {
  if (text.empty() || isBlank(text.front())) return false;
  double v = 0;
  if (readDecimal(text, &v) != text.size()) return false;
  *value = v;
  return true;
}

bool YwholeInteger(std::string_view text, int64_t* value) {
  // from_chars takes a minus sign only; a plus is ours to skip, but not before a minus.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  *value = v;
  return true;
}

int32_t YleadingInteger(std::string_view text) {
  bool negative = false;
  const size_t start = afterSign(text, &negative);
  constexpr long long kBeyond = static_cast<long long>(INT32_MAX) + 1;
  long long v = 0;
  for (size_t i = start; i < text.size() && isDigit(text[i]); ++i)
    v = std::min(v * 10 + (text[i] - '0'), kBeyond);
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

bool YleadingNumber(const char* text, double* value) {
  return text && YleadingDecimal(text, value);
}
