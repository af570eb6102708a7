// The XML writer of property lists.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "plist_parts.h"

namespace {

// False for a text with a NUL character, which XML cannot carry in any form.
bool appendEscaped(std::string* out, const std::string& s) {
  if (s.find('\0') != std::string::npos) return false;
  // Going byte by byte is fine for UTF-8, whose multi-byte sequences contain no ASCII bytes.
  // Quotes need no escape because the text only ever lands between tags, never in an attribute.
  for (char c : s) {
    switch (c) {
    case '&':
      *out += "&amp;";
      break;
    case '<':
      *out += "&lt;";
      break;
    case '>':
      *out += "&gt;";
      break;
    default:
      out->push_back(c);
      break;
    }
  }
  return true;
}

// Encodes everything first, then cuts the result into lines, each indented like the surrounding
// tags; empty data adds no line at all.
void appendBase64(std::string* out, const PlistData& d, int indent) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((d.size() + 2) / 3 * 4);
  for (size_t i = 0; i < d.size(); i += 3) {
    // Missing bytes of the last group count as 0 and their characters become '='. A lone 0x4D
    // gives v = 0x4D0000, so indexes 19 and 16, written "TQ==".
    const uint32_t b0 = d[i];
    const uint32_t b1 = i + 1 < d.size() ? d[i + 1] : 0;
    const uint32_t b2 = i + 2 < d.size() ? d[i + 2] : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    encoded.push_back(kAlphabet[(v >> 18) & 63]);
    encoded.push_back(kAlphabet[(v >> 12) & 63]);
    encoded.push_back(i + 1 < d.size() ? kAlphabet[(v >> 6) & 63] : '=');
    encoded.push_back(i + 2 < d.size() ? kAlphabet[v & 63] : '=');
  }
  // A multiple of 4, so no group of four characters is split across lines; a full line carries 51
  // bytes.
  constexpr size_t kLine = 68;
  for (size_t i = 0; i < encoded.size(); i += kLine) {
    out->append(static_cast<size_t>(indent), '\t');
    out->append(encoded, i, kLine);
    out->push_back('\n');
  }
}

bool appendReal(std::string* out, double v) {
  if (std::isnan(v)) {
    *out += "nan";
  } else if (std::isinf(v)) {
    *out += v > 0 ? "+infinity" : "-infinity";
  } else {
    // Shortest text that reads back as the same double, independent of the locale.
    char buf[64];
    // No terminating NUL is written, hence the append up to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return false;
    out->append(buf, r.ptr);
  }
  return true;
}

bool appendDate(std::string* out, const PlistDate& d) {
  // Rounds down rather than toward 0, so half a second before 1970 becomes -1 and prints as
  // 23:59:59 of the day before. Fractions of a second are lost.
  const double unix = std::floor(d.sinceReference + kPlistDateEpochOffset);
  // Written as a negation so that NaN fails too. It must come before the cast, which is undefined
  // for a double that time_t cannot hold.
  if (!(unix > -62135596800.0 && unix < 253402300800.0)) return false; // years 1 to 9999
  const time_t t = static_cast<time_t>(unix);
  tm ut{};
  if (!gmtime_r(&t, &ut)) return false;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", ut.tm_year + 1900, ut.tm_mon + 1,
                ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec);
  *out += buf;
  return true;
}

bool appendValue(std::string* out, const PlistValue& v, int indent);

// appendValue has already indented the opening tag; tabs repeats that indentation for the closing
// tag, and keys get one tab more.
bool appendDict(std::string* out, const PlistDict& d, int indent, const std::string& tabs) {
  if (d.empty()) {
    *out += "<dict/>\n";
    return true;
  }
  *out += "<dict>\n";
  for (const auto& [key, value] : d) {
    *out += tabs;
    *out += "\t<key>";
    if (!appendEscaped(out, key)) return false;
    *out += "</key>\n";
    if (!appendValue(out, value, indent + 1)) return false;
  }
  *out += tabs;
  *out += "</dict>\n";
  return true;
}

bool appendArray(std::string* out, const PlistArray& a, int indent, const std::string& tabs) {
  if (a.empty()) {
    *out += "<array/>\n";
    return true;
  }
  *out += "<array>\n";
  for (const auto& e : a)
    if (!appendValue(out, e, indent + 1)) return false;
  *out += tabs;
  *out += "</array>\n";
  return true;
}

// A value written as <tag>text</tag>, where append writes the text.
template <class Append> bool appendElement(std::string* out, const char* tag, Append append) {
  *out += '<';
  *out += tag;
  *out += '>';
  // On failure the opening tag stays in *out.
  if (!append()) return false;
  *out += "</";
  *out += tag;
  *out += ">\n";
  return true;
}

bool appendValue(std::string* out, const PlistValue& v, int indent) {
  const bool container =
      v.kind() == PlistValue::Kind::Dictionary || v.kind() == PlistValue::Kind::Array;
  // A container at indent 255 has depth 256 and is still written; at 256 it is refused before
  // recursing, which bounds the stack. Scalars may sit one level deeper.
  if (container && indent >= kPlistMaxDepth) return false; // the root container is at indent 0
  const std::string tabs(static_cast<size_t>(indent), '\t');
  *out += tabs;
  switch (v.kind()) {
  case PlistValue::Kind::Dictionary:
    return appendDict(out, *v.dict(), indent, tabs);
  case PlistValue::Kind::Array:
    return appendArray(out, *v.array(), indent, tabs);
  case PlistValue::Kind::String:
    return appendElement(out, "string", [&] { return appendEscaped(out, *v.string()); });
  case PlistValue::Kind::Integer:
    return appendElement(out, "integer", [&] {
      *out += std::to_string(*v.integer());
      return true;
    });
  case PlistValue::Kind::Real:
    return appendElement(out, "real", [&] { return appendReal(out, *v.real()); });
  case PlistValue::Kind::Boolean:
    *out += *v.boolean() ? "<true/>\n" : "<false/>\n";
    return true;
  case PlistValue::Kind::Date:
    return appendElement(out, "date", [&] { return appendDate(out, *v.date()); });
  case PlistValue::Kind::Data:
    *out += "<data>\n";
    appendBase64(out, *v.data(), indent);
    *out += tabs;
    *out += "</data>\n";
    return true;
  }
  // Each kind returns inside the switch, so only a value outside the enumeration gets here.
  return false;
}

} // namespace

// Appends without clearing *out, and a false return can leave partial XML there, so the caller
// must then discard it.
bool plistparts::appendXml(std::string* out, const PlistValue& v, int indent) {
  return appendValue(out, v, indent);
}
