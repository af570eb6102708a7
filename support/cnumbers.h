#pragma once
// Numbers as text in the "C" locale, whatever locale the process or the calling thread is in.
// The wire, the stored files and the logs are read by other programs and other machines: a
// decimal comma there is a different number, or none. Nothing here touches the global locale;
// the formatting and reading functions switch only the calling thread, for the one call.
#include <cstdarg>
#include <string>

#include <locale.h>

// The "C" locale as a locale object, made once and kept for the life of the process.
locale_t YcLocale();

// Puts the calling thread, and only it, into the "C" locale for one scope, for C library code
// that reads or writes numbers by the thread's locale (a parser of a library, say).
class YcLocaleScope {
public:
  YcLocaleScope();
  ~YcLocaleScope();
  YcLocaleScope(const YcLocaleScope&) = delete;
  YcLocaleScope& operator=(const YcLocaleScope&) = delete;

private:
  locale_t previous_;
};

// vsnprintf/snprintf in the "C" locale.
int YvsnprintfC(char* buf, size_t size, const char* fmt, va_list ap);
[[gnu::format(printf, 3, 4)]] int YsnprintfC(char* buf, size_t size, const char* fmt, ...);
// printf into a string of whatever length it takes, in the "C" locale.
[[gnu::format(printf, 1, 2)]] std::string YformatC(const char* fmt, ...);
// fprintf in the "C" locale; the result of vfprintf.
[[gnu::format(printf, 2, 3)]] int YfprintfC(FILE* out, const char* fmt, ...);

// strtod and strtol in the "C" locale (leading white space skipped, the same end pointer).
double YstrtodC(const char* text, char** end);
long YstrtolC(const char* text, char** end, int base);

// The leading number of a text as the C library's atof reads it ("  1.25xyz" gives 1.25), in
// the "C" locale. False when the text does not begin with a number; a "nan" or "inf" is no
// measured value and counts as none too, as does a value out of the double's range.
bool YleadingNumber(const char* text, double* value);
