#pragma once
// A JSON object written member by member, numbers in the C locale: enough for one object per
// command on standard output.
#include <cstdint>
#include <string>
#include <string_view>

class JsonObject {
public:
  JsonObject& add(std::string_view key, double value); // not finite: null
  // A number with at most `decimals` decimals, trailing zeros left off: what a sum of steps or a
  // computed angle means, without the noise of its last binary digits.
  JsonObject& add(std::string_view key, double value, int decimals);
  // A value the server sent in single precision, by the digits that single precision holds:
  // those of its reply (69.49363, not 69.4936294555664).
  JsonObject& addSingle(std::string_view key, double value);
  JsonObject& add(std::string_view key, int64_t value);
  JsonObject& add(std::string_view key, int value) { return add(key, static_cast<int64_t>(value)); }
  JsonObject& add(std::string_view key, bool value);
  JsonObject& add(std::string_view key, std::string_view value);
  JsonObject& add(std::string_view key, const char* value) {
    return add(key, std::string_view(value ? value : ""));
  }
  JsonObject& add(std::string_view key, const JsonObject& value);
  JsonObject& addNull(std::string_view key);
  std::string text() const { return "{" + body_ + "}"; }

  static std::string quoted(std::string_view text);
  static std::string number(double value);
  static std::string number(double value, int decimals);

private:
  void key(std::string_view key);
  std::string body_;
};
