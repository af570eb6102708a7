#include "SimOptions.h"

#include <cmath>
#include <utility>
#include <vector>

#include "SimParse.h"

namespace {
// "LAT,LON" or "LAT,LON,ALT": degrees (north and east positive) and metres.
bool parseSite(const std::string& s, SimSite* site) {
  const std::vector<std::string> parts = simSplit(s, ',');
  if (parts.size() != 2 && parts.size() != 3) return false;
  SimSite r = *site;
  if (!simNumber(parts[0], &r.latitude) || !simNumber(parts[1], &r.longitude)) return false;
  if (parts.size() == 3 && !simNumber(parts[2], &r.altitude)) return false;
  // At a pole the meridian, and with it the parallactic angle, is undefined.
  if (std::fabs(r.latitude) >= 90.0 || std::fabs(r.longitude) > 360.0) return false;
  if (r.altitude < -500.0 || r.altitude > 9000.0) return false;
  *site = r;
  return true;
}

// One fault of --fault, KIND:ARG; false when it is none.
bool applyFault(const std::string& kind, const std::string& arg, SimFaults* f) {
  if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) return false;
  if (kind == "silent" || kind == "drop") {
    (kind == "silent" ? f->silent : f->drop).insert(arg);
    return true;
  }
  if (kind == "silent-after") {
    long n = 0;
    if (!simInteger(arg, 0, 1000000000L, &n)) return false;
    f->silentAfter = n;
    return true;
  }
  if (kind == "stuck") {
    if (arg == "mount")
      f->motion.mountStuck = true;
    else if (arg == "probe1" || arg == "probe2")
      f->motion.probeStuck[arg == "probe2"] = true;
    else
      return false;
    return true;
  }
  if (kind == "refuse") {
    if (arg != "probe1" && arg != "probe2" && arg != "both") return false;
    if (arg != "probe2") f->motion.probeRefuses[0] = true;
    if (arg != "probe1") f->motion.probeRefuses[1] = true;
    return true;
  }
  return false;
}
} // namespace

const char* simUsage() {
  return "usage: zenta-sim [options]\n"
         "  --port N            TCP port (default 5801; 0 picks a free port)\n"
         "  --bind HOST         address to listen on (default 127.0.0.1)\n"
         "  --site LAT,LON[,ALT]  site latitude and longitude in degrees (north and east\n"
         "                      positive) and altitude in metres\n"
         "  --verbose           log every command and its reply to standard error\n"
         "  --fault silent:CMD  never answer the command CMD (its first word)\n"
         "  --fault drop:CMD    close the connection when CMD arrives\n"
         "  --fault silent-after:N  answer N commands, then never again\n"
         "  --fault stuck:PART  PART (mount, probe1, probe2) never settles: the waits\n"
         "                      run out and report it still moving\n"
         "  --fault refuse:PROBE  PROBE (probe1, probe2, both) refuses every move\n"
         "  --delay MS          hold every reply back MS milliseconds\n"
         "  --version           the program's version\n"
         "  --help              this text\n";
}

namespace {
using Apply = bool (*)(const std::string& value, SimOptions* o, std::string* error);

bool fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// One row for each option: its long and short names, whether it takes a value, and what it
// does with it. A flag given "--flag=value" ignores the value.
struct Option {
  const char* name;
  const char* shortName; // nullptr when there is none
  bool takesValue;
  Apply apply;
};

const Option kOptions[] = {
    {"--help", "-h", false,
     [](const std::string&, SimOptions* o, std::string*) { return o->help = true; }},
    {"--version", nullptr, false,
     [](const std::string&, SimOptions* o, std::string*) { return o->version = true; }},
    {"--verbose", "-v", false,
     [](const std::string&, SimOptions* o, std::string*) { return o->verbose = true; }},
    {"--port", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       long p = 0;
       if (!simInteger(value, 0, 65535, &p)) return fail(error, "bad port '" + value + "'");
       o->port = static_cast<uint16_t>(p);
       return true;
     }},
    {"--bind", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       if (value.empty()) return fail(error, "empty bind address");
       o->bind = value;
       return true;
     }},
    {"--site", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       return parseSite(value, &o->site) || fail(error, "bad site '" + value + "' (LAT,LON[,ALT])");
     }},
    {"--delay", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       long ms = 0;
       if (!simInteger(value, 0, 600000, &ms)) return fail(error, "bad delay '" + value + "'");
       o->faults.delay = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--fault", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       const size_t colon = value.find(':');
       const std::string kind = value.substr(0, colon);
       const std::string arg = colon == std::string::npos ? "" : value.substr(colon + 1);
       if (applyFault(kind, arg, &o->faults)) return true;
       return fail(error, "bad fault '" + value +
                              "' (silent:CMD, drop:CMD, silent-after:N, stuck:mount|probe1|probe2 "
                              "or refuse:probe1|probe2|both)");
     }},
};

const Option* findOption(const std::string& arg) {
  for (const Option& opt : kOptions)
    if (arg == opt.name || (opt.shortName && arg == opt.shortName)) return &opt;
  return nullptr;
}
} // namespace

bool simParseOptions(int argc, const char* const* argv, SimOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    const Option* opt = findOption(arg);
    if (!opt) return fail(error, "unknown option '" + std::string(argv[i]) + "'");
    if (opt->takesValue && !hasValue) {
      if (i + 1 >= argc) return fail(error, arg + " needs a value");
      value = argv[++i];
    }
    if (!opt->apply(value, o, error)) return false;
  }
  return true;
}
