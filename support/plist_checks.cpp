// Binary lists: libplist 2.2 parses them recursively and expands shared references into copies,
// so a small hostile file could nest deeper than the stack allows or expand without bound. The
// object graph is therefore checked here first, without recursion. XML documents are checked for
// the NUL characters libplist 2.2 would abort on.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "plist_parts.h"

namespace {

// Largest number of values a binary list may expand to (shared references count once per use).
constexpr uint64_t kMaxBinaryExpansion = 1u << 20;

uint64_t readBigEndian(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i)
    v = (v << 8) | p[i];
  return v;
}

class BinaryGraph {
public:
  BinaryGraph(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool isSafe() {
    if (!readTrailer()) return false;
    state_.assign(count_, Unseen);
    height_.assign(count_, 0);
    expanded_.assign(count_, 0);
    bool pushed = false;
    if (!visit(root_, &pushed)) return false;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (!(top.next == top.refs.n ? finishTop() : descend(top))) return false;
    }
    return true;
  }

private:
  // The references of a container object (none for a scalar).
  struct Refs {
    const uint8_t* first = nullptr;
    uint64_t n = 0;
    bool container = false;
  };
  struct Frame {
    uint64_t index;
    Refs refs;
    uint64_t next;
    uint32_t height;
    uint64_t expanded;
  };
  enum : uint8_t { Unseen, Active, Done };

  bool readTrailer() {
    if (size_ < 8 + 32) return false;
    const uint8_t* trailer = data_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = readBigEndian(trailer + 8, 8);
    root_ = readBigEndian(trailer + 16, 8);
    tableOffset_ = readBigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (count_ == 0 || root_ >= count_ || tableOffset_ < 8 || tableOffset_ >= size_ - 32)
      return false;
    return count_ <= (size_ - 32 - tableOffset_) / offsetSize_;
  }

  bool objectOffset(uint64_t index, uint64_t* out) const {
    const uint64_t off = readBigEndian(data_ + tableOffset_ + index * offsetSize_, offsetSize_);
    if (off < 8 || off >= tableOffset_) return false;
    *out = off;
    return true;
  }

  // The length of the object at off (the low half of its marker, or when that is 0xF an integer
  // object right after the marker) and where its contents begin; false when malformed.
  bool objectLength(uint64_t off, uint64_t* n, uint64_t* pos) const {
    *n = data_[off] & 0x0F;
    *pos = off + 1;
    if (*n != 0x0F) return true;
    if (*pos >= tableOffset_) return false;
    const uint8_t intMarker = data_[*pos];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
    const unsigned bytes = 1u << (intMarker & 0x0F);
    if (*pos + 1 + bytes > tableOffset_) return false;
    *n = readBigEndian(data_ + *pos + 1, bytes);
    *pos += 1 + bytes;
    return true;
  }

