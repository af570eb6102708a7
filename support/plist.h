#pragma once
// Property lists: a small value type and the readers and writer the program needs. XML and
// binary lists are read with libplist; the old text form with a parser of our own. Readers
// refuse lists nested deeper than kPlistMaxDepth, so a hostile file cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "safefile.h"

class PlistValue;

// Keys are compared exactly; iteration is in key order, which is also the written order.
using PlistDict = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<uint8_t>;
// A moment as seconds since 2001-01-01 00:00:00 UT, the property-list formats' own epoch.
struct PlistDate {
  double sinceReference = 0;
  bool operator==(const PlistDate&) const = default;
};

// Seconds between 1970-01-01 and 2001-01-01, both UT.
inline constexpr double kPlistDateEpochOffset = 978307200.0;
// Deepest nesting of dictionaries and arrays that the readers accept (the root is depth 1).
inline constexpr int kPlistMaxDepth = 256;

// One property-list value: dictionary, array, text, signed 64-bit integer, real, boolean, date
// or data. A default-constructed value is an empty dictionary.
class PlistValue {
public:
  enum class Kind { Dictionary, Array, String, Integer, Real, Boolean, Date, Data };

  PlistValue() = default;
  static PlistValue fromDict(PlistDict d = {}) { return make<0>(std::move(d)); }
  static PlistValue fromArray(PlistArray a = {}) { return make<1>(std::move(a)); }
  static PlistValue fromString(std::string s) { return make<2>(std::move(s)); }
  static PlistValue fromInteger(int64_t v) { return make<3>(v); }
  static PlistValue fromReal(double v) { return make<4>(v); }
  static PlistValue fromBool(bool v) { return make<5>(v); }
  static PlistValue fromDate(PlistDate v) { return make<6>(v); }
  static PlistValue fromData(PlistData v) { return make<7>(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }

  // The value as one kind, or nullptr when it is of another kind.
  const PlistDict* dict() const { return std::get_if<PlistDict>(&v_); }
  PlistDict* dict() { return std::get_if<PlistDict>(&v_); }
  const PlistArray* array() const { return std::get_if<PlistArray>(&v_); }
  PlistArray* array() { return std::get_if<PlistArray>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const int64_t* integer() const { return std::get_if<int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const PlistDate* date() const { return std::get_if<PlistDate>(&v_); }
  const PlistData* data() const { return std::get_if<PlistData>(&v_); }

  // The entry of a dictionary, or nullptr (also when this is not a dictionary).
  const PlistValue* find(std::string_view key) const;

  bool operator==(const PlistValue& other) const { return v_ == other.v_; }

private:
  // The order matches Kind.
  using Storage =
      std::variant<PlistDict, PlistArray, std::string, int64_t, double, bool, PlistDate, PlistData>;
  template <size_t I, class T> static PlistValue make(T&& value) {
    PlistValue p;
    p.v_.template emplace<I>(std::forward<T>(value));
    return p;
  }
  Storage v_;
};

// The number a stored value holds, for every reader of stored numbers alike: numbers as they
// are, a boolean as 0 or 1, a text by its leading number (YleadingDecimal); anything else, and
// a value that is not finite, 0.
double YplistNumber(const PlistValue& v);
// The same as a whole number: integers and reals saturated to the int32 range (reals cut
// toward 0), a text by its leading digits (YleadingInteger).
int32_t YplistInteger(const PlistValue& v);

// Parses a property list held in memory, in XML, binary or the old text form. Nothing on any
// failure: empty, truncated or malformed input, or nesting deeper than kPlistMaxDepth.
std::optional<PlistValue> YparsePlist(const void* bytes, size_t size);
// Reads the whole file (safely: see safefile.h; at most limit bytes) and parses it; nothing when
// it cannot be read or parsed, with the reason it could not be read in *error. The caller checks
// what kind the root is.
std::optional<PlistValue> YreadPlist(const std::string& path, size_t limit = kFileSizeLimit,
                                     FileError* error = nullptr);
// The XML form: XML header, the property-list DOCTYPE, <plist version="1.0">, tab indentation.
// Texts are written as they are (with &, < and > escaped), so they read back unchanged. Nothing
// when the value nests deeper than kPlistMaxDepth, holds a text with a NUL character (XML has
// no way to write one) or a date outside the years 1 to 9999.
std::optional<std::string> YplistToXml(const PlistValue& root);
// Writes the XML form atomically (YwriteFileAtomically: a temporary file in the same folder,
// flushed, then renamed over the path), so a reader or a crash sees the old file or the new one,
// never a part. The new file gets exactly the given mode, whatever the umask. True when the file
// was replaced.
bool YwritePlist(const std::string& path, const PlistValue& root, int mode,
                 FileError* error = nullptr);
