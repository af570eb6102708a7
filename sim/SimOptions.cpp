/*
 * Reads the simulator's command line into SimOptions and stops with a message at the first word it
 * cannot use. simParseOptions() walks the words once, splits off a value given with "=", and
 * passes the option to applyFrameOther() when kFrameOptions lists it, otherwise to its row in
 * kOptions. Values go into *o as they are met, so a repeated setting keeps the last one and a
 * failed parse leaves *o partly filled. Checks that involve several options wait for checkFrames()
 * after the walk, so the order on the command line does not matter.
 */
#include "SimOptions.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "cnumbers.h"

#include "SimParse.h"

namespace {
// "LAT,LON" or "LAT,LON,ALT": degrees (north and east positive) and metres.
bool parseSite(const std::string& s, SimSite* site) {
  const std::vector<std::string> parts = simSplit(s, ',');
  if (parts.size() != 2 && parts.size() != 3) return false;
  // Worked on as a copy, so a bad value leaves *site as it was, and without ALT the altitude
  // already there stays.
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
  // Holds for every kind: an argument with a blank in it could never equal the first word of a
  // command.
  if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) return false;
  // Commands gather in a set, so the option can be given several times, once for each command.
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
    // For the probes the comparison with "probe2" is itself the index: false is 0 for probe1, true
    // is 1 for probe2.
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
    // "both" differs from either name, so both lines apply to it. Flags are only ever set here, so
    // refuse:probe1 followed by refuse:probe2 amounts to refuse:both.
    if (arg != "probe2") f->motion.probeRefuses[0] = true;
    if (arg != "probe1") f->motion.probeRefuses[1] = true;
    return true;
  }
  return false;
}
} // namespace

// The defaults quoted in this text are copies, to be kept in step with SimFrameOptions and the
// tables below.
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
         "  --frames DIR        write guider frames (FITS) of the sky into DIR\n"
         "  --frame-seconds S   seconds between frames (default 2)\n"
         "  --frame-size W[xH]  pixels (default 1024x1024)\n"
         "  --frame-scale AS    arcseconds per pixel (default 0.25)\n"
         "  --frame-seeing AS   star width (FWHM) in arcseconds (default 1)\n"
         "  --frame-parity P    instrument parity, +1 or -1 (default +1)\n"
         "  --frame-elsign E    position angle = E * elevation + OFFSET: E +1 or -1\n"
         "  --frame-offset DEG  ... and OFFSET (default -1 and -120: the client's Manual\n"
         "                      configuration)\n"
         "  --frame-rotation DEG  detector turned counter-clockwise in the instrument\n"
         "  --frame-boresight X,Y  boresight, FITS pixel (default the centre)\n"
         "  --frame-star DX,DY  a star DX right and DY up of the boresight (arcseconds)\n"
         "  --frame-keep N      frames kept in DIR (default 5)\n"
         "  --frame-no-wcs      no world coordinates in the header\n"
         "  --version           the program's version\n"
         "  --help              this text\n";
}

namespace {
using Apply = bool (*)(const std::string& value, SimOptions* o, std::string* error);

// Returns false so that a caller can set the message and give up in one return statement.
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
  // A plain function pointer, so the lambdas in the table cannot capture anything and get all they
  // need as arguments.
  Apply apply;
};

// For the flags, the assignment's own value, true, is also the report of success. --help and
// --version are merely noted here; parsing goes on, and a bad option after them still fails.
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
       // The range is checked while the number is still a long. Cast straight to 16 bits, 70000
       // would become port 4464.
       if (!simInteger(value, 0, 65535, &p)) return fail(error, "bad port '" + value + "'");
       o->port = static_cast<uint16_t>(p);
       return true;
     }},
    {"--bind", nullptr, true,
     [](const std::string& value, SimOptions* o, std::string* error) {
       // Reached with "--bind=" or an empty word.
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
       // Only the first colon splits, so "silent:a:b" has the argument "a:b". Without a colon the
       // whole value is the kind and the argument is empty, which applyFault() refuses.
       const size_t colon = value.find(':');
       const std::string kind = value.substr(0, colon);
       const std::string arg = colon == std::string::npos ? "" : value.substr(colon + 1);
       if (applyFault(kind, arg, &o->faults)) return true;
       return fail(error, "bad fault '" + value +
                              "' (silent:CMD, drop:CMD, silent-after:N, stuck:mount|probe1|probe2 "
                              "or refuse:probe1|probe2|both)");
     }},
    {"--frame-no-wcs", nullptr, false,
     [](const std::string&, SimOptions* o, std::string*) {
       // World coordinates are on by default, so this flag turns something off. It takes no value,
       // which is why it stands in this table and not in kFrameOptions.
       o->frames.worldCoords = false;
       return true;
     }},
};

