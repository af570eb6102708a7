/*
 * Turns property list bytes into PlistValue trees and writes such trees back as XML. YparsePlist
 * picks the reader from the first bytes: binary and XML go through libplist, whose tree is
 * measured, converted node by node and then freed; text that is neither, or XML that gives no
 * result, goes to the old text parser. Nesting is held to kPlistMaxDepth before any recursive step
 * touches a libplist tree. The file functions wrap this with a bounded read and an atomic write,
 * and the number functions at the end reduce a value of any kind to a double or an int32.
 */
#include "plist.h"

#include <plist/plist.h>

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
#include "plist_parts.h"
#include "safefile.h"
#include "syscalls.h"

// A value that is not a dictionary gives null just as a missing key does. The pointer refers into
// this value's own dictionary, so it must not outlive that entry.
const PlistValue* PlistValue::find(std::string_view key) const {
  const PlistDict* d = dict();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

namespace {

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
    // Without an iterator child stays null, so the container is treated as having no more items.
    if (top.iter) {
      if (top.isDict) {
        plist_dict_next_item(top.node, top.iter, nullptr, &child);
      } else {
        plist_array_next_item(top.node, top.iter, &child);
      }
    }
    if (!child) {
      // Copied because pop_back ends the life of the frame that top refers to.
      const Frame done = top;
      stack.pop_back();
      free(done.iter);
      visit(done.node, done.depth);
      continue;
    }
    // push_back may move the stack's storage, so top must not be used after this line; the next
    // round fetches it again.
    if (isContainer(child)) stack.push_back(open(child, top.depth + 1));
  }
}

// A root that is no container is never visited and counts as depth 1.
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
  // The cuts are only collected here, since freeing during the walk would pull nodes from under
  // open iterators. In a chain 130 levels deep, the node at level 128 is listed first and the one
  // at 64 second; freeing them in that order leaves levels 1 to 63 for the root.
  forEachContainer(root, [&](plist_t node, int depth) {
    if (depth % kSlice == 0) cuts.push_back(node);
  });
  for (plist_t node : cuts)
    plist_free(node);
  plist_free(root);
}

std::optional<PlistValue> fromLibplist(plist_t node, int depth);

std::optional<PlistValue> dictFromLibplist(plist_t node, int depth) {
  PlistDict d;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  bool ok = true;
  for (;;) {
    char* key = nullptr;
    plist_t val = nullptr;
    plist_dict_next_item(node, it, &key, &val);
    // Null for key and val marks the end of the items; a val that is too deep also leaves v empty,
    // and the two are told apart below.
    std::optional<PlistValue> v = key && val ? fromLibplist(val, depth + 1) : std::nullopt;
    // If a key comes twice, the later value replaces the earlier one.
    if (v) d.insert_or_assign(std::string(key), std::move(*v));
    free(key);
    if (!v) {
      ok = !val; // the end of the items, or a value that could not be read
      break;
    }
  }
  free(it);
  if (!ok) return std::nullopt;
  return PlistValue::fromDict(std::move(d));
}

