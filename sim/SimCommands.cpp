/*
 * Turns one command line into one reply line with a constant table of commands. simExecute splits
 * the line at white space, takes the first word as the command and scans the table for rows that
 * name it. The row's shape then checks and converts the remaining words into a Values, and only
 * after that does the row's handler reach the telescope. Handlers answer with a formatted value, a
 * wait's result or "OK", while a line that finds no fitting row gets an "ERR" reply built here.
 * Nothing is kept between calls: the state lies in the SimTelescope that the caller passes in.
 */
#include "SimCommands.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Astro.h"
#include "SimParse.h"
#include "SimTelescope.h"
#include "cnumbers.h"

namespace {
constexpr double kMaxOffset = 3600.0; // arcseconds in one command
constexpr double kMaxFocus = 25.0;    // millimetres
// Bounds how much of a caller's word an error reply repeats, since the word itself may be as long
// as the line.
constexpr size_t kMaxWordShown = 32;

// Any run of white space separates words, so leading, trailing and doubled blanks yield no empty
// words. The casts matter because isspace is undefined for a negative char, which a byte above
// 0x7f can be.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    // Start equals i only when blanks ran to the end of the line, and then there is no word left
    // to add.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// "12 30 00.0", "12:30:00.0" or "12.5"; the sign of the first field, if allowed, applies to
// the whole value (so "-00 30 00" is minus half a unit).
bool sexagesimal(const std::vector<std::string>& args, bool allowSign, double* out) {
  // Only a single word is split at colons, so "12:30:00" and "12 30 00" reach the same checks
  // below, while a mixed "12:30 00" stays two parts and is refused.
  const std::vector<std::string> parts =
      args.size() == 1 && args[0].find(':') != std::string::npos ? simSplit(args[0], ':') : args;
  // This also refuses an empty argument list, which keeps parts[0] below in range.
  if (parts.size() != 1 && parts.size() != 3) return false;
  bool negative = false;
  std::string first = parts[0];
  // The sign is taken off as text before the number is read. Read as a number, "-00" would be zero
  // and the minus would be lost: "-00 30 00" gives v = 0.5 here and -0.5 at the end.
  if (!first.empty() && (first[0] == '-' || first[0] == '+')) {
    if (!allowSign) return false;
    negative = first[0] == '-';
    first.erase(0, 1);
  }
  // Refuses a second sign, as in "-+5", which the number check below might otherwise accept.
  if (first.empty() || first[0] == '-' || first[0] == '+') return false;
  double v = 0;
  if (!simNumber(first, &v) || v < 0) return false;
  if (parts.size() == 3) {
    double m = 0, s = 0;
    if (!simNumber(parts[1], &m) || !simNumber(parts[2], &s)) return false;
    if (m < 0 || m >= 60 || s < 0 || s >= 60) return false;
    // With three fields only the last may have a fraction, so "12.5 30 00" is refused. "12 30 36"
    // gives 12 + 0.5 + 0.01 = 12.51.
    if (v != std::floor(v) || m != std::floor(m)) return false;
    v += m / 60.0 + s / 3600.0;
  }
  *out = negative ? -v : v;
  return true;
}

// The format must hold exactly one conversion, and it must be for a double, because v is passed as
// a variable argument without a type check.
std::string format(const char* fmt, double v) {
  char buf[64];
  YsnprintfC(buf, sizeof buf, fmt, v);
  return buf;
}

// Cuts off the fraction of a second and folds the time into one day. The remainder keeps the sign
// of a negative time, hence the correction: -1 becomes 86399 and reads 23:59:59, and 86400 reads
// 00:00:00.
std::string hms(double seconds) {
  long long s = static_cast<long long>(std::floor(seconds)) % 86400;
  if (s < 0) s += 86400;
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// Rounds once, to whole hundredths of a second, and takes the fields from that integer, so a carry
// runs through all of them. 23.9999999 hours rounds to 8640000 hundredths, a full day, and reads
// 00:00:00.00 rather than showing 60 seconds.
std::string raText(double hours) {
  const long long day = 24LL * 3600 * 100;
  long long c = std::llround(hours * 3600.0 * 100.0) % day;
  if (c < 0) c += day;
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%02lld:%02lld:%02lld.%02lld", c / 360000, c / 6000 % 60,
             c / 100 % 60, c % 100);
  return buf;
}

// Works in whole tenths of an arcsecond, 36000 to the degree. The sign is written apart from the
// degrees, so -0.5 keeps its minus as -00:30:00.0. A value that rounds to zero, such as -0.00001,
// gets a plus.
std::string decText(double degrees) {
  const long long c = std::llround(std::fabs(degrees) * 36000.0);
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%c%02lld:%02lld:%02lld.%01lld", degrees < 0 && c > 0 ? '-' : '+',
             c / 36000, c / 600 % 60, c / 10 % 60, c % 10);
  return buf;
}

