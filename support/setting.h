#pragma once
// Setting<T>: one stored setting, declared once with its key, its kind (T), its default, the
// values it accepts and the store it lives in; every reader and writer of the setting goes
// through the declaration, on top of the preference store (prefs.h), so that no key is spelled
// twice and no reader forgets a check.
//
// Reading never fails. A missing value gives the default. A value that is there but is not of
// the setting's kind (a text where a number belongs, "yes" for a switch) or not one the setting
// accepts (a port of 109633, a parity of 0) is refused: the default is used, and the user is
// told once in the life of the process, through YnotifyUser, which value of which file was
// refused and what is used instead. Writing refuses a value the setting does not accept, and
// says whether the store now holds the value.
//
// Kinds and what reads back as them: int32_t (an integer; a real is cut toward zero as
// YprefGetInt does; a text only when it is a whole number), double (a number, or a text that is
// one number and nothing else; never one that is not finite), bool (a boolean element, or any
// number that is 0 or 1; written as a boolean element, or with asNumber as the integer 1 or 0)
// and std::string (a text only). A boolean is no number, nor a number a text.
//
// Scope: a setting of the set-up lives in the back-end that the process-wide sharedSetup names
// (the shared preference file or the per-user defaults), a per-user one always in the per-user
// defaults. A declaration is constant and may be used from any thread, as the store may.
#include <cstdint>
#include <string>

enum class SettingScope { SetUp, User };

template <typename T> struct Setting {
  std::string key;
  T fallback{};
  // The values the setting accepts beyond its kind; nullptr: every value of the kind.
  bool (*accepts)(const T&) = nullptr;
  // Those values in words, for the message that refuses another ("a port from 0 to 65535");
  // empty: the kind's own words.
  const char* acceptsText = "";
  SettingScope scope = SettingScope::SetUp;
  // bool only: written as the integer 1 or 0 rather than as a boolean element.
  bool asNumber = false;

  // The stored value, or the default (see above).
  T get() const;
  // Stores value when the setting accepts it; whether the store now holds it. *why (when
  // given) says what went wrong: the value refused, or the file that could not be written.
  bool put(const T& value, std::string* why = nullptr) const;
  // put() for a program that goes on with the value whatever the store did: a value that
  // could not be stored is told to the user once (YnotifyUserOnce), since it then holds for
  // this run only. Whether it was stored.
  bool remember(const T& value) const;
  // A value for the setting that comes from elsewhere (an instrument of the list), checked the
  // same way: itself when the setting accepts it; else the default, and the user is told once
  // that `source` (say, "the instrument list's \"Imager\" tcsPort") was refused.
  T checked(const T& value, const std::string& source) const;
  // Whether value is of those the setting accepts; when it is not, *why (when given) gets
  // "<value> is not <what it accepts>".
  bool valid(const T& value, std::string* why = nullptr) const;
  // What the setting accepts, in words.
  std::string acceptsWords() const;
  // The back-end the setting lives in this run (true: the shared preference file).
  bool shared() const;
};

extern template struct Setting<int32_t>;
extern template struct Setting<double>;
extern template struct Setting<bool>;
extern template struct Setting<std::string>;