// One item that cannot be converted fails the whole array, so a caller never gets a shortened
// list.
std::optional<PlistValue> arrayFromLibplist(plist_t node, int depth) {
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

std::optional<PlistValue> numberFromLibplist(plist_t node, plist_type type) {
  switch (type) {
  case PLIST_UINT: {
    // libplist 2.2 keeps every integer unsigned; negative values come back in two's complement.
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    // For example, 18446744073709551615 becomes -1.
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
    // The microseconds become the fraction: 10 s and 500000 us give 10.5.
    return PlistValue::fromDate({static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
  }
  default:
    return std::nullopt;
  }
}

std::optional<PlistValue> bytesFromLibplist(plist_t node, plist_type type) {
  switch (type) {
  case PLIST_STRING: {
    uint64_t len = 0;
    const char* s = plist_get_string_ptr(node, &len);
    // Built from pointer and length, so the text is copied out of the node before the tree is
    // freed, and a NUL inside it does not cut it short.
    return PlistValue::fromString(s ? std::string(s, len) : std::string());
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
    return numberFromLibplist(node, type);
  }
}

// depth: the nesting level of node if it is a container (the root's is 1).
std::optional<PlistValue> fromLibplist(plist_t node, int depth) {
  const plist_type type = plist_get_node_type(node);
  // Only containers count as levels: a plain value inside a container at kPlistMaxDepth arrives
  // with depth one higher and is still accepted.
  if ((type == PLIST_DICT || type == PLIST_ARRAY) && depth > kPlistMaxDepth) return std::nullopt;
  if (type == PLIST_DICT) return dictFromLibplist(node, depth);
  if (type == PLIST_ARRAY) return arrayFromLibplist(node, depth);
  return bytesFromLibplist(node, type);
}

std::optional<PlistValue> parseWithLibplist(const char* bytes, size_t size, bool binary) {
  // libplist takes a 32-bit length; a larger size would be cut by the casts below and only part of
  // the data parsed.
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
  // Measured first, without recursion, because both fromLibplist and plist_free recurse once per
  // level and a very deep tree could exhaust the stack.
  if (libplistDepth(root) <= kPlistMaxDepth) {
    out = fromLibplist(root, 1);
    plist_free(root);
  } else {
    freeLibplistTree(root);
  }
  return out;
}

bool startsWith(const char* p, size_t n, const char* prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

} // namespace

std::optional<PlistValue> YparsePlist(const void* bytes, size_t size) {
  if (!bytes || size == 0) return std::nullopt;
  const char* p = static_cast<const char*>(bytes);
  if (startsWith(p, size, "bplist")) {
    // Another binary version is refused outright instead of being tried as text.
    if (!startsWith(p, size, "bplist00")) return std::nullopt;
    // Must come before libplist sees the bytes, since the depth check can only run on a tree
    // already built.
    if (!plistparts::binaryGraphIsSafe(reinterpret_cast<const uint8_t*>(p), size))
      return std::nullopt;
    return parseWithLibplist(p, size, true);
  }
  // XML lists begin with '<' after an optional byte-order mark and white space; so may an old
  // text list whose root is data, hence the second try.
  size_t i = startsWith(p, size, "\xEF\xBB\xBF") ? 3 : 0;
  // i serves only to look at the first significant character; the parsers still get the text from
  // its start, mark included.
  while (i < size && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r'))
    ++i;
  if (i < size && p[i] == '<' && plistparts::xmlFreeOfNul(p, size)) {
    if (auto v = parseWithLibplist(p, size, false)) return v;
  }
  return plistparts::parseOldText(p, size);
}

// error is handed only to the read, so bytes that were read but do not parse give an empty result
// without anything being stored there.
std::optional<PlistValue> YreadPlist(const std::string& path, size_t limit, FileError* error) {
  const std::optional<std::string> bytes = YreadSmallFile(path, limit, error);
  if (!bytes) return std::nullopt;
  return YparsePlist(bytes->data(), bytes->size());
}

std::optional<std::string> YplistToXml(const PlistValue& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n";
  // A value that cannot be written as XML discards the text built so far.
  if (!plistparts::appendXml(&out, root, 0)) return std::nullopt;
  out += "</plist>\n";
  return out;
}

bool YwritePlist(const std::string& path, const PlistValue& root, int mode, FileError* error) {
  const auto xml = YplistToXml(root);
  // The XML is complete before the file is touched, so a failed conversion leaves an existing file
  // as it was. error is not set on this return.
  if (!xml || path.empty()) return false;
  return YwriteFileAtomically(path, *xml, mode, error);
}

double YplistNumber(const PlistValue& v) {
  // An infinity or NaN stored as a real becomes 0, so the result is always finite.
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
  // Text is read as whole digits, not through YplistNumber: "1e3" gives 1 here but 1000 there.
  if (const std::string* s = v.string()) return YleadingInteger(*s);
  const double d = YplistNumber(v);
  // Both limits are tested before the cast, because converting a double outside the int32 range is
  // undefined. Within it the fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
