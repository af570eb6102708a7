// Feeds arbitrary bytes to the property-list reader. Whatever it accepts must write out as XML
// and read back as the same value: the preference store relies on that round trip.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "plist.h"

namespace {

// The XML form keeps whole seconds of a date, and libplist 2.2 keeps a date's seconds in 32 bits
// (about 1933 to 2069); values beyond what the formats can carry are compared as they can be.
bool comparable(const PlistValue& v) {
  if (const double* d = v.real()) return !std::isnan(*d);
  if (const PlistDate* t = v.date())
    return t->sinceReference > -2147483648.0 && t->sinceReference < 2147483647.0;
  if (const PlistArray* a = v.array()) {
    for (const auto& e : *a) {
      if (!comparable(e)) return false;
    }
  }
  if (const PlistDict* d = v.dict()) {
    for (const auto& [k, e] : *d) {
      if (!comparable(e)) return false;
    }
  }
  return true;
}

PlistValue wholeSeconds(const PlistValue& v) {
  if (const PlistDate* t = v.date()) return PlistValue::fromDate({std::floor(t->sinceReference)});
  if (const PlistArray* a = v.array()) {
    PlistArray out;
    for (const auto& e : *a)
      out.push_back(wholeSeconds(e));
    return PlistValue::fromArray(std::move(out));
  }
  if (const PlistDict* d = v.dict()) {
    PlistDict out;
    for (const auto& [k, e] : *d)
      out.emplace(k, wholeSeconds(e));
    return PlistValue::fromDict(std::move(out));
  }
  return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = YparsePlist(data, size);
  if (!value) return 0;
  auto xml = YplistToXml(*value);
  if (!xml) return 0; // refused (a date beyond the format's years, a NUL in a text)
  auto again = YparsePlist(xml->data(), xml->size());
  if (!again) {
    std::fprintf(stderr, "written XML does not read back:\n%s\n", xml->c_str());
    std::abort();
  }
  if (comparable(*value) && !(*again == wholeSeconds(*value))) {
    std::fprintf(stderr, "value changed on the way through XML:\n%s\n", xml->c_str());
    std::abort();
  }
  return 0;
}
