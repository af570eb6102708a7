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
constexpr size_t kMaxWordShown = 32;

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// "12 30 00.0", "12:30:00.0" or "12.5"; the sign of the first field, if allowed, applies to
// the whole value (so "-00 30 00" is minus half a unit).
bool sexagesimal(const std::vector<std::string>& args, bool allowSign, double* out) {
  const std::vector<std::string> parts =
      args.size() == 1 && args[0].find(':') != std::string::npos ? simSplit(args[0], ':') : args;
  if (parts.size() != 1 && parts.size() != 3) return false;
  bool negative = false;
  std::string first = parts[0];
  if (!first.empty() && (first[0] == '-' || first[0] == '+')) {
    if (!allowSign) return false;
    negative = first[0] == '-';
    first.erase(0, 1);
  }
  if (first.empty() || first[0] == '-' || first[0] == '+') return false;
  double v = 0;
  if (!simNumber(first, &v) || v < 0) return false;
  if (parts.size() == 3) {
    double m = 0, s = 0;
    if (!simNumber(parts[1], &m) || !simNumber(parts[2], &s)) return false;
    if (m < 0 || m >= 60 || s < 0 || s >= 60) return false;
    if (v != std::floor(v) || m != std::floor(m)) return false;
    v += m / 60.0 + s / 3600.0;
  }
  *out = negative ? -v : v;
  return true;
}

std::string format(const char* fmt, double v) {
  char buf[64];
  YsnprintfC(buf, sizeof buf, fmt, v);
  return buf;
}

std::string hms(double seconds) {
  long long s = static_cast<long long>(std::floor(seconds)) % 86400;
  if (s < 0) s += 86400;
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string raText(double hours) {
  const long long day = 24LL * 3600 * 100;
  long long c = std::llround(hours * 3600.0 * 100.0) % day;
  if (c < 0) c += day;
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%02lld:%02lld:%02lld.%02lld", c / 360000, c / 6000 % 60,
             c / 100 % 60, c % 100);
  return buf;
}

std::string decText(double degrees) {
  const long long c = std::llround(std::fabs(degrees) * 36000.0);
  char buf[32];
  YsnprintfC(buf, sizeof buf, "%c%02lld:%02lld:%02lld.%01lld", degrees < 0 && c > 0 ? '-' : '+',
             c / 36000, c / 600 % 60, c / 10 % 60, c % 10);
  return buf;
}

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
  const size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
  if (word.size() <= pl + sl || word.compare(0, pl, prefix) != 0) return false;
  if (word.compare(word.size() - sl, sl, suffix) != 0) return false;
  const std::string digits = word.substr(pl, word.size() - pl - sl);
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (digits.size() > 3) return false;
  *n = std::atoi(digits.c_str());
  return true;
}

bool twoNumbers(const std::vector<std::string>& args, double limit, double* a, double* b) {
  return args.size() == 2 && simNumber(args[0], a) && simNumber(args[1], b) &&
         std::fabs(*a) <= limit && std::fabs(*b) <= limit;
}
} // namespace

std::string simCommandWord(std::string_view line) {
  const std::vector<std::string> words = splitWords(line);
  return words.empty() ? std::string() : words[0];
}

