#pragma once
// The parts of the property-list reader and writer (plist.cpp), each in a file of its own: the
// checks a document passes before libplist is given it, the parser of the old text form, and
// the XML writer. Not for use outside the readers and writer of plist.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "plist.h"

namespace plistparts {
// Whether libplist 2.2 may be given this binary list: a sound trailer and offset table, no
// cycle, nesting within kPlistMaxDepth, a bounded expansion of shared references, and no key
// with a NUL character (libplist aborts on those). Checked without recursion.
bool binaryGraphIsSafe(const uint8_t* data, size_t size);
// Whether an XML document is free of a NUL character, as a byte or as a character reference.
bool xmlFreeOfNul(const char* p, size_t n);
// A document of the old text form (or a strings file), or nothing when it is not one.
std::optional<PlistValue> parseOldText(const char* p, size_t n);
// Appends the XML of v at the indent (the root at 0); false when it cannot be written.
bool appendXml(std::string* out, const PlistValue& v, int indent);
} // namespace plistparts