// The options of the frames that take a value: applyFrameOther knows each by name.
const char* const kFrameOptions[] = {
    "--frames",         "--frame-seconds",   "--frame-size",   "--frame-scale",
    "--frame-seeing",   "--frame-parity",    "--frame-elsign", "--frame-offset",
    "--frame-rotation", "--frame-boresight", "--frame-star",   "--frame-keep",
};

bool isFrameOption(const std::string& arg) {
  // A new frame option with a value must be listed here as well as handled below. Left out of the
  // list, it is reported as unknown before its handler is asked.
  for (const char* name : kFrameOptions)
    if (arg == name) return true;
  return false;
}

// A number of the frame options, within its range.
std::optional<double> rangedNumber(const std::string& value, double lo, double hi) {
  double v = 0;
  // Both ends of the range are allowed.
  if (!simNumber(value, &v) || v < lo || v > hi) return std::nullopt;
  return v;
}

// "X,Y": two numbers within the range.
bool numberPair(const std::string& value, double limit, double* x, double* y) {
  const std::vector<std::string> parts = simSplit(value, ',');
  if (parts.size() != 2) return false;
  // Both numbers are checked before either is stored, so a bad second one does not leave half a
  // pair behind.
  const auto a = rangedNumber(parts[0], -limit, limit), b = rangedNumber(parts[1], -limit, limit);
  if (!a || !b) return false;
  *x = *a;
  *y = *b;
  return true;
}

// "+1", "1" or "-1".
std::optional<double> unitSign(const std::string& value) {
  // Compared as text, so "1.0" is refused although it is the same number.
  if (value == "+1" || value == "1") return 1.0;
  if (value == "-1") return -1.0;
  return std::nullopt;
}

// "W" or "WxH", 16 to 8192 pixels each.
bool frameSize(const std::string& value, SimFrameOptions* f) {
  // A single number makes a square: "512" is 512 x 512, "640x480" is taken as it stands. Nothing
  // is stored until both sides have passed.
  const std::vector<std::string> parts = simSplit(value, 'x');
  long w = 0, h = 0;
  if (parts.size() > 2 || !simInteger(parts[0], 16, 8192, &w)) return false;
  if (parts.size() == 2 && !simInteger(parts[1], 16, 8192, &h)) return false;
  f->width = static_cast<int>(w);
  f->height = static_cast<int>(parts.size() == 2 ? h : w);
  return true;
}

// The frame options with one number each: the option, the field and the range.
struct FrameNumber {
  const char* name;
  // A pointer to a member, which lets one loop set whichever field the row names.
  double SimFrameOptions::*field;
  double lo;
  double hi;
};
const FrameNumber kFrameNumbers[] = {
    {"--frame-seconds", &SimFrameOptions::seconds, 0.1, 3600},
    {"--frame-scale", &SimFrameOptions::scale, 0.01, 10},
    {"--frame-seeing", &SimFrameOptions::seeing, 0.1, 20},
    {"--frame-offset", &SimFrameOptions::paOffset, -3600, 3600},
    {"--frame-rotation", &SimFrameOptions::rotation, -360, 360},
};

bool applyFrameNumber(const std::string& name, const std::string& value, SimOptions* o,
                      std::string* error) {
  for (const FrameNumber& n : kFrameNumbers) {
    if (name != n.name) continue;
    // With --frame-scale, 0.5 is stored in scale, while 20 fails with "(0.01 to 10)", the limits
    // printed from the same row that checks them.
    const auto v = rangedNumber(value, n.lo, n.hi);
    if (!v)
      return fail(error,
                  "bad " + name + " '" + value + "' (" + YformatC("%g to %g", n.lo, n.hi) + ")");
    o->frames.*(n.field) = *v;
    return true;
  }
  // Reached only by a name that kFrameOptions lists but neither handler knows.
  return fail(error, "unknown option '" + name + "'");
}

