#include "SimOptions.h"

#include <cmath>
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
         "  --delay MS          hold every reply back MS milliseconds\n"
         "  --version           the program's version\n"
         "  --help              this text\n";
}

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
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--version") {
      o->version = true;
    } else if (arg == "--verbose" || arg == "-v") {
      o->verbose = true;
    } else if (arg == "--port") {
      long p = 0;
      if (!takeValue()) return false;
      if (!simInteger(value, 0, 65535, &p)) {
        *error = "bad port '" + value + "'";
        return false;
      }
      o->port = static_cast<uint16_t>(p);
    } else if (arg == "--bind") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "empty bind address";
        return false;
      }
      o->bind = value;
    } else if (arg == "--site") {
      if (!takeValue()) return false;
      if (!parseSite(value, &o->site)) {
        *error = "bad site '" + value + "' (LAT,LON[,ALT])";
        return false;
      }
    } else if (arg == "--delay") {
      long ms = 0;
      if (!takeValue()) return false;
      if (!simInteger(value, 0, 600000, &ms)) {
        *error = "bad delay '" + value + "'";
        return false;
      }
      o->faults.delay = std::chrono::milliseconds(ms);
    } else if (arg == "--fault") {
      if (!takeValue()) return false;
      const size_t colon = value.find(':');
      const std::string kind = value.substr(0, colon);
      const std::string cmd = colon == std::string::npos ? "" : value.substr(colon + 1);
      if (cmd.empty() || cmd.find_first_of(" \t") != std::string::npos ||
          (kind != "silent" && kind != "drop")) {
        *error = "bad fault '" + value + "' (silent:CMD or drop:CMD)";
        return false;
      }
      (kind == "silent" ? o->faults.silent : o->faults.drop).insert(cmd);
    } else {
      *error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  return true;
}
