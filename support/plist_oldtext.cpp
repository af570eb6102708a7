// The old text form: dictionaries { key = value; }, arrays ( a, b ), strings quoted or bare,
// data < hex >, // and /* */ comments. Every scalar is a text, as the form has no numbers.
#include <cstring>

#include "plist_parts.h"

namespace {

class OldTextParser {
public:
  OldTextParser(const char* p, size_t n) : p_(p), end_(p + n) {}

  std::optional<PlistValue> parseDocument() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    const char* start = p_;
    if (!skipSpace()) return std::nullopt;
    if (p_ == end_) return std::nullopt; // an empty file is not a list
    auto v = parseValue(1);
    if (v && skipSpace() && p_ == end_) return v;
    // A strings file: "key = value;" pairs with no braces around them.
    p_ = start;
    PlistDict d;
    if (!parseDictBody(&d, 1, /*braced=*/false)) return std::nullopt;
    return PlistValue::fromDict(std::move(d));
  }

private:
  static bool isBare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  // Skips white space and comments; false on an unterminated comment.
  bool skipSpace() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++p_;
      } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
          ++p_;
      } else if (c == '/' && p_ + 1 < end_ && p_[1] == '*') {
        const char* close = nullptr;
        for (const char* q = p_ + 2; q + 1 < end_; ++q) {
          if (q[0] == '*' && q[1] == '/') {
            close = q;
            break;
          }
        }
        if (!close) return false;
        p_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // depth: the nesting level of the value if it is a container (the root's is 1).
  std::optional<PlistValue> parseValue(int depth) {
    if (!skipSpace() || p_ == end_) return std::nullopt;
    const char c = *p_;
    if ((c == '{' || c == '(') && depth > kPlistMaxDepth) return std::nullopt;
    if (c == '{') {
      ++p_;
      PlistDict d;
      if (!parseDictBody(&d, depth, /*braced=*/true)) return std::nullopt;
      return PlistValue::fromDict(std::move(d));
    }
    if (c == '(') {
      ++p_;
      return parseArrayBody(depth);
    }
    if (c == '<') {
      ++p_;
      return parseData();
    }
    auto s = parseString();
    if (!s) return std::nullopt;
    return PlistValue::fromString(std::move(*s));
  }

  bool parseDictBody(PlistDict* d, int depth, bool braced) {
    for (;;) {
      if (!skipSpace()) return false;
      if (p_ == end_) return !braced;
      if (braced && *p_ == '}') {
        ++p_;
        return true;
      }
      auto key = parseString();
      if (!key) return false;
      if (!skipSpace() || p_ == end_) return false;
      if (*p_ == ';') {
        // "key;" is shorthand for "key = key;" in strings files.
        ++p_;
        d->insert_or_assign(*key, PlistValue::fromString(*key));
        continue;
      }
      if (*p_ != '=') return false;
      ++p_;
      auto v = parseValue(depth + 1);
      if (!v) return false;
      if (!skipSpace() || p_ == end_ || *p_ != ';') return false;
      ++p_;
      d->insert_or_assign(std::move(*key), std::move(*v));
    }
  }

  std::optional<PlistValue> parseArrayBody(int depth) {
    PlistArray a;
    for (;;) {
      // The list may close before its first element and after any comma: "( )" is empty, and a
      // trailing comma before the closing parenthesis is accepted.
      if (!skipSpace()) return std::nullopt;
      if (p_ < end_ && *p_ == ')') break;
      auto v = parseValue(depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
      if (!skipSpace() || p_ == end_) return std::nullopt;
      if (*p_ == ')') break;
      if (*p_ != ',') return std::nullopt;
      ++p_;
    }
    ++p_; // the closing parenthesis
    return PlistValue::fromArray(std::move(a));
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<PlistValue> parseData() {
    PlistData d;
    int high = -1;
    for (;;) {
      if (!skipSpace() || p_ == end_) return std::nullopt;
      const char c = *p_++;
      if (c == '>') break;
      const int v = hexValue(c);
      if (v < 0) return std::nullopt;
      if (high < 0) {
        high = v;
      } else {
        d.push_back(static_cast<uint8_t>(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) return std::nullopt; // an odd number of digits
    return PlistValue::fromData(std::move(d));
  }

  static void appendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<std::string> parseString() {
    if (p_ == end_) return std::nullopt;
    const char quote = *p_;
    if (quote == '"' || quote == '\'') {
      ++p_;
      return parseQuoted(quote);
    }
    const char* start = p_;
    while (p_ < end_ && isBare(*p_))
      ++p_;
    if (p_ == start) return std::nullopt;
    return std::string(start, p_);
  }

  // A quoted text after its opening quote. A UTF-16 high surrogate from \U waits in
  // pendingHigh_ for its partner; one left alone becomes U+FFFD.
  std::optional<std::string> parseQuoted(char quote) {
    std::string out;
    pendingHigh_ = 0;
    for (;;) {
      if (p_ == end_) return std::nullopt;
      const char c = *p_++;
      if (c == quote) break;
      if (c == '\\') {
        if (!parseEscape(&out)) return std::nullopt;
        continue;
      }
      flushHigh(&out);
      out.push_back(c);
    }
    flushHigh(&out);
    return out;
  }

  void flushHigh(std::string* out) {
    if (pendingHigh_) appendUtf8(out, 0xFFFD);
    pendingHigh_ = 0;
  }

  // The escape after a backslash; false when the text ends inside it.
  bool parseEscape(std::string* out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    if (c == 'U' || c == 'u') return parseUnicode(out);
    flushHigh(out);
    if (c >= '0' && c <= '7') {
      uint32_t v = static_cast<uint32_t>(c - '0');
      for (int i = 0; i < 2 && p_ < end_ && *p_ >= '0' && *p_ <= '7'; ++i)
        v = v * 8 + static_cast<uint32_t>(*p_++ - '0');
      appendUtf8(out, v);
      return true;
    }
    // \a \b \f \n \r \t \v name control characters; \\, \", \' and any other character
    // stand for themselves.
    static constexpr char kNamed[] = "abfnrtv";
    static constexpr char kControl[] = "\a\b\f\n\r\t\v";
    const void* named = std::memchr(kNamed, c, sizeof kNamed - 1);
    out->push_back(named ? kControl[static_cast<const char*>(named) - kNamed] : c);
    return true;
  }

  // Up to four hex digits after \U; false when there is none.
  bool parseUnicode(std::string* out) {
    uint32_t cp = 0;
    int digits = 0;
    while (digits < 4 && p_ < end_ && hexValue(*p_) >= 0) {
      cp = cp * 16 + static_cast<uint32_t>(hexValue(*p_++));
      ++digits;
    }
    if (digits == 0) return false;
    if (cp >= 0xD800 && cp < 0xDC00) {
      flushHigh(out);
      pendingHigh_ = cp;
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      const uint32_t high = pendingHigh_;
      pendingHigh_ = 0;
      appendUtf8(out, high ? 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00) : 0xFFFD);
    } else {
      flushHigh(out);
      appendUtf8(out, cp);
    }
    return true;
  }

  const char* p_;
  const char* end_;
  uint32_t pendingHigh_ = 0;
};

} // namespace

std::optional<PlistValue> plistparts::parseOldText(const char* p, size_t n) {
  return OldTextParser(p, n).parseDocument();
}