// Makes a caller's word fit to repeat in a reply: cut to the limit, with each byte outside
// printable ASCII replaced by a question mark, so that control bytes cannot break up the reply
// line.
std::string shown(const std::string& word) {
  std::string w = word.substr(0, kMaxWordShown);
  for (char& ch : w)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
  return w;
}

std::string unknown(const std::string& word) {
  return "ERR unknown command: " + shown(word);
}
std::string malformed(const std::string& word) {
  return "ERR bad arguments: " + shown(word);
}

// "gpaer3" with prefix "gpaer" gives 3; "gpF1A" with prefix "gpF" and suffix "A" gives 1.
bool numbered(const std::string& word, const char* prefix, const char* suffix, int* n) {
  // The length test comes first: it leaves at least one character for the number, keeps prefix and
  // suffix from overlapping, and stops the subtractions below from wrapping round.
  const size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
  if (word.size() <= pl + sl || word.compare(0, pl, prefix) != 0) return false;
  if (word.compare(word.size() - sl, sl, suffix) != 0) return false;
  const std::string digits = word.substr(pl, word.size() - pl - sl);
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Three digits at most keep atoi far from overflow. Leading zeros count as digits, so "gpaer03"
  // still means 3.
  if (digits.size() > 3) return false;
  *n = std::atoi(digits.c_str());
  return true;
}

// Both magnitudes must lie within the limit, and a NaN fails these comparisons. The outputs may
// already be written when the result is false.
bool twoNumbers(const std::vector<std::string>& args, double limit, double* a, double* b) {
  return args.size() == 2 && simNumber(args[0], a) && simNumber(args[1], b) &&
         std::fabs(*a) <= limit && std::fabs(*b) <= limit;
}
// What a command's arguments must look like before its handler runs; a command whose
// arguments do not fit is malformed and changes nothing.
enum class Shape {
  Query,          // no arguments: a status query, answered with its value
  Bare,           // no arguments: a command that answers "OK"
  Hours,          // a sexagesimal right ascension from 0 up to 24
  Degrees,        // a signed sexagesimal declination within +-90
  Number,         // one number within [lo, hi]
  TwoNumbers,     // two numbers, each within +-hi
  OptionalNumber, // nothing, or one number (read and ignored)
  Seconds,        // one integer: the longest wait, negative meaning none
};

// The converted arguments of one command. A single value goes into a, a pair into a and b, and a
// wait time into seconds; whatever the shape does not fill stays zero.
struct Values {
  double a = 0, b = 0;
  int seconds = 0;
};

// Checks the arguments and converts them in one step. On false, v may hold part of the values, so
// the caller must not use it.
bool fits(Shape shape, double lo, double hi, const std::vector<std::string>& args, Values* v) {
  const bool one = args.size() == 1;
  switch (shape) {
  case Shape::Query:
  case Shape::Bare:
    return args.empty();
  case Shape::Hours:
    // The upper end is excluded: "23 59 59.99" fits and "24" does not. Declination below includes
    // both ends, so "90 00 00" fits and "90 00 01" does not.
    return sexagesimal(args, false, &v->a) && v->a < 24.0;
  case Shape::Degrees:
    return sexagesimal(args, true, &v->a) && std::fabs(v->a) <= 90.0;
  case Shape::Number:
    return one && simNumber(args[0], &v->a) && v->a >= lo && v->a <= hi;
  case Shape::TwoNumbers:
    return twoNumbers(args, hi, &v->a, &v->b);
  case Shape::OptionalNumber:
    return args.empty() || (one && simNumber(args[0], &v->a));
  case Shape::Seconds: {
    long t = 0;
    // The limits passed here are those of int, which makes the narrowing cast below exact. A
    // negative wait such as -5 is handed on as 0.
    if (!one || !simInteger(args[0], INT_MIN, INT_MAX, &t)) return false;
    v->seconds = t < 0 ? 0 : static_cast<int>(t);
    return true;
  }
  }
  return false;
}

using Handler = std::string (*)(SimTelescope&, const Values&, int probe);

