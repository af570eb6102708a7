/*
 * Builds one JSON object as text. The add methods put a comma where one is needed, the quoted key
 * and the value onto body_, and text() in the header adds the braces. Members keep the order of
 * the calls, and a key added twice stands there twice. A nested object goes in as finished text,
 * so later additions to it do not show.
 */
#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string JsonObject::quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string JsonObject::number(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string JsonObject::number(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, r.ptr);
  // Text without a point is left alone, or 100 at no decimals would become 1. At 3 decimals, 1.5
  // goes from 1.500 to 1.5, and 2 from 2.000 through "2." to 2.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // At 2 decimals -0.001 is trimmed from -0.00 to -0.
  if (text == "-0") text = "0";
  return text;
}

void JsonObject::key(std::string_view k) {
  if (!body_.empty()) body_ += ",";
  body_ += quoted(k) + ":";
}

JsonObject& JsonObject::add(std::string_view k, double value) {
  key(k);
  body_ += number(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, double value, int decimals) {
  key(k);
  body_ += number(value, decimals);
  return *this;
}

JsonObject& JsonObject::addSingle(std::string_view k, double value) {
  key(k);
  if (!std::isfinite(value)) {
    body_ += "null";
    return *this;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value));
  body_ += std::string(buf, r.ptr);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, std::string_view value) {
  key(k);
  body_ += quoted(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, const JsonObject& value) {
  key(k);
  body_ += value.text();
  return *this;
}

JsonObject& JsonObject::addNull(std::string_view k) {
  key(k);
  body_ += "null";
  return *this;
}
