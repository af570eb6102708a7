#pragma once
// Runs skyjog as a child process with this process's environment (with changes) and
// collects its standard output, standard error and exit status; and reads back the one JSON
// object it prints with --json.
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

using SkyjogResult = testenv::Outcome;

// skyjog run to its end with these arguments and environment changes.
inline SkyjogResult skyjog(const std::vector<std::string>& args,
                           const testenv::EnvChanges& env = {}) {
  return testenv::runProgram(SKYJOG_PATH, args, env);
}

// skyjog run against the server on this loopback port: the arguments, then --host and --port.
inline SkyjogResult skyjogOn(int port, std::vector<std::string> args) {
  for (std::string extra : {std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                            std::to_string(port)})
    args.push_back(std::move(extra));
  return skyjog(args);
}

// A JSON value, read strictly: anything that is not one whole JSON text gives nothing.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json* operator[](const std::string& key) const {
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  static std::optional<Json> parse(const std::string& s) {
    size_t i = 0;
    Json v;
    if (!value(s, i, &v)) return std::nullopt;
    skip(s, i);
    if (i != s.size()) return std::nullopt;
    return v;
  }

private:
  static void skip(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r'))
      ++i;
  }
  static bool literal(const std::string& s, size_t& i, const char* word) {
    const std::string w = word;
    if (s.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  static bool string(const std::string& s, size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (static_cast<unsigned char>(s[i]) < 0x20) return false;
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
        const char e = s[i];
        if (e == 'u') {
          if (i + 4 >= s.size()) return false;
          out->push_back(static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16)));
          i += 4;
        } else {
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          const auto k = from.find(e);
          if (k == std::string::npos) return false;
          out->push_back(to[k]);
        }
        ++i;
      } else {
        out->push_back(s[i++]);
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  // The items of an object or array after its opening bracket, separated by commas, up to and
  // including the closing one; item reads one.
  template <class Item>
  static bool sequence(const std::string& s, size_t& i, char close, Item item) {
    skip(s, i);
    if (i < s.size() && s[i] == close) return ++i, true;
    for (;;) {
      if (!item()) return false;
      skip(s, i);
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (i < s.size() && s[i] == close) return ++i, true;
      return false;
    }
  }
  static bool value(const std::string& s, size_t& i, Json* v) {
    skip(s, i);
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{') {
      v->kind = Kind::Object;
      return sequence(s, ++i, '}', [&] {
        skip(s, i);
        std::string key;
        if (!string(s, i, &key)) return false;
        skip(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
        Json& member = v->members[key];
        member = Json{}; // a repeated key: the last one counts
        return value(s, i, &member);
      });
    }
    if (c == '[') {
      v->kind = Kind::Array;
      return sequence(s, ++i, ']', [&] { return value(s, i, &v->items.emplace_back()); });
    }
    if (c == '"') {
      v->kind = Kind::String;
      return string(s, i, &v->text);
    }
    if (literal(s, i, "true")) return v->kind = Kind::Bool, v->b = true, true;
    if (literal(s, i, "false")) return v->kind = Kind::Bool, true;
    if (literal(s, i, "null")) return true;
    // A number as JSON writes it: no leading '+', no bare '.', no nan.
    const size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return false;
    while (i < s.size() && std::string("0123456789.eE+-").find(s[i]) != std::string::npos)
      ++i;
    char* end = nullptr;
    const std::string num = s.substr(start, i - start);
    v->kind = Kind::Number;
    v->number = std::strtod(num.c_str(), &end);
    return end == num.c_str() + num.size();
  }
};
