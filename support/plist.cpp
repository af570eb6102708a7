#include "plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "cnumbers.h"
#include "syscalls.h"

const PlistValue* PlistValue::find(std::string_view key) const {
  const PlistDict* d = dict();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Binary lists: libplist 2.2 parses them recursively and expands shared references into copies,
// so a small hostile file could nest deeper than the stack allows or expand without bound. The
// object graph is therefore checked here first, without recursion.

// Largest number of values a binary list may expand to (shared references count once per use).
constexpr uint64_t kMaxBinaryExpansion = 1u << 20;

uint64_t readBigEndian(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

bool binaryGraphIsSafe(const uint8_t* data, size_t size) {
  if (size < 8 + 32) return false;
  const uint8_t* trailer = data + size - 32;
  const unsigned offsetSize = trailer[6];
  const unsigned refSize = trailer[7];
  const uint64_t count = readBigEndian(trailer + 8, 8);
  const uint64_t root = readBigEndian(trailer + 16, 8);
  const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (count == 0 || root >= count || tableOffset < 8 || tableOffset >= size - 32) return false;
  if (count > (size - 32 - tableOffset) / offsetSize) return false;

  auto objectOffset = [&](uint64_t index, uint64_t* out) {
    const uint64_t off = readBigEndian(data + tableOffset + index * offsetSize, offsetSize);
    if (off < 8 || off >= tableOffset) return false;
    *out = off;
    return true;
  };
  // The length of the object at off (the low half of its marker, or when that is 0xF an integer
  // object right after the marker) and where its contents begin; false when malformed.
  auto objectLength = [&](uint64_t off, uint64_t* n, uint64_t* pos) {
    *n = data[off] & 0x0F;
    *pos = off + 1;
    if (*n != 0x0F) return true;
    if (*pos >= tableOffset) return false;
    const uint8_t intMarker = data[*pos];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
    const unsigned bytes = 1u << (intMarker & 0x0F);
    if (*pos + 1 + bytes > tableOffset) return false;
    *n = readBigEndian(data + *pos + 1, bytes);
    *pos += 1 + bytes;
    return true;
  };
  // libplist 2.2 aborts (an assertion) on a dictionary key with a NUL character in it.
  auto keyIsSafe = [&](uint64_t index) {
    if (index >= count) return false;
    uint64_t off = 0;
    if (!objectOffset(index, &off)) return false;
    const uint8_t marker = data[off];
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6) return true; // not a text: libplist refuses it by itself
    uint64_t n = 0, pos = 0;
    if (!objectLength(off, &n, &pos)) return false;
    const uint64_t unit = type == 0x6 ? 2 : 1;
    if (n > (tableOffset - pos) / unit) return false;
    for (uint64_t i = 0; i < n; ++i) {
      if (unit == 1 ? data[pos + i] == 0 : (data[pos + 2 * i] == 0 && data[pos + 2 * i + 1] == 0))
        return false;
    }
    return true;
  };
  // The references of a container object (none for a scalar); false when malformed.
  struct Refs {
    const uint8_t* first = nullptr;
    uint64_t n = 0;
    bool container = false;
  };
  auto containerRefs = [&](uint64_t index, Refs* refs) {
    uint64_t off = 0;
    if (!objectOffset(index, &off)) return false;
    const uint8_t marker = data[off];
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) {
      refs->n = 0;
      refs->container = false;
      return true;
    }
    refs->container = true;
    uint64_t n = 0, pos = 0;
    if (!objectLength(off, &n, &pos)) return false;
    if (type == 0xD) {
      if (n > std::numeric_limits<uint64_t>::max() / 2) return false;
      n *= 2; // keys, then values
    }
    if (n > (tableOffset - pos) / refSize) return false;
    refs->first = data + pos;
    refs->n = n;
    if (type == 0xD) {
      for (uint64_t k = 0; k < n / 2; ++k) {
        if (!keyIsSafe(readBigEndian(refs->first + k * refSize, refSize))) return false;
      }
    }
    return true;
  };

  // Depth-first walk with an explicit stack; height and expanded size are memoised per object,
  // so shared references cost nothing extra to check.
  enum : uint8_t { Unseen, Active, Done };
  std::vector<uint8_t> state(count, Unseen);
  std::vector<uint32_t> height(count, 0);
  std::vector<uint64_t> expanded(count, 0);
  struct Frame {
    uint64_t index;
    Refs refs;
    uint64_t next;
    uint32_t height;
    uint64_t expanded;
  };
  std::vector<Frame> stack;
  // Scalars are finished at once (height 0); containers go on the stack (height 1 and up).
  auto visit = [&](uint64_t index, bool* pushed) {
    Refs refs;
    if (!containerRefs(index, &refs)) return false;
    *pushed = refs.container;
    if (!refs.container) {
      state[index] = Done;
      height[index] = 0;
      expanded[index] = 1;
      return true;
    }
    state[index] = Active;
    stack.push_back({index, refs, 0, 1, 1});
    return true;
  };
  bool pushed = false;
  if (!visit(root, &pushed)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.refs.n) {
      const Frame done = top;
      stack.pop_back();
      state[done.index] = Done;
      height[done.index] = done.height;
      expanded[done.index] = done.expanded;
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.height = std::max(parent.height, done.height + 1);
        parent.expanded += done.expanded;
        if (parent.expanded > kMaxBinaryExpansion) return false;
      }
      continue;
    }
    const uint64_t child = readBigEndian(top.refs.first + top.next * refSize, refSize);
    ++top.next;
    if (child >= count) return false;
    if (state[child] == Active) return false; // a cycle
    if (state[child] == Done) {
      top.height = std::max(top.height, height[child] + 1);
      top.expanded += expanded[child];
      if (top.expanded > kMaxBinaryExpansion) return false;
      if (stack.size() + height[child] > static_cast<size_t>(kPlistMaxDepth)) return false;
      continue;
    }
    if (!visit(child, &pushed)) return false;
    if (pushed) {
      if (stack.size() > static_cast<size_t>(kPlistMaxDepth)) return false;
    } else {
      Frame& parent = stack.back();
      parent.expanded += 1;
      if (parent.expanded > kMaxBinaryExpansion) return false;
    }
  }
  return true;
}