// The frame options that take other values.
bool applyFrameOther(const std::string& name, const std::string& value, SimOptions* o,
                     std::string* error) {
  SimFrameOptions& f = o->frames;
  if (name == "--frames") {
    if (value.empty()) return fail(error, "--frames needs a folder");
    f.folder = value;
  } else if (name == "--frame-size") {
    if (!frameSize(value, &f))
      return fail(error, "bad --frame-size '" + value + "' (W or WxH, 16 to 8192)");
  } else if (name == "--frame-parity" || name == "--frame-elsign") {
    // The two options share the same values and message; the name picks the field at the end.
    const auto sign = unitSign(value);
    if (!sign) return fail(error, "bad " + name + " '" + value + "' (+1 or -1)");
    (name == "--frame-parity" ? f.parity : f.elsign) = *sign;
  } else if (name == "--frame-boresight") {
    // The limit here is only a coarse one. Whether the point lies on the frame is left to
    // checkFrames(), since --frame-size may still follow.
    if (!numberPair(value, 1e6, &f.boresightX, &f.boresightY))
      return fail(error, "bad --frame-boresight '" + value + "' (X,Y)");
  } else if (name == "--frame-star") {
    if (!numberPair(value, 3600, &f.starRight, &f.starUp))
      return fail(error, "bad --frame-star '" + value + "' (DX,DY arcseconds, at most 3600)");
    // A flag of its own is needed because 0,0 is a valid place, right on the boresight.
    f.placeStar = true;
  } else if (name == "--frame-keep") {
    long n = 0;
    // At least 1, because prune() runs straight after each write and with 0 would delete the frame
    // just written.
    if (!simInteger(value, 1, 100000, &n)) return fail(error, "bad --frame-keep '" + value + "'");
    f.keep = static_cast<int>(n);
  } else {
    return applyFrameNumber(name, value, o, error);
  }
  return true;
}

// Whatever the frame options say must hang together: a boresight on the frame, and frames to
// apply them to.
bool checkFrames(const SimOptions& o, bool frameOptionGiven, std::string* error) {
  const SimFrameOptions& f = o.frames;
  // Without a folder no frames are made, so any other frame option is treated as a mistake and not
  // silently ignored.
  if (f.folder.empty())
    return !frameOptionGiven || fail(error, "the --frame-... options need --frames DIR");
  const bool insideX =
      !std::isfinite(f.boresightX) || (f.boresightX >= 1 && f.boresightX <= f.width);
  const bool insideY =
      !std::isfinite(f.boresightY) || (f.boresightY >= 1 && f.boresightY <= f.height);
  // The limits are FITS pixels, both ends included: on a frame 1024 wide, 1 and 1024 pass and 1025
  // does not. A boresight never given is NaN and passes.
  if (!insideX || !insideY) return fail(error, "--frame-boresight lies outside the frame");
  return true;
}

const Option* findOption(const std::string& arg) {
  // The result points into the constant table, so it stays valid for the whole run; nullptr means
  // no such option.
  for (const Option& opt : kOptions)
    if (arg == opt.name || (opt.shortName && arg == opt.shortName)) return &opt;
  return nullptr;
}
} // namespace

bool simParseOptions(int argc, const char* const* argv, SimOptions* o, std::string* error) {
  bool frameOptionGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    // Only long options are split, and at the first "=", so "--frames=a=b" names the folder "a=b"
    // while "-v=1" stays whole and is unknown.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      // Remembered apart from the text, so that "--bind=" counts as an empty value and does not
      // swallow the next word.
      hasValue = true;
    }
    const bool frameOption = isFrameOption(arg);
    const Option* opt = frameOption ? nullptr : findOption(arg);
    if (!opt && !frameOption) return fail(error, "unknown option '" + std::string(argv[i]) + "'");
    // opt is null for a frame option, so frameOption has to be tested first.
    if ((frameOption || opt->takesValue) && !hasValue) {
      if (i + 1 >= argc) return fail(error, arg + " needs a value");
      // The next word is taken even when it begins with a dash, as negative numbers need:
      // "--frame-offset -120".
      value = argv[++i];
    }
    // Goes by the prefix, so that --frame-no-wcs counts too although it comes from the other
    // table.
    frameOptionGiven = frameOptionGiven || (arg != "--frames" && arg.rfind("--frame-", 0) == 0);
    if (frameOption ? !applyFrameOther(arg, value, o, error) : !opt->apply(value, o, error))
      return false;
  }
  return checkFrames(*o, frameOptionGiven, error);
}
