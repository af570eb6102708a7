/*
 * Turns a loosely typed stored value into a typed setting and back, putting the declared default
 * in place of what cannot be used. A read takes the value from the preference store, converts it
 * with the readAs of the setting's kind, then passes it through valid(), the same test that put()
 * and checked() apply. The overloads of shown, write and kindWords let one template body serve
 * four kinds. Nothing is cached here, so each get() asks the store again.
 */
#include "setting.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <type_traits>

#include "cnumbers.h"
#include "plist.h"
#include "prefs.h"
#include "sharedsetup.h"
#include "systemlog.h"

namespace {

// The shortest text that reads back as exactly v, with a decimal point whatever the locale.
std::string numberText(double v) {
  // to_chars adds no terminating zero, so the string is built up to r.ptr.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

std::string shown(int32_t v) {
  return std::to_string(v);
}
std::string shown(double v) {
  return numberText(v);
}
// A bare string literal passed to shown would pick this overload, since pointer to bool beats the
// conversion to std::string.
std::string shown(bool v) {
  return v ? "on" : "off";
}
std::string shown(const std::string& v) {
  return "\"" + v + "\"";
}

// What the store holds, as the message that refuses it shows it.
std::string shownStored(const PlistValue& v) {
  if (const std::string* s = v.string()) return shown(*s);
  if (const int64_t* i = v.integer()) return std::to_string(*i);
  if (const double* r = v.real()) return numberText(*r);
  if (const bool* b = v.boolean()) return *b ? "true" : "false";
  switch (v.kind()) {
  case PlistValue::Kind::Dictionary:
    return "(a dictionary)";
  case PlistValue::Kind::Array:
    return "(a list)";
  case PlistValue::Kind::Date:
    return "(a date)";
  default:
    return "(data)";
  }
}

// A number held as a number or as a text that is one whole number; a boolean is a switch, not
// a number.
std::optional<double> numberOf(const PlistValue& v) {
  // A boolean matches none of these accessors and so ends as nothing.
  if (const double* r = v.real()) return *r;
  if (const int64_t* i = v.integer()) return static_cast<double>(*i);
  double d = 0;
  if (const std::string* s = v.string(); s && YwholeDecimal(*s, &d)) return d;
  return std::nullopt;
}

// Both limits are exact as doubles, and a NaN fails both comparisons.
bool inInt32(double d) {
  return d >= static_cast<double>(INT32_MIN) && d <= static_cast<double>(INT32_MAX);
}

// What the stored value reads as in the setting's kind, or nothing.
template <typename T> std::optional<T> readAs(const PlistValue& v);

template <> std::optional<int32_t> readAs<int32_t>(const PlistValue& v) {
  int64_t whole = 0;
  const int64_t* i = v.integer();
  const std::string* s = v.string();
  if (i || s) {
    if (i) whole = *i;
    if (s && !YwholeInteger(*s, &whole)) return std::nullopt;
    // The cast may round a huge integer, but values near the int32 limits stay exact, so the
    // answer is right.
    if (!inInt32(static_cast<double>(whole))) return std::nullopt;
    return static_cast<int32_t>(whole);
  }
  const std::optional<double> d = numberOf(v);
  // Only a real still gets here. It is cut before the range test, so 2147483647.9 is accepted as
  // 2147483647, and -0.5 gives 0.
  if (!d || !std::isfinite(*d) || !inInt32(std::trunc(*d))) return std::nullopt;
  return static_cast<int32_t>(std::trunc(*d));
}

// An infinity or a NaN can pass here; valid() is what refuses it.
template <> std::optional<double> readAs<double>(const PlistValue& v) {
  return numberOf(v);
}

template <> std::optional<bool> readAs<bool>(const PlistValue& v) {
  if (const bool* b = v.boolean()) return *b;
  const std::optional<double> d = numberOf(v);
  // An integer 1, a real 1.0 or a text that numberOf reads as 1 all mean on; 2 is refused rather
  // than taken as true.
  if (d && (*d == 0 || *d == 1)) return *d == 1;
  return std::nullopt;
}

template <> std::optional<std::string> readAs<std::string>(const PlistValue& v) {
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}

bool write(const std::string& key, int32_t v, bool shared, bool) {
  return YprefPutInt(key.c_str(), v, shared);
}
bool write(const std::string& key, double v, bool shared, bool) {
  return YprefPutDouble(key.c_str(), v, shared);
}
// Either form reads back through readAs<bool>, so changing asNumber does not invalidate values
// already stored.
bool write(const std::string& key, bool v, bool shared, bool asNumber) {
  return asNumber ? YprefPutInt(key.c_str(), v ? 1 : 0, shared)
                  : YprefPutBool(key.c_str(), v, shared);
}
bool write(const std::string& key, const std::string& v, bool shared, bool) {
  return YprefPutString(key, v, shared);
}

// The argument only selects the overload; its value is ignored.
const char* kindWords(int32_t) {
  return "a whole number";
}
const char* kindWords(double) {
  return "a number";
}
const char* kindWords(bool) {
  return "on or off (1 or 0)";
}
const char* kindWords(const std::string&) {
  return "a text";
}

} // namespace

template <typename T> bool Setting<T>::shared() const {
  return scope == SettingScope::SetUp && sharedSetup.load();
}

// On success *why is left untouched. accepts runs before the finite test, so a double setting's
// function may be handed a NaN.
template <typename T> bool Setting<T>::valid(const T& value, std::string* why) const {
  bool ok = !accepts || accepts(value);
  if constexpr (std::is_same_v<T, double>) ok = ok && std::isfinite(value);
  if (!ok && why) *why = shown(value) + " is not " + acceptsWords();
  return ok;
}

template <typename T> std::string Setting<T>::acceptsWords() const {
  // This tests the first character, so acceptsText may be empty but must not be null.
  return *acceptsText ? acceptsText : kindWords(fallback);
}

template <typename T> T Setting<T>::get() const {
  // Taken once, so that the message names the store that was read even if sharedSetup changes
  // meanwhile.
  const bool inShared = shared();
  const std::optional<PlistValue> stored = YprefGetValue(key, inShared);
  // A missing value is normal and gives no message. The fallback is returned without being tested
  // by accepts.
  if (!stored) return fallback;
  if (const std::optional<T> v = readAs<T>(*stored); v && valid(*v)) return *v;
  // Every later read finds the same value: told once.
  YnotifyUserOnce("the stored " + key + " " + shownStored(*stored) + " is not " + acceptsWords() +
                  " ('" + YprefPath(inShared) + "'): " + shown(fallback) + " is used instead");
  return fallback;
}

// The store is neither read nor written here.
template <typename T> T Setting<T>::checked(const T& value, const std::string& source) const {
  if (valid(value)) return value;
  YnotifyUserOnce(source + " " + shown(value) + " is not " + acceptsWords() + ": " +
                  shown(fallback) + " is used instead");
  return fallback;
}

template <typename T> bool Setting<T>::put(const T& value, std::string* why) const {
  if (!valid(value, why)) {
    // valid() wrote only the value and the rule, so the key goes in front: "109633 is not ..."
    // becomes "<key> 109633 is not ...".
    if (why) *why = key + " " + *why;
    return false;
  }
  const bool inShared = shared();
  if (write(key, value, inShared, asNumber)) return true;
  if (why) *why = key + " could not be written to '" + YprefPath(inShared) + "'";
  return false;
}

template <typename T> bool Setting<T>::remember(const T& value) const {
  std::string why;
  if (put(value, &why)) return true;
  // A refused value is not in force either; one that could not be written is, for this run.
  YnotifyUserOnce(valid(value) ? why + ": " + shown(value) + " holds until the program ends" : why);
  return false;
}

// The member bodies are visible only here, so a further kind needs its own readAs, shown, write
// and kindWords, a line here and the matching extern line in the header.
template struct Setting<int32_t>;
template struct Setting<double>;
template struct Setting<bool>;
template struct Setting<std::string>;