// An XML document that could make libplist 2.2 build a text with a NUL character in it, which
// it then refuses by aborting when the text is a key. XML allows NUL neither as a byte nor as a
// character reference, so such a document is not a list anyway.
bool xmlFreeOfNul(const char* p, size_t n) {
  if (std::memchr(p, '\0', n)) return false;
  for (size_t i = 0; i + 2 < n; ++i) {
    if (p[i] != '&' || p[i + 1] != '#') continue;
    size_t j = i + 2;
    const bool hex = j < n && (p[j] == 'x' || p[j] == 'X');
    if (hex) ++j;
    bool digits = false;
    bool nonZero = false;
    for (; j < n; ++j) {
      const char c = p[j];
      const bool digit =
          (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!digit) break;
      digits = true;
      if (c != '0') nonZero = true;
    }
    if (digits && !nonZero) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// libplist trees.

// Visits the containers of a libplist tree without recursion, children before their parent,
// calling visit(node, depth) with the root at depth 1.
template <class Visit> void forEachContainer(plist_t root, Visit visit) {
  struct Frame {
    plist_t node;
    bool isDict;
    void* iter;
    int depth;
  };
  auto isContainer = [](plist_t n) {
    const plist_type t = plist_get_node_type(n);
    return t == PLIST_ARRAY || t == PLIST_DICT;
  };
  auto open = [](plist_t n, int depth) {
    Frame f{n, plist_get_node_type(n) == PLIST_DICT, nullptr, depth};
    if (f.isDict) {
      plist_dict_new_iter(n, &f.iter);
    } else {
      plist_array_new_iter(n, &f.iter);
    }
    return f;
  };
  if (!isContainer(root)) return;
  std::vector<Frame> stack{open(root, 1)};
  while (!stack.empty()) {
    Frame& top = stack.back();
    plist_t child = nullptr;
    if (top.iter) {
      if (top.isDict) {
        plist_dict_next_item(top.node, top.iter, nullptr, &child);
      } else {
        plist_array_next_item(top.node, top.iter, &child);
      }
    }
    if (!child) {
      const Frame done = top;
      stack.pop_back();
      free(done.iter);
      visit(done.node, done.depth);
      continue;
    }
    if (isContainer(child)) stack.push_back(open(child, top.depth + 1));
  }
}

int libplistDepth(plist_t root) {
  int deepest = 1;
  forEachContainer(root, [&](plist_t, int depth) { deepest = std::max(deepest, depth); });
  return deepest;
}

// Frees a libplist tree of any depth. libplist's own free recurses, so in a deep tree the
// subtrees at every kSlice-th level are freed first, deepest first (plist_free detaches a node
// from its parent), which leaves each free call less than kSlice levels to descend.
void freeLibplistTree(plist_t root) {
  constexpr int kSlice = 64;
  std::vector<plist_t> cuts;
  forEachContainer(root, [&](plist_t node, int depth) {
    if (depth % kSlice == 0) cuts.push_back(node);
  });
  for (plist_t node : cuts)
    plist_free(node);
  plist_free(root);
}

// depth: the nesting level of node if it is a container (the root's is 1).
std::optional<PlistValue> fromLibplist(plist_t node, int depth) {
  const plist_type type = plist_get_node_type(node);
  if ((type == PLIST_DICT || type == PLIST_ARRAY) && depth > kPlistMaxDepth) return std::nullopt;
  switch (type) {
  case PLIST_DICT: {
    PlistDict d;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    bool ok = true;
    for (;;) {
      char* key = nullptr;
      plist_t val = nullptr;
      plist_dict_next_item(node, it, &key, &val);
      if (!val) {
        free(key);
        break;
      }
      auto v = key ? fromLibplist(val, depth + 1) : std::nullopt;
      if (!v) {
        free(key);
        ok = false;
        break;
      }
      d.insert_or_assign(std::string(key), std::move(*v));
      free(key);
    }
    free(it);
    if (!ok) return std::nullopt;
    return PlistValue::fromDict(std::move(d));
  }
  case PLIST_ARRAY: {
    PlistArray a;
    const uint32_t n = plist_array_get_size(node);
    a.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      auto v = fromLibplist(plist_array_get_item(node, i), depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
    }
    return PlistValue::fromArray(std::move(a));
  }
  case PLIST_STRING: {
    uint64_t len = 0;
    const char* s = plist_get_string_ptr(node, &len);
    return PlistValue::fromString(s ? std::string(s, len) : std::string());
  }
  case PLIST_UINT: {
    // libplist 2.2 keeps every integer unsigned; negative values come back in two's complement.
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    return PlistValue::fromInteger(static_cast<int64_t>(v));
  }
  case PLIST_REAL: {
    double v = 0;
    plist_get_real_val(node, &v);
    return PlistValue::fromReal(v);
  }
  case PLIST_BOOLEAN: {
    uint8_t v = 0;
    plist_get_bool_val(node, &v);
    return PlistValue::fromBool(v != 0);
  }
  case PLIST_DATE: {
    int32_t sec = 0;
    int32_t usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return PlistValue::fromDate({static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
  }
  case PLIST_DATA: {
    uint64_t len = 0;
    const char* p = plist_get_data_ptr(node, &len);
    PlistData d;
    if (p && len)
      d.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + len);
    return PlistValue::fromData(std::move(d));
  }
  case PLIST_UID: {
    // Keyed-archive references have no kind of their own; the XML form writes them this way.
    uint64_t v = 0;
    plist_get_uid_val(node, &v);
    PlistDict d;
    d.emplace("CF$UID", PlistValue::fromInteger(static_cast<int64_t>(v)));
    return PlistValue::fromDict(std::move(d));
  }
  default:
    return std::nullopt;
  }
}

std::optional<PlistValue> parseWithLibplist(const char* bytes, size_t size, bool binary) {
  if (size > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  // libplist reads an XML <real> by the thread's locale: under a decimal comma "2.75" is 2.
  const YcLocaleScope cLocale;
  if (binary) {
    plist_from_bin(bytes, static_cast<uint32_t>(size), &root);
  } else {
    plist_from_xml(bytes, static_cast<uint32_t>(size), &root);
  }
  if (!root) return std::nullopt;
  std::optional<PlistValue> out;
  if (libplistDepth(root) <= kPlistMaxDepth) {
    out = fromLibplist(root, 1);
    plist_free(root);
  } else {
    freeLibplistTree(root);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The old text form: dictionaries { key = value; }, arrays ( a, b ), strings quoted or bare,
// data < hex >, // and /* */ comments. Every scalar is a text, as the form has no numbers.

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
    if (quote != '"' && quote != '\'') {
      const char* start = p_;
      while (p_ < end_ && isBare(*p_))
        ++p_;
      if (p_ == start) return std::nullopt;
      return std::string(start, p_);
    }
    ++p_;
    std::string out;
    uint32_t pendingHigh = 0; // a UTF-16 high surrogate from \U, waiting for its partner
    for (;;) {
      if (p_ == end_) return std::nullopt;
      char c = *p_++;
      if (c == quote) break;
      if (c != '\\') {
        if (pendingHigh) appendUtf8(&out, 0xFFFD), pendingHigh = 0;
        out.push_back(c);
        continue;
      }
      if (p_ == end_) return std::nullopt;
      c = *p_++;
      if (c == 'U' || c == 'u') {
        uint32_t cp = 0;
        int digits = 0;
        while (digits < 4 && p_ < end_ && hexValue(*p_) >= 0) {
          cp = cp * 16 + static_cast<uint32_t>(hexValue(*p_++));
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (cp >= 0xD800 && cp < 0xDC00) {
          if (pendingHigh) appendUtf8(&out, 0xFFFD);
          pendingHigh = cp;
          continue;
        }
        if (cp >= 0xDC00 && cp < 0xE000) {
          if (pendingHigh) {
            appendUtf8(&out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
            pendingHigh = 0;
          } else {
            appendUtf8(&out, 0xFFFD);
          }
          continue;
        }
        if (pendingHigh) appendUtf8(&out, 0xFFFD), pendingHigh = 0;
        appendUtf8(&out, cp);
        continue;
      }
      if (pendingHigh) appendUtf8(&out, 0xFFFD), pendingHigh = 0;
      if (c >= '0' && c <= '7') {
        uint32_t v = static_cast<uint32_t>(c - '0');
        for (int i = 0; i < 2 && p_ < end_ && *p_ >= '0' && *p_ <= '7'; ++i)
          v = v * 8 + static_cast<uint32_t>(*p_++ - '0');
        appendUtf8(&out, v);
        continue;
      }
      // \a \b \f \n \r \t \v name control characters; \\, \", \' and any other character
      // stand for themselves.
      static constexpr char kNamed[] = "abfnrtv";
      static constexpr char kControl[] = "\a\b\f\n\r\t\v";
      const void* named = std::memchr(kNamed, c, sizeof kNamed - 1);
      out.push_back(named ? kControl[static_cast<const char*>(named) - kNamed] : c);
    }
    if (pendingHigh) appendUtf8(&out, 0xFFFD);
    return out;
  }

  const char* p_;
  const char* end_;
};

bool startsWith(const char* p, size_t n, const char* prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

// ---------------------------------------------------------------------------------------------
// The XML writer.

// False for a text with a NUL character, which XML cannot carry in any form.
bool appendEscaped(std::string* out, const std::string& s) {
  if (s.find('\0') != std::string::npos) return false;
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

void appendBase64(std::string* out, const PlistData& d, int indent) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((d.size() + 2) / 3 * 4);
  for (size_t i = 0; i < d.size(); i += 3) {
    const uint32_t b0 = d[i];
    const uint32_t b1 = i + 1 < d.size() ? d[i + 1] : 0;
    const uint32_t b2 = i + 2 < d.size() ? d[i + 2] : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    encoded.push_back(kAlphabet[(v >> 18) & 63]);
    encoded.push_back(kAlphabet[(v >> 12) & 63]);
    encoded.push_back(i + 1 < d.size() ? kAlphabet[(v >> 6) & 63] : '=');
    encoded.push_back(i + 2 < d.size() ? kAlphabet[v & 63] : '=');
  }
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
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return false;
    out->append(buf, r.ptr);
  }
  return true;
}

bool appendDate(std::string* out, const PlistDate& d) {
  const double unix = std::floor(d.sinceReference + kPlistDateEpochOffset);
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

bool appendValue(std::string* out, const PlistValue& v, int indent) {
  const bool container =
      v.kind() == PlistValue::Kind::Dictionary || v.kind() == PlistValue::Kind::Array;
  if (container && indent >= kPlistMaxDepth) return false; // the root container is at indent 0
  const std::string tabs(static_cast<size_t>(indent), '\t');
  *out += tabs;
  switch (v.kind()) {
  case PlistValue::Kind::Dictionary: {
    const PlistDict& d = *v.dict();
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
  case PlistValue::Kind::Array: {
    const PlistArray& a = *v.array();
    if (a.empty()) {
      *out += "<array/>\n";
      return true;
    }
    *out += "<array>\n";
    for (const auto& e : a) {
      if (!appendValue(out, e, indent + 1)) return false;
    }
    *out += tabs;
    *out += "</array>\n";
    return true;
  }
  case PlistValue::Kind::String:
    *out += "<string>";
    if (!appendEscaped(out, *v.string())) return false;
    *out += "</string>\n";
    return true;
  case PlistValue::Kind::Integer:
    *out += "<integer>";
    *out += std::to_string(*v.integer());
    *out += "</integer>\n";
    return true;
  case PlistValue::Kind::Real:
    *out += "<real>";
    if (!appendReal(out, *v.real())) return false;
    *out += "</real>\n";
    return true;
  case PlistValue::Kind::Boolean:
    *out += *v.boolean() ? "<true/>\n" : "<false/>\n";
    return true;
  case PlistValue::Kind::Date:
    *out += "<date>";
    if (!appendDate(out, *v.date())) return false;
    *out += "</date>\n";
    return true;
  case PlistValue::Kind::Data:
    *out += "<data>\n";
    appendBase64(out, *v.data(), indent);
    *out += tabs;
    *out += "</data>\n";
    return true;
  }
  return false;
}

} // namespace

std::optional<PlistValue> YparsePlist(const void* bytes, size_t size) {
  if (!bytes || size == 0) return std::nullopt;
  const char* p = static_cast<const char*>(bytes);
  if (startsWith(p, size, "bplist")) {
    if (!startsWith(p, size, "bplist00")) return std::nullopt;
    if (!binaryGraphIsSafe(reinterpret_cast<const uint8_t*>(p), size)) return std::nullopt;
    return parseWithLibplist(p, size, true);
  }
  // XML lists begin with '<' after an optional byte-order mark and white space; so may an old
  // text list whose root is data, hence the second try.
  size_t i = startsWith(p, size, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < size && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r'))
    ++i;
  if (i < size && p[i] == '<' && xmlFreeOfNul(p, size)) {
    if (auto v = parseWithLibplist(p, size, false)) return v;
  }
  return OldTextParser(p, size).parseDocument();
}

std::optional<PlistValue> YreadPlist(const std::string& path) {
  // Non-blocking, so that a named pipe at the path cannot hang the caller; only a regular file
  // is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  const bool read = YreadAll(fd, &bytes);
  ::close(fd);
  if (!read) return std::nullopt;
  return YparsePlist(bytes.data(), bytes.size());
}

std::optional<std::string> YplistToXml(const PlistValue& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n";
  if (!appendValue(&out, root, 0)) return std::nullopt;
  out += "</plist>\n";
  return out;
}

bool YwritePlist(const std::string& path, const PlistValue& root, int mode) {
  const auto xml = YplistToXml(root);
  if (!xml || path.empty()) return false;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = folder + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = YwriteAll(fd, *xml);
  // The mode is set on the temporary file, so the file appears under its name complete and
  // with its final permissions in one step.
  if (ok) ok = ::fchmod(fd, static_cast<mode_t>(mode) & 07777) == 0;
  if (ok) ok = ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

double YplistNumber(const PlistValue& v) {
  if (const double* r = v.real()) return std::isfinite(*r) ? *r : 0.0;
  if (const int64_t* i = v.integer()) return static_cast<double>(*i);
  if (const bool* b = v.boolean()) return *b ? 1.0 : 0.0;
  double d = 0;
  if (const std::string* s = v.string()) return YleadingDecimal(*s, &d) ? d : 0.0;
  return 0.0;
}

int32_t YplistInteger(const PlistValue& v) {
  if (const int64_t* i = v.integer())
    return static_cast<int32_t>(std::clamp<int64_t>(*i, INT32_MIN, INT32_MAX));
  if (const std::string* s = v.string()) return YleadingInteger(*s);
  const double d = YplistNumber(v);
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