  // Whether n characters of unit bytes each at pos hold a NUL character.
  bool holdsNul(uint64_t pos, uint64_t n, uint64_t unit) const {
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* c = data_ + pos + unit * i;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return true;
    }
    return false;
  }

  // libplist 2.2 aborts (an assertion) on a dictionary key with a NUL character in it.
  bool keyIsSafe(uint64_t index) const {
    if (index >= count_) return false;
    uint64_t off = 0;
    if (!objectOffset(index, &off)) return false;
    const unsigned type = data_[off] >> 4;
    if (type != 0x5 && type != 0x6) return true; // not a text: libplist refuses it by itself
    uint64_t n = 0, pos = 0;
    if (!objectLength(off, &n, &pos)) return false;
    const uint64_t unit = type == 0x6 ? 2 : 1;
    if (n > (tableOffset_ - pos) / unit) return false;
    return !holdsNul(pos, n, unit);
  }

  uint64_t ref(const uint8_t* first, uint64_t k) const {
    return readBigEndian(first + k * refSize_, refSize_);
  }

  // False when malformed.
  bool containerRefs(uint64_t index, Refs* refs) const {
    uint64_t off = 0;
    if (!objectOffset(index, &off)) return false;
    const unsigned type = data_[off] >> 4;
    refs->container = type == 0xA || type == 0xB || type == 0xC || type == 0xD;
    refs->n = 0;
    if (!refs->container) return true;
    uint64_t n = 0, pos = 0;
    if (!objectLength(off, &n, &pos)) return false;
    const bool dict = type == 0xD;
    if (dict) {
      if (n > std::numeric_limits<uint64_t>::max() / 2) return false;
      n *= 2; // keys, then values
    }
    if (n > (tableOffset_ - pos) / refSize_) return false;
    refs->first = data_ + pos;
    refs->n = n;
    for (uint64_t k = 0; dict && k < n / 2; ++k)
      if (!keyIsSafe(ref(refs->first, k))) return false;
    return true;
  }

  // Scalars are finished at once (height 0); containers go on the stack (height 1 and up).
  bool visit(uint64_t index, bool* pushed) {
    Refs refs;
    if (!containerRefs(index, &refs)) return false;
    *pushed = refs.container;
    if (!refs.container) {
      state_[index] = Done;
      height_[index] = 0;
      expanded_[index] = 1;
      return true;
    }
    state_[index] = Active;
    stack_.push_back({index, refs, 0, 1, 1});
    return true;
  }

  static bool grow(Frame& f, uint64_t values) {
    f.expanded += values;
    return f.expanded <= kMaxBinaryExpansion;
  }

  // The container on top has no references left: its height and expansion are memoised, so
  // shared references cost nothing extra to check, and added to its parent's.
  bool finishTop() {
    const Frame done = stack_.back();
    stack_.pop_back();
    state_[done.index] = Done;
    height_[done.index] = done.height;
    expanded_[done.index] = done.expanded;
    if (stack_.empty()) return true;
    Frame& parent = stack_.back();
    parent.height = std::max(parent.height, done.height + 1);
    return grow(parent, done.expanded);
  }

  // Follows the next reference of the container on top.
  bool descend(Frame& top) {
    const uint64_t child = ref(top.refs.first, top.next);
    ++top.next;
    if (child >= count_ || state_[child] == Active) return false; // out of range, or a cycle
    if (state_[child] == Done) {
      top.height = std::max(top.height, height_[child] + 1);
      if (!grow(top, expanded_[child])) return false;
      return stack_.size() + height_[child] <= static_cast<size_t>(kPlistMaxDepth);
    }
    bool pushed = false;
    if (!visit(child, &pushed)) return false;
    if (pushed) return stack_.size() <= static_cast<size_t>(kPlistMaxDepth);
    return grow(stack_.back(), 1);
  }

  const uint8_t* data_;
  size_t size_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, root_ = 0, tableOffset_ = 0;
  std::vector<uint8_t> state_;
  std::vector<uint32_t> height_;
  std::vector<uint64_t> expanded_;
  std::vector<Frame> stack_;
};

bool isDigitOf(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether the "&#" at i begins a character reference whose digits are all zeros.
bool zeroReference(const char* p, size_t n, size_t i) {
  size_t j = i + 2;
  const bool hex = j < n && (p[j] == 'x' || p[j] == 'X');
  if (hex) ++j;
  bool digits = false;
  for (; j < n && isDigitOf(p[j], hex); ++j) {
    if (p[j] != '0') return false;
    digits = true;
  }
  return digits;
}

} // namespace

namespace plistparts {

bool binaryGraphIsSafe(const uint8_t* data, size_t size) {
  return BinaryGraph(data, size).isSafe();
}

// An XML document that could make libplist 2.2 build a text with a NUL character in it, which
// it then refuses by aborting when the text is a key. XML allows NUL neither as a byte nor as a
// character reference, so such a document is not a list anyway.
bool xmlFreeOfNul(const char* p, size_t n) {
  if (std::memchr(p, '\0', n)) return false;
  for (size_t i = 0; i + 2 < n; ++i)
    if (p[i] == '&' && p[i + 1] == '#' && zeroReference(p, n, i)) return false;
  return true;
}

} // namespace plistparts
