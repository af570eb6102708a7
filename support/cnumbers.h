#pragma once
// Numbers as text in the "C" locale, whatever locale the process or the calling thread is in.
// The wire, the stored files and the logs are read by other programs and other machines: a
// decimal comma there is a different number, or none. Nothing here touches the global locale;
// the formatting and reading functions switch only the calling thread, for the one call.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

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

// The one reading of a number held as text, received or stored: leading blanks and one sign,
// then decimal digits with an optional point and an optional exponent; reading stops at the
// first other character ("  1.25xyz" gives 1.25), whatever the locale. False when no digit
// begins the number, and when its value is not finite ("nan", "inf", beyond the double's
// range): such a value is no measurement and must never reach the arithmetic. A value too small
// for a double is still a number (0).
bool YleadingDecimal(std::string_view text, double* value);
// The leading whole number of a text the same way (digits only: "2.75" gives 2), saturated to
// the int32 range; 0 when the text does not begin with one.
int32_t YleadingInteger(std::string_view text);
// The whole text as one number read as YleadingDecimal reads it, with nothing before or after it
// (no blanks either): for a value typed as an argument, and a text stored where a number
// belongs. *value is left alone when it is not one.
bool YwholeDecimal(std::string_view text, double* value);
// The whole text as one whole number in decimal digits, with an optional sign; false when it is
// anything else or beyond the int64 range. *value is left alone then.
bool YwholeInteger(std::string_view text, int64_t* value);
// YleadingDecimal of a C string; false for a null pointer.
bool YleadingNumber(const char* text, double* value);
