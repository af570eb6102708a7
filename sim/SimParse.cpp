#include "SimParse.h"
#include "cnumbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

// The whole word must be the number: a NUL byte inside it ends the C string early, so the end
// is checked against the word's length, not against a NUL.
bool simNumber(const std::string& word, double* out) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = YstrtodC(word.c_str(), &end);
  if (errno == ERANGE || end != word.c_str() + word.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool simInteger(const std::string& word, long lo, long hi, long* out) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = YstrtolC(word.c_str(), &end, 10);
  if (errno == ERANGE || end != word.c_str() + word.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<std::string> simSplit(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}