std::string simExecute(SimTelescope& tel, std::string_view line) {
  std::vector<std::string> words = splitWords(line);
  if (words.empty()) return "ERR empty command";
  const std::string word = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  const bool bare = args.empty();

  // Status queries.
  if (bare) {
    if (word == "ra") return raText(tel.target().raHours);
    if (word == "dec") return decText(tel.target().decDegrees);
    if (word == "epoch") return format("%.3f", tel.target().equinox);
    if (word == "ut") return hms(tel.utSeconds());
    if (word == "st") return hms(tel.lstSeconds());
    if (word == "catobj") return tel.target().name;
    struct PointingQuery {
      const char* word;
      const char* fmt;
      double SimTelescope::Pointing::*field;
    };
    static const PointingQuery pointingQueries[] = {
        {"telaz", "%.5f", &SimTelescope::Pointing::azimuth},
        {"telel", "%.5f", &SimTelescope::Pointing::elevation},
        {"telpa", "%.5f", &SimTelescope::Pointing::parallactic},
        {"airmass", "%.4f", &SimTelescope::Pointing::airmass},
        {"rotangle", "%.2f", &SimTelescope::Pointing::rotangle},
        {"rotatore", "%.2f", &SimTelescope::Pointing::rotatore},
    };
    for (const PointingQuery& q : pointingQueries)
      if (word == q.word) return format(q.fmt, tel.pointing().*(q.field));
    struct WeatherQuery {
      const char* word;
      const char* fmt;
      double SimTelescope::Weather::*field;
    };
    static const WeatherQuery weatherQueries[] = {
        {"wxtemp", "%.1f", &SimTelescope::Weather::temperature},
        {"wxpres", "%.1f", &SimTelescope::Weather::pressure},
        {"wxhumid", "%.1f", &SimTelescope::Weather::humidity},
        {"wxwind", "%.1f", &SimTelescope::Weather::windSpeed},
        {"wxwdir", "%.0f", &SimTelescope::Weather::windDirection},
    };
    for (const WeatherQuery& q : weatherQueries)
      if (word == q.word) return format(q.fmt, tel.weather().*(q.field));
    struct TemperatureQuery {
      const char* word;
      double SimTelescope::Temperatures::*field;
    };
    static const TemperatureQuery temperatureQueries[] = {
        {"tambient", &SimTelescope::Temperatures::ambient},
        {"tcell", &SimTelescope::Temperatures::cell},
        {"ttruss", &SimTelescope::Temperatures::truss},
        {"tseccel", &SimTelescope::Temperatures::secondary},
    };
    for (const TemperatureQuery& q : temperatureQueries)
      if (word == q.word) return format("%.2f", tel.temperatures().*(q.field));
  }

  // Pointing and offsets.
  double a = 0, b = 0;
  if (word == "ra") {
    if (!sexagesimal(args, false, &a) || a >= 24.0) return malformed(word);
    tel.setNextRA(a);
    return "OK";
  }
  if (word == "dc") {
    if (!sexagesimal(args, true, &a) || std::fabs(a) > 90.0) return malformed(word);
    tel.setNextDec(a);
    return "OK";
  }
  if (word == "mp") {
    if (args.size() != 1 || !simNumber(args[0], &a) || a < 1000.0 || a > 3000.0)
      return malformed(word);
    tel.setNextEquinox(a);
    return "OK";
  }
  if (word == "opslew" || word == "offp") {
    if (!bare) return malformed(word);
    if (word == "opslew")
      tel.slew();
    else
      tel.applyEquatorialOffset();
    return "OK";
  }
  if (word == "nro") {
    if (args.size() != 1 || !simNumber(args[0], &a) || std::fabs(a) > 360.0) return malformed(word);
    tel.setRotator(a);
    return "OK";
  }
  if (word == "ofra" || word == "ofdc") {
    if (args.size() != 1 || !simNumber(args[0], &a) || std::fabs(a) > kMaxOffset)
      return malformed(word);
    if (word == "ofra")
      tel.setNextRAOffset(a);
    else
      tel.setNextDecOffset(a);
    return "OK";
  }
  if (word == "aeg") {
    if (!twoNumbers(args, kMaxOffset, &a, &b)) return malformed(word);
    tel.offsetAzEl(a, b);
    return "OK";
  }

  // Guiding states: one, three and five select off, guiding and guiding with re-acquisition.
  struct GuideCommand {
    const char* word;
    int guider;
    int state;
  };
  static const GuideCommand guideCommands[] = {
      {"gafone", 1, 0}, {"gafthr", 1, 1}, {"gaffiv", 1, 2},
      {"gbfone", 2, 0}, {"gbfthr", 2, 1}, {"gbffiv", 2, 2},
  };
  for (const GuideCommand& g : guideCommands) {
    if (word != g.word) continue;
    if (args.size() > 1 || (args.size() == 1 && !simNumber(args[0], &a))) return malformed(word);
    tel.setGuiding(g.guider, g.state);
    return "OK";
  }

  // Waits: the argument is the longest wait in seconds.
  if (word == "gdrmountew" || word == "mountw" || word == "gdrlockw" || word == "gdrew") {
    long t = 0;
    if (args.size() != 1 || !simInteger(args[0], INT_MIN, INT_MAX, &t)) return malformed(word);
    const int seconds = t < 0 ? 0 : static_cast<int>(t);
    if (word == "gdrmountew") return tel.waitMountAndProbes(seconds);
    if (word == "gdrew") return tel.waitProbes(seconds);
    if (word == "mountw") return std::to_string(tel.waitMount(seconds));
    return std::to_string(tel.waitGuiding(seconds));
  }

  // Guider probes.
  int n = 0;
  if (numbered(word, "gprdr", "", &n)) {
    if (n < 1 || n > 3) return unknown(word);
    if (!twoNumbers(args, 1e6, &a, &b)) return malformed(word);
    tel.moveProbe(n, a, b);
    return "OK";
  }
  if (numbered(word, "gpaer", "", &n)) {
    if (n < 1 || n > 3) return unknown(word);
    if (!twoNumbers(args, kMaxOffset, &a, &b)) return malformed(word);
    tel.dragProbes(n, a, b);
    return "OK";
  }
  if (numbered(word, "gpF", "A", &n)) {
    if (n < 1 || n > 3) return unknown(word);
    if (args.size() != 1 || !simNumber(args[0], &a) || std::fabs(a) > kMaxFocus)
      return malformed(word);
    tel.setProbeFocus(n, a);
    return "OK";
  }
  struct ProbeQuery {
    const char* prefix;
    double SimTelescope::Probe::*field;
  };
  static const ProbeQuery probeQueries[] = {
      {"guiderf", &SimTelescope::Probe::focus},
      {"guiderx", &SimTelescope::Probe::x},
      {"guidery", &SimTelescope::Probe::y},
  };
  for (const ProbeQuery& q : probeQueries) {
    if (!numbered(word, q.prefix, "", &n)) continue;
    if (n < 1 || n > 2) return unknown(word);
    if (!bare) return malformed(word);
    return format("%.3f", tel.probe(n).*(q.field));
  }

  static const char* const queries[] = {"dec",      "epoch",    "ut",     "st",      "catobj",
                                        "telaz",    "telel",    "telpa",  "airmass", "rotangle",
                                        "rotatore", "wxtemp",   "wxpres", "wxhumid", "wxwind",
                                        "wxwdir",   "tambient", "tcell",  "ttruss",  "tseccel"};
  for (const char* q : queries)
    if (word == q) return malformed(word);
  return unknown(word);
}