// One row for each command. A numbered command ("gpaer3", "gpF1A") gives the prefix, the
// suffix and the highest number; a number outside 1..most is an unknown command. A word with
// two rows ("ra" asks bare and sets with an argument) runs the first whose shape fits.
struct Command {
  const char* word;
  const char* suffix; // nullptr for a plain word
  int most;
  Shape shape;
  Handler run;
  // Number reads both limits, TwoNumbers only hi, and the other shapes neither. A Number row that
  // leaves them out would accept nothing but zero.
  double lo = 0, hi = 0;
};

std::string ok() {
  return "OK";
}

// Guiding states: one, three and five select off, guiding and guiding with re-acquisition.
template <int Guider, int State> std::string guide(SimTelescope& t, const Values&, int) {
  // Both numbers are template arguments because Handler is a plain function pointer and cannot
  // carry captured values. "gbfthr" thus runs guide<2, 1>, which calls setGuiding(2, 1).
  t.setGuiding(Guider, State);
  return ok();
}

// The handlers are lambdas without captures, which is what lets them convert to Handler. The two
// "ra" rows can stand in either order, since one needs no arguments and the other at least one.
const Command kCommands[] = {
    // Status queries.
    {"ra", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return raText(t.target().raHours); }},
    {"dec", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return decText(t.target().decDegrees); }},
    {"epoch", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.3f", t.target().equinox); }},
    {"ut", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return hms(t.utSeconds()); }},
    {"st", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return hms(t.lstSeconds()); }},
    {"catobj", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return t.target().name; }},
    {"telaz", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.5f", t.pointing().azimuth); }},
    {"telel", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.5f", t.pointing().elevation); }},
    {"telpa", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.5f", t.pointing().parallactic); }},
    {"airmass", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.4f", t.pointing().airmass); }},
    {"rotangle", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.2f", t.pointing().rotangle); }},
    {"rotatore", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.2f", t.pointing().rotatore); }},
    {"wxtemp", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.1f", t.weather().temperature); }},
    {"wxpres", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.1f", t.weather().pressure); }},
    {"wxhumid", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.1f", t.weather().humidity); }},
    {"wxwind", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.1f", t.weather().windSpeed); }},
    {"wxwdir", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.0f", t.weather().windDirection); }},
    {"tambient", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.2f", t.temperatures().ambient); }},
    {"tcell", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.2f", t.temperatures().cell); }},
    {"ttruss", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) { return format("%.2f", t.temperatures().truss); }},
    {"tseccel", nullptr, 0, Shape::Query,
     [](SimTelescope& t, const Values&, int) {
       return format("%.2f", t.temperatures().secondary);
     }},

    // Pointing and offsets.
    {"ra", nullptr, 0, Shape::Hours,
     [](SimTelescope& t, const Values& v, int) {
       t.setNextRA(v.a);
       return ok();
     }},
    {"dc", nullptr, 0, Shape::Degrees,
     [](SimTelescope& t, const Values& v, int) {
       t.setNextDec(v.a);
       return ok();
     }},
    {"mp", nullptr, 0, Shape::Number,
     [](SimTelescope& t, const Values& v, int) {
       t.setNextEquinox(v.a);
       return ok();
     },
     1000.0, 3000.0},
    {"opslew", nullptr, 0, Shape::Bare,
     [](SimTelescope& t, const Values&, int) {
       // The command brings no coordinates; "ra", "dc" and "mp" pass theirs in separate commands.
       t.slew();
       return ok();
     }},
    {"offp", nullptr, 0, Shape::Bare,
     [](SimTelescope& t, const Values&, int) {
       t.applyEquatorialOffset();
       return ok();
     }},
    {"nro", nullptr, 0, Shape::Number,
     [](SimTelescope& t, const Values& v, int) {
       t.setRotator(v.a);
       return ok();
     },
     -360.0, 360.0},
    {"ofra", nullptr, 0, Shape::Number,
     [](SimTelescope& t, const Values& v, int) {
       t.setNextRAOffset(v.a);
       return ok();
     },
     -kMaxOffset, kMaxOffset},
    {"ofdc", nullptr, 0, Shape::Number,
     [](SimTelescope& t, const Values& v, int) {
       t.setNextDecOffset(v.a);
       return ok();
     },
     -kMaxOffset, kMaxOffset},
    {"aeg", nullptr, 0, Shape::TwoNumbers,
     [](SimTelescope& t, const Values& v, int) {
       t.offsetAzEl(v.a, v.b);
       return ok();
     },
     0, kMaxOffset},

    // Guiding.
    {"gafone", nullptr, 0, Shape::OptionalNumber, guide<1, 0>},
    {"gafthr", nullptr, 0, Shape::OptionalNumber, guide<1, 1>},
    {"gaffiv", nullptr, 0, Shape::OptionalNumber, guide<1, 2>},
    {"gbfone", nullptr, 0, Shape::OptionalNumber, guide<2, 0>},
    {"gbfthr", nullptr, 0, Shape::OptionalNumber, guide<2, 1>},
    {"gbffiv", nullptr, 0, Shape::OptionalNumber, guide<2, 2>},

    // Waits: they block the caller up to their wait time.
    {"gdrmountew", nullptr, 0, Shape::Seconds,
     [](SimTelescope& t, const Values& v, int) { return t.waitMountAndProbes(v.seconds); }},
    {"gdrew", nullptr, 0, Shape::Seconds,
     [](SimTelescope& t, const Values& v, int) { return t.waitProbes(v.seconds); }},
    {"mountw", nullptr, 0, Shape::Seconds,
     [](SimTelescope& t, const Values& v, int) { return std::to_string(t.waitMount(v.seconds)); }},
    {"gdrlockw", nullptr, 0, Shape::Seconds,
     [](SimTelescope& t, const Values& v, int) {
       // This wait and the mount's give a number that has to be turned into text, while the two
       // probe waits return what serves as the reply directly.
       return std::to_string(t.waitGuiding(v.seconds));
     }},

    // Guider probes.
    {"gprdr", "", 3, Shape::TwoNumbers,
     [](SimTelescope& t, const Values& v, int n) {
       // The number n is within 1 to 3 here, because simExecute refuses others before it runs a
       // handler.
       t.moveProbe(n, v.a, v.b);
       return ok();
     },
     0, 1e6},
    {"gpaer", "", 3, Shape::TwoNumbers,
     [](SimTelescope& t, const Values& v, int n) {
       t.dragProbes(n, v.a, v.b);
       return ok();
     },
     0, kMaxOffset},
    {"gpF", "A", 3, Shape::Number,
     [](SimTelescope& t, const Values& v, int n) {
       t.setProbeFocus(n, v.a);
       return ok();
     },
     -kMaxFocus, kMaxFocus},
    {"guiderf", "", 2, Shape::Query,
     [](SimTelescope& t, const Values&, int n) { return format("%.3f", t.probe(n).focus); }},
    {"guiderx", "", 2, Shape::Query,
     [](SimTelescope& t, const Values&, int n) { return format("%.3f", t.probe(n).x); }},
    {"guidery", "", 2, Shape::Query,
     [](SimTelescope& t, const Values&, int n) { return format("%.3f", t.probe(n).y); }},
};

// Whether the row names this word; for a numbered row, *n is the number (0 when out of range).
bool names(const Command& c, const std::string& word, int* n) {
  // A plain word leaves n untouched, so the caller must look at the suffix before it takes a zero
  // to mean out of range.
  if (!c.suffix) return word == c.word;
  if (!numbered(word, c.word, c.suffix, n)) return false;
  if (*n < 1 || *n > c.most) *n = 0;
  return true;
}
} // namespace

// Splits as simExecute does, so the word matched against the fault options is the one that would
// be looked up. A blank line gives an empty string.
std::string simCommandWord(std::string_view line) {
  const std::vector<std::string> words = splitWords(line);
  return words.empty() ? std::string() : words[0];
}

// Takes the first row that both names the word and fits the arguments, and returns its handler's
// reply. A wait command therefore holds the calling thread inside this call.
std::string simExecute(SimTelescope& tel, std::string_view line) {
  const std::vector<std::string> words = splitWords(line);
  if (words.empty()) return "ERR empty command";
  const std::string& word = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  bool known = false;
  for (const Command& c : kCommands) {
    int n = 0;
    if (!names(c, word, &n)) continue;
    // Ends the search at once: "gpaer4" matches the pattern but exceeds the row's 3, so it is
    // reported as unknown whatever its arguments are.
    if (c.suffix && n == 0) return unknown(word);
    known = true;
    // Fresh for each row, so that values left by a shape that did not fit cannot reach another
    // row's handler.
    Values v;
    if (fits(c.shape, c.lo, c.hi, args, &v)) return c.run(tel, v, n);
  }
  // Reaching this point with known set means that the word exists but no row accepted its
  // arguments, as with "ra 25".
  return known ? malformed(word) : unknown(word);
}
