// skyjog: the jog window's status, moves and ledger from the command line, for scripts and for
// a terminal at the telescope. It reads the same configuration as the window (same set-up rule,
// same preference store), writes the same application log and transcript, and keeps the same
// ledger of offsets, so a move made here shows in the window's total and the reverse.
//
// Each run makes one connection at most and closes it before it exits. Numbers are read and
// written in the C locale: the program never takes a locale from the environment.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "AcquireConfig.h"
#include "AcquireErrors.h"
#include "BoresightOffset.h"
#include "Centroid.h"
#include "Configuration.h"
#include "Errors.h"
#include "FrameWatcher.h"
#include "Geometry.h"
#include "Json.h"
#include "Ledger.h"
#include "LinkWords.h"
#include "Logger.h"
#include "Move.h"
#include "Press.h"
#include "Settings.h"
#include "VelkIO.h"
#include "cnumbers.h"
#include "folders.h"
#include "prefs.h"
#include "sharedsetup.h"
#include "stop.h"
#include "ytime.h"

namespace {

using jog::LedgerMove;
using jog::LedgerState;
using jog::Plan;

// Starts the error lines, the application log's lines and the transcript's line, and goes to the
// press as its program name, so that this program's entries can be told from the window's in the
// files they share.
constexpr const char* kProgram = "skyjog";
// Scripts rely on these three values, which the help text promises. A run stopped by a signal
// leaves with 128 plus the signal's number instead, whatever the command returned.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// ---------------------------------------------------------------------------------------------
// Help texts

const char* kUsage =
    "Usage: skyjog COMMAND [options]\n"
    "\n"
    "Moves the telescope in the instrument's frame and shows where it is, like the jog window,\n"
    "from the command line. The configuration, logs and ledger are the window's.\n"
    "\n"
    "Commands:\n"
    "  status                     elevation, parallactic and position angle, ledger, link\n"
    "  move up|down|left|right    one step in the instrument's frame\n"
    "  offset X Y                 one move of X right and Y up on the detector\n"
    "  undo                       send the inverse of the last move\n"
    "  return                     send the inverse of the whole total, back to the origin\n"
    "  zero                       start a new origin without moving\n"
    "  ledger                     show the totals since the origin\n"
    "  config                     show the configuration in force\n"
    "  config set KEY VALUE       change a value of the manual configuration\n"
    "  send TEXT                  send one raw command and show its reply (for experts)\n"
    "  centroid FILE X Y          the star near X, Y of a FITS frame and its offset from the\n"
    "                             boresight\n"
    "  acquire X Y                the star near X, Y of the camera's newest frame onto the\n"
    "                             boresight, in one move\n"
    "\n"
    "Options:\n"
    "  --host HOST, --port PORT   use this server for this run only\n"
    "  --confirm, --no-confirm    confirm the moves of this run, or not\n"
    "  --json                     one JSON object on standard output\n"
    "  -q, --quiet                print nothing on success\n"
    "  --help                     this text; with a command, the command's help\n"
    "  --version                  the program's version\n"
    "\n"
    "Exit status: 0 success, 1 server, telescope or ledger error, 2 usage error.\n";

// One command's name as typed and its help text. Run::main also uses the table to decide which
// commands exist.
struct CommandHelp {
  const char* name;
  const char* text;
};
// A command without a row here is refused as unknown before anything is set up, so a new command
// needs a row as well as its branch in Run::main.
const CommandHelp kCommandHelp[] = {
    {"status", "Usage: skyjog status [--host HOST] [--port PORT] [--json] [-q]\n"
               "Reads elevation and parallactic angle (\"telel\", \"telpa\"), works out the\n"
               "position angle from the configuration in force, and shows them with the ledger's\n"
               "totals and the state of the link.\n"},
    {"move", "Usage: skyjog move up|down|left|right [--step S] [--times N] [--hold]\n"
             "(the direction in any case: UP, Up and up are the same)\n"
             "Reads the status, turns the step by the position angle and the parity, drags both\n"
             "guider probes by the opposite offset and offsets the telescope, as one press of\n"
             "the window's button does; the ledger and the application log record it.\n"
             "  --step S   step size in the server's units (default: the step remembered for\n"
             "             the configuration, 0.1 at first)\n"
             "  --times N  N steps in one move (as Shift gives 10); within the limits\n"
             "  --hold     keep the connection open 5 s afterwards, as the window does\n"
             "  --confirm, --no-confirm\n"
             "             wait for the mount and the probes afterwards and tell how the move\n"
             "             arrived, or do not (default: the window's \"Confirm moves\")\n"},
    {"offset", "Usage: skyjog offset X Y [--hold] [--confirm|--no-confirm]\n"
               "One move of X to the right and Y up on the detector, as the window's Right and\n"
               "Up buttons move (negative: left, down), whatever the parity; turned by the\n"
               "freshly read position angle, within the limits. \"offset 1 0\" moves as far as\n"
               "\"move right --step 1\", \"offset 0 -0.5\" as \"move down --step 0.5\".\n"},
    {"undo", "Usage: skyjog undo [--confirm|--no-confirm]\n"
             "Sends the inverse of the last move of the ledger (offset and probe drag). With\n"
             "no move since the origin nothing is sent, and the exit status is 0.\n"},
    {"return", "Usage: skyjog return [--confirm|--no-confirm]\n"
               "Sends the inverse of the whole az/el total in one move: back to the origin.\n"},
    {"zero", "Usage: skyjog zero\nStarts a new origin here, without moving.\n"},
    {"ledger", "Usage: skyjog ledger [--json]\nShows the totals since the origin.\n"},
    {"config", "Usage: skyjog config\n"
               "       skyjog config set KEY VALUE\n"
               "Shows the configuration in force, or stores one value. Keys: host, port, offset,\n"
               "elsign (+1 or -1), parity (+1 or -1), maxStep, maxTotal (the manual\n"
               "configuration), configuration (0 manual, i the i-th instrument), step (the step\n"
               "of the configuration in force), confirmMoves (on or off, for every\n"
               "configuration), followTarget (on or off: read the server's target with each\n"
               "move and update, and start a new origin when it changed), probePatrol (on or\n"
               "off, off at first: refuse a move whose probe drag would take a guider probe\n"
               "out of its patrol field; the probes are read after each move and status).\n"
               "The manual configuration's camera, for the acquisition: frames (the folder the\n"
               "guider camera writes its FITS frames into, or one file; \"\" for none),\n"
               "boresightX and boresightY (FITS pixels; \"frame\": the frame's own BSIGHTX and\n"
               "BSIGHTY, else its centre), plateScale (arcseconds per pixel), detectorRotation\n"
               "(degrees counter-clockwise), detectorParity (+1, -1, or \"configuration\"),\n"
               "saturation (a level in the frame's unit, or \"frame\": the frame's own).\n"},
    {"send", "Usage: skyjog send TEXT...\n"
             "Sends TEXT (the words joined by blanks) as one command and prints the reply.\n"},
    {"centroid", "Usage: skyjog centroid FILE X Y [--json]\n"
                 "Measures the star nearest X, Y (FITS pixel coordinates, the first pixel's\n"
                 "centre is 1, 1, as image viewers show them) in the FITS frame FILE: its\n"
                 "centroid, signal-to-noise, flux, width and whether it is saturated. When the\n"
                 "frame says where the boresight is (BSIGHTX, BSIGHTY), also the star's offset\n"
                 "from it in pixels and, with world coordinates, in arcseconds on the detector\n"
                 "and on the sky. Exit status 1 for a file that cannot be read and when there\n"
                 "is no star there.\n"},
    {"acquire",
     "Usage: skyjog acquire X Y [--image FILE] [--hold] [--confirm|--no-confirm] [--json]\n"
     "Measures the star nearest X, Y (FITS pixel coordinates, as image viewers show them) in\n"
     "the newest frame of the configuration's camera (skyjog config set frames FOLDER), or in\n"
     "FILE, and moves the telescope so that the star lands on the boresight: the move is\n"
     "worked out from the angles the move reads, with the frame's world coordinates when it\n"
     "has them (else the configuration's plate scale, detector rotation and parity), and\n"
     "sent as one press: limits, ledger, probe patrol (the probes are read right before the\n"
     "drag), confirmation and move log as for move and offset. The boresight is the\n"
     "configuration's, else the frame's (BSIGHTX, BSIGHTY), else its centre. Exit status 1\n"
     "for a frame that cannot be read, when there is no star there, and as move does.\n"},
};

// The name must match exactly, in lower case as the table has it: "Move" finds nothing. The
// nullptr for an unknown name is what both callers test before they report a usage error.
const char* commandHelp(std::string_view name) {
  for (const CommandHelp& h : kCommandHelp)
    if (name == h.name) return h.text;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Arguments

struct Options {
  // The first word that is not an option; empty when there was none, which Run::main reports once
  // help and version have been dealt with.
  std::string command;
  // The words after the command, in their order. How many there may be is checked by each command,
  // not by the parser.
  std::vector<std::string> args;
  // The values that stay empty when their option was not given, so that the configuration or the
  // remembered step can stand in for them.
  std::optional<std::string> host;
  std::optional<int32_t> port;
  std::optional<double> step;
  std::optional<std::string> image;
  // Has no "not given" state: an explicit --times 1 looks like the default, so the checks for a
  // misplaced --times let it pass.
  int times = 1;
  bool hold = false;
  // Override the stored "Confirm moves" for this run.
  bool confirm = false;
  // Kept apart from confirm so that a run with both can be refused; with neither, the stored
  // setting decides.
  bool noConfirm = false;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// What was wrong with the command line, without the program's name: main() prints it on standard
// error after that name and leaves with the usage status.
struct UsageError {
  std::string text;
};

// A word in lower case (ASCII; the commands' words are English whatever the locale).
std::string lowerWord(std::string word) {
  // The letters are compared and shifted by hand, so bytes outside A to Z, those of UTF-8 letters
  // included, stay as they are and no locale plays a part.
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

// A negative number is an argument, not an option ("offset -0.5 1").
bool looksLikeOption(std::string_view a) {
  // An empty word and a lone "-" are too short to be options, so they count as arguments.
  if (a.size() < 2 || a[0] != '-') return false;
  // Only the character after the dash is looked at: "-5" and "-.5" are arguments, while "-q" and
  // "--step" are options. A misspelt option therefore ends as an unknown option and not as a stray
  // argument.
  return !(a[1] == '.' || (a[1] >= '0' && a[1] <= '9'));
}

using Value = std::optional<std::string>;

// An option's value as a whole number from lo to hi; nothing when it is absent, not a whole
// number, or out of that range.
std::optional<int64_t> wholeIn(const Value& v, int64_t lo, int64_t hi) {
  int64_t n = 0;
  // The order matters: v is dereferenced only once it is known to hold a value, and n is compared
  // only after the text was read as a number. Both ends of the range are allowed, so with 1 and
  // 65535 both of those pass and 0 does not.
  if (!v || !YwholeInteger(*v, &n) || n < lo || n > hi) return std::nullopt;
  return n;
}

// One row for each option: its names, and either the flag it sets (options that take no value)
// or what it does with its value (an absent value included, with the option's own message).
struct CliOption {
  // The long name with its two dashes, as findOption compares it. An option has to be written out
  // in full; a beginning such as "--conf" matches nothing.
  const char* name;
  const char* shortName; // nullptr when there is none
  // The member of Options that parseOption sets to true. Each row has either this or take; a row
  // with neither would make parseOption call a null function, as it looks at nothing but flag
  // before the call.
  bool Options::*flag;
  // Checks the value and stores it in o, or returns the error and leaves o as it was. It gets an
  // empty v when the option stood last on the command line without a value, so it must test v
  // before it reads it.
  std::optional<UsageError> (*take)(const Value& v, Options* o);
};

// The order of the rows has no meaning, since the names differ. The lambdas capture nothing, which
// is what lets them convert to the plain function pointers of the table.
const CliOption kOptions[] = {
    {"--json", nullptr, &Options::json, nullptr},
    {"--quiet", "-q", &Options::quiet, nullptr},
    {"--help", "-h", &Options::help, nullptr},
    {"--version", nullptr, &Options::version, nullptr},
    {"--hold", nullptr, &Options::hold, nullptr},
    {"--confirm", nullptr, &Options::confirm, nullptr},
    {"--no-confirm", nullptr, &Options::noConfirm, nullptr},
    {"--host", nullptr, nullptr,
     [](const Value& v, Options* o) -> std::optional<UsageError> {
       if (!v || v->empty()) return UsageError{"--host needs a host name"};
       // The same limit of 127 bytes that "config set host" applies, so a name that works for one
       // run can also be stored.
       if (v->size() > 127) return UsageError{"--host: a host name of at most 127 bytes"};
       o->host = *v;
       return std::nullopt;
     }},
    {"--port", nullptr, nullptr,
     [](const Value& v, Options* o) -> std::optional<UsageError> {
       // Port 0 is refused here although a configuration may hold it: there it means that no
       // server is configured, and client() then makes no client.
       const std::optional<int64_t> p = wholeIn(v, 1, 65535);
       if (!p) return UsageError{"--port needs a port number from 1 to 65535"};
       o->port = static_cast<int32_t>(*p);
       return std::nullopt;
     }},
    {"--step", nullptr, nullptr,
     [](const Value& v, Options* o) -> std::optional<UsageError> {
       double s = 0;
       // Zero and negative steps are refused because the direction word gives the sign of a move.
       // "--step -1" still gets as far as this check, since parseOption takes the next word as the
       // value whatever it looks like.
       if (!v || !YwholeDecimal(*v, &s) || s <= 0)
         return UsageError{"--step needs a positive number (such as 0.5)"};
       o->step = s;
       return std::nullopt;
     }},
    {"--image", nullptr, nullptr,
     [](const Value& v, Options* o) -> std::optional<UsageError> {
       if (!v || v->empty()) return UsageError{"--image needs a FITS file"};
       o->image = *v;
       return std::nullopt;
     }},
    {"--times", nullptr, nullptr,
     [](const Value& v, Options* o) -> std::optional<UsageError> {
       // Bounds only the count. Whether so many steps make too large a move is judged by the
       // limits when the press plans it.
       const std::optional<int64_t> n = wholeIn(v, 1, 1000);
       if (!n) return UsageError{"--times needs a whole number from 1 to 1000"};
       o->times = static_cast<int>(*n);
       return std::nullopt;
     }},
};

// The pointer is to a row of the constant table, so it stays good for the whole run. The short
// name is tested for null first, as most options have none.
const CliOption* findOption(const std::string& a) {
  for (const CliOption& opt : kOptions)
    if (a == opt.name || (opt.shortName && a == opt.shortName)) return &opt;
  return nullptr;
}

// One option at argv[*i] (a value in the next argument moves *i on).
std::optional<UsageError> parseOption(int argc, char** argv, int* i, Options* o) {
  std::string a = argv[*i];
  Value inlineValue;
  // Only words with two dashes are split, at the first "=": "--host=a=b" gives the name "--host"
  // and the value "a=b". "-q=1" stays whole and is then unknown.
  if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
    inlineValue = a.substr(eq + 1);
    a = a.substr(0, eq);
  }
  const CliOption* opt = findOption(a);
  // By now a has lost its value, so the message names the option alone: "--foo=3" is reported as
  // "--foo".
  if (!opt) return UsageError{"unknown option " + a};
  if (opt->flag) {
    // "--json=no" is an error and is not read as true, as the flag would otherwise be set against
    // what was typed.
    if (inlineValue) return UsageError{"option " + a + " takes no value"};
    o->*(opt->flag) = true;
    return std::nullopt;
  }
  // A value after "=" wins, even an empty one: "--host=" does not take the next word but fails in
  // its own check. Otherwise the next word is taken unseen, so "--host --json" makes "--json" the
  // host. At the end of the line the value stays empty and take reports it.
  if (!inlineValue && *i + 1 < argc) inlineValue = std::string(argv[++*i]);
  return opt->take(inlineValue, o);
}

std::optional<UsageError> parseArguments(int argc, char** argv, Options* o) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // After "--" every word is taken as it is, a further "--" included. That is the way to pass a
    // word beginning with a dash to a command, as in "send -- -x".
    if (optionsEnded || !looksLikeOption(a)) {
      if (o->command.empty())
        o->command = a;
      else
        o->args.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // parseOption moves i onto the value it took, and the loop's own step then passes it. In "move
    // right --step 0.5" the option is at 3, i comes back as 4, and the loop ends at 5.
    if (auto err = parseOption(argc, argv, &i, o)) return err;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The run

class Run {
public:
  // Only keeps the options. The configuration and the ledger are filled in by setUp(), so that
  // help, version, usage errors and centroid touch none of the user's files through it.
  explicit Run(Options o) : opt(std::move(o)) {}
  int main();

private:
  // Set-up, configuration and the ledger, as the window has them.
  void setUp();
  // Null when the configuration has no usable port, so callers test it before they use it.
  std::shared_ptr<VelkIO> client();
  Logger& log();
  void logLine(const std::string& text);
  void transcriptLine();

  // Reports.
  int usage(const std::string& text);
  // json comes by value: the caller's members so far are copied, and the error is added to the
  // copy, so a failed run still shows what was found out before.
  int fail(int32_t code, const std::string& what, JsonObject json = {});
  // A failure to reach the server, in words that name it: "<what>: <words> (err=...)".
  int failLink(const jog::LinkFailure& failure, const std::string& what, JsonObject json);
  int failText(const std::string& text, JsonObject json = {}, int32_t code = 0);
  void print(const std::string& text, const JsonObject& json);
  JsonObject ledgerJson(const LedgerState& s) const;
  std::string ledgerText(const LedgerState& s) const;
  JsonObject planJson(const Plan& plan) const;
  std::string movedWords(const Plan& plan) const;

  int status();
  int move();
  int offset();
  int undoOrReturn(bool undo);
  int zeroLedger();
  int showLedger();
  int config();
  int configSet();
  // --version, "help" and --help, answered without a set-up; nothing when a command is to run.
  std::optional<int> helpOrVersion();
  // What "config set" came to: a usage error (a value the key does not take), a failure to
  // store, or neither.
  struct SetResult {
    // Not empty when the value does not suit the key. configSet puts "config set " in front of it
    // and leaves with the usage status.
    std::string usage;
    std::string failed;
  };
  // The three store functions share one convention: false means "not my key, ask the next", and
  // true means the key was recognised, even when the value was refused or could not be stored. The
  // result tells these apart.
  bool storeManualSetting(const std::string& key, const std::string& value, SetResult* result);
  bool storeChoiceSetting(const std::string& key, const std::string& value, SetResult* result);
  bool storeAcquireSetting(const std::string& key, const std::string& value, SetResult* result);
  int send();
  int centroid();
  int acquireStar();
  // The shared part of move and offset: status, plan, limits, send, hold, close.
  // One press of the jog core, reported on the standard streams and in JSON.
  jog::PressSettings pressSettings();
  // The common end of move, offset, undo, return and acquire. json brings the members that
  // describe the request; the outcome's members are added behind them.
  int pressAndReport(const jog::PressRequest& request, JsonObject json);
  int report(const jog::PressOutcome& outcome, JsonObject json);

  Options opt;
  // Whether the shared set-up or the user's own is in use. It picks the folder, the ledger, the
  // log and the probe memory together, so it must be settled before any of them is opened.
  bool shared = false;
  std::string appFolder;
  std::optional<PlistValue> instruments;
  // The configuration in force with this run's --host and --port laid over it, so its host and
  // port can differ from the stored ones.
  jog::Configuration cfg;
  // Null until setUp() has run. The press gets a bare pointer to it, and Run stays the owner until
  // the program ends.
  std::unique_ptr<jog::LedgerFile> ledger;
  std::shared_ptr<Logger> appLog;
  // The command and its arguments joined by blanks, for the transcript. Options are left out, and
  // it must be filled in before client() is called.
  std::string commandLine;
};

// The order counts: the kind of set-up decides the folder, the folder holds the instrument list,
// the list is needed for the configuration, and only then can the options of this run be laid over
// it.
void Run::setUp() {
  shared = jog::decideSharedSetup(YloginName());
  // The transcript's Logger reads the process-wide flag when it is first made.
  sharedSetup = shared;
  YappSupportFolder(&appFolder, shared);
  std::string listProblem;
  instruments = jog::loadInstrumentList(appFolder, &listProblem);
  // Only the manual configuration and the stored one remain; say why the list's are missing.
  if (!listProblem.empty())
    std::fprintf(stderr, "%s: cannot read the instrument list: %s\n", kProgram,
                 listProblem.c_str());
  // An unreadable list does not end the run: the configuration is loaded with whatever instruments
  // holds, after the warning on standard error.
  cfg = jog::loadConfiguration(instruments);
  // Changed in memory only, and nothing here stores it. "config set" loads the manual
  // configuration afresh, so a --host on the same line does not slip into the preferences.
  if (opt.host) cfg.host = *opt.host;
  if (opt.port) cfg.port = *opt.port;
  ledger = std::make_unique<jog::LedgerFile>(jog::LedgerFile::defaultPath(shared), shared);
}

Logger& Run::log() {
  // Made only by runs that write to it: the Logger notes its file and build when it starts.
  if (!appLog) appLog = std::make_shared<Logger>(Logger::Options{.useShared = shared});
  // The same Logger serves the whole run. The reference stays good because appLog is not replaced
  // once it has been made.
  return *appLog;
}

void Run::logLine(const std::string& text) {
  log().append((std::string(kProgram) + ": " + text).c_str());
}

void Run::transcriptLine() {
  // The transcript is the window's too: say which program's exchanges follow.
  VelkIO::transcript().append(
      (std::string(kProgram) + "[" + std::to_string(::getpid()) + "]: " + commandLine).c_str());
}

std::shared_ptr<VelkIO> Run::client() {
  // A port of 0 or less stands for "no server". The test comes before the transcript line, so a
  // run without a server does not announce exchanges that cannot follow.
  if (cfg.port <= 0) return nullptr;
  // Written before the client exists, so that it stands ahead of this run's exchanges. A line
  // looks like "skyjog[1234]: move up", where the process id tells runs at the same time apart.
  transcriptLine();
  return std::make_shared<VelkIO>(cfg.host.c_str(), cfg.port, true);
}

// Prints on standard error alone, with --json too: a usage error leaves standard output empty, and
// a script has to go by the exit status 2.
int Run::usage(const std::string& text) {
  std::fprintf(stderr, "%s: %s\nTry 'skyjog --help'.\n", kProgram, text.c_str());
  return kExitUsage;
}

int Run::fail(int32_t code, const std::string& what, JsonObject json) {
  // May be null for a code without a text. The line then ends after "(err=N)", and the JSON object
  // gets an empty "text".
  const char* text = jog::errorString(code);
  const std::string line = what + " (err=" + std::to_string(code) + ")" +
                           (text ? std::string(": ") + text : std::string());
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  // The words go to standard error in any case, --quiet included; the object is an addition on
  // standard output. "message" says what was being done and "text" what the code means.
  if (opt.json) {
    JsonObject err;
    err.add("code", code).add("text", text ? text : "").add("message", what);
    json.add("ok", false).add("error", err);
    std::printf("%s\n", json.text().c_str());
  }
  return kExitFailed;
}

// Differs from fail() in where the words come from: they are made from the failure together with
// the host and port in use, those of --host and --port included, and the JSON error gets the cause
// beside the code.
int Run::failLink(const jog::LinkFailure& failure, const std::string& what, JsonObject json) {
  const std::string words = jog::linkFailureText(failure, cfg.host, cfg.port);
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), words.c_str());
  if (opt.json) {
    JsonObject err;
    err.add("code", failure.code).add("cause", failure.cause).add("text", words);
    err.add("message", what);
    json.add("ok", false).add("error", err);
    std::printf("%s\n", json.text().c_str());
  }
  return kExitFailed;
}

// For failures that bring their own wording, such as a frame that cannot be read. No code is shown
// in the line, and "text" and "message" hold the same words, so that a script finds the same
// members as after fail().
int Run::failText(const std::string& text, JsonObject json, int32_t code) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  if (opt.json) {
    JsonObject err;
    err.add("code", code).add("text", text).add("message", text);
    json.add("ok", false).add("error", err);
    std::printf("%s\n", json.text().c_str());
  }
  return kExitFailed;
}

void Run::print(const std::string& text, const JsonObject& json) {
  // --json is looked at first, so the object is printed even when --quiet is given as well;
  // --quiet silences only the plain text. The text brings its own line ends, while the object gets
  // one here.
  if (opt.json) {
    std::printf("%s\n", json.text().c_str());
  } else if (!opt.quiet) {
    std::fputs(text.c_str(), stdout);
  }
}

std::string utText(double t) {
  // Times are seconds since 1970, and 0 stands for "has not happened", as for the last move of a
  // ledger without moves. Without this test it would read as a date in 1970.
  if (t <= 0) return "never";
  // The fraction of a second is cut off, not rounded: 86400.9 gives 1970-01-02 00:00:00 UT.
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[96];
  // Digits only: the same in every locale.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UT", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The three angles of a status read. Elevation and parallactic angle come from the server in
// single precision: by the digits of the reply. The position angle is worked out from them.
void addAngles(JsonObject& json, const jog::Status& status) {
  // The first two go out as single-precision numbers and would otherwise show digits that the
  // server never sent. The position angle is a computed double, so it is cut to 5 decimals
  // instead.
  json.addSingle("elevation", status.elevation)
      .addSingle("parallactic_angle", status.parallactic)
      .add("position_angle", status.pa, 5);
}

JsonObject Run::ledgerJson(const LedgerState& s) const {
  // How far from the origin in the observer's terms, as the buttons and `offset` name them.
  const jog::Detector d = jog::toDetector(s.total, cfg.parity);
  // "right" and "up" depend on the parity of the configuration in force now, not on the one the
  // moves were made with. Rounding to 6 decimals hides the last digits that the conversion leaves;
  // "undoable" is the number of moves in the history.
  JsonObject j;
  j.add("az", s.totalAzValue())
      .add("el", s.totalElValue())
      .add("right", d.right, 6)
      .add("up", d.up, 6)
      .add("moves", s.moves)
      .add("configuration", s.configuration)
      .add("origin", s.origin)
      .add("last_move", s.lastMove)
      .add("undoable", static_cast<int64_t>(s.history.size()));
  return j;
}

// The same total twice, in azimuth and elevation and then in the observer's directions on the
// detector, followed by the number of moves and the time of the last. There is no line end, so
// callers can set it inside a longer line.
std::string Run::ledgerText(const LedgerState& s) const {
  return "total az " + jog::hundredthsText(s.totalAz) + " el " + jog::hundredthsText(s.totalEl) +
         cfg.stepUnit + " (" + jog::detectorText(s.total, cfg.parity, cfg.stepUnit) + "), " +
         std::to_string(s.moves) + (s.moves == 1 ? " move" : " moves") + ", last " +
         utText(s.lastMove);
}

JsonObject Run::planJson(const Plan& plan) const {
  // The sent values are counted in hundredths of the server's unit: 150 is shown as 1.5. The
  // probes get the same amounts with the opposite sign, here -1.5, because they are dragged
  // against the offset.
  JsonObject off;
  off.add("az", static_cast<double>(plan.sentAz) / 100.0)
      .add("el", static_cast<double>(plan.sentEl) / 100.0);
  JsonObject probes;
  probes.add("az", static_cast<double>(-plan.sentAz) / 100.0)
      .add("el", static_cast<double>(-plan.sentEl) / 100.0);
  // Taken from the planned step in the instrument's frame and not from the sent azimuth and
  // elevation, so it tells what the observer asked for, before it was turned by the position
  // angle.
  const jog::Detector d = jog::toDetector(plan.step, cfg.parity);
  JsonObject j;
  j.add("right", d.right, 6).add("up", d.up, 6).add("offset", off).add("probes", probes);
  return j;
}

// --- status ---

int Run::status() {
  // The object is filled as the command goes along, so each way out passes on what is known by
  // then. The link is built separately and added once its state is settled, since added members
  // cannot be changed.
  JsonObject json;
  json.add("command", "status");
  JsonObject link;
  link.add("host", cfg.host).add("port", cfg.port);

  auto tcs = client();
  if (!tcs) {
    link.add("state", "none");
    json.add("link", link);
    return failText("no server configured (port " + std::to_string(cfg.port) + ")", json);
  }
  const jog::PressSettings settings = pressSettings();
  // Does the whole exchange with the server and the ledger's part of it. A code other than 0 means
  // that the angles could not be read; trouble with the ledger has its own code and is dealt with
  // further down.
  const jog::Observation o = jog::observe(*tcs, settings);
  if (o.code != 0) {
    link.add("state", "failed");
    json.add("link", link);
    LedgerState s;
    // The ledger is a local file, so its totals can be shown even when the server does not answer.
    // If it cannot be read either, the member is left out and the link's failure stays the one
    // reported.
    if (ledger->read(&s) == 0) json.add("ledger", ledgerJson(s));
    logLine("failed to open connection to ZENTA (err=" + std::to_string(o.code) + ")");
    return failLink(jog::linkFailure(o.code, *tcs), "failed to read the status from ZENTA", json);
  }
  link.add("state", "ok");
  json.add("ok", true);
  addAngles(json, o.status);
  json.add("parity", cfg.parity).add("configuration", cfg.name).add("link", link);
  if (!o.target.empty()) json.add("target", o.target);
  if (!o.newOrigin.empty()) json.add("new_origin", o.newOrigin);
  std::string text = "configuration   " + cfg.name + "\n" + "link            " + cfg.host + ":" +
                     std::to_string(cfg.port) + " ok\n" + "elevation       " +
                     jog::fixed(o.status.elevation, 2) + "\n" + "parallactic     " +
                     jog::fixed(o.status.parallactic, 2) + "\n" + "position angle  " +
                     jog::fixed(o.status.pa, 2) + "\n" + "parity          " +
                     jog::fixed(cfg.parity, 0, true) + "\n";
  if (!o.target.empty()) text += "target          " + o.target + "\n";
  // A ledger that cannot be read does not fail the command: the angles were read, so the exit
  // status stays 0. The text shows the ledger's error in its place, while the JSON object has no
  // "ledger" member.
  if (o.ledgerCode == 0) {
    json.add("ledger", ledgerJson(o.ledger));
    text += "ledger          " + ledgerText(o.ledger) + "\n";
  } else {
    text += "ledger          " + ledger->lastError() + "\n";
  }
  if (!o.newOrigin.empty()) text += "new origin      " + o.newOrigin + "\n";
  if (o.accepted) text += "note            the uncertain move is now taken as made\n";
  print(text, json);
  return kExitOk;
}

// --- moves ---

jog::PressSettings Run::pressSettings() {
  // Gathers what the press and the status read need from this run. The settings point to the
  // ledger and the log owned by this Run, so they must not outlive it.
  jog::PressSettings s;
  s.program = kProgram;
  s.config = cfg;
  s.ledger = ledger.get();
  // This makes the Logger if the run has not used it yet, so status opens the application log too,
  // even when it has nothing to write.
  s.log = &log();
  // An option for this run goes before the stored choice. Both options together have been refused
  // by misplacedOption, so their order here decides nothing.
  s.confirm = opt.confirm ? true : opt.noConfirm ? false : jog::settings::confirmMoves.get();
  s.followTarget = jog::settings::followTarget.get();
  s.holdSeconds = opt.hold ? jog::kHoldSeconds : 0;
  // With the setting off, patrol is left as it was made. The probe memory belongs to the same
  // shared or per-user set-up as the ledger.
  if (jog::settings::probePatrol.get())
    s.patrol = jog::PatrolSettings{cfg.probes,
                                   jog::ProbeMemory(jog::ProbeMemory::defaultPath(shared), shared)};
  return s;
}

// The plan functions in request refer to local variables of the calling command. That holds
// because the press has ended before this method returns; a request must not be kept for later.
int Run::pressAndReport(const jog::PressRequest& request, JsonObject json) {
  auto tcs = client();
  // Tested before the settings are made and the press begins, so a run without a server ends here
  // with the request's own JSON members and the error.
  if (!tcs) return failText("no server configured (port " + std::to_string(cfg.port) + ")", json);
  const jog::PressSettings settings = pressSettings();
  // SIGINT and SIGTERM are looked at by the press itself (support/stop.h).
  const jog::PressOutcome o = jog::press(*tcs, request, settings);
  return report(o, json);
}

// What a move did, for the line of a successful run: "moved Right 2″", "undid Right 5″",
// "returned to the origin".
std::string Run::movedWords(const Plan& plan) const {
  // No default case, so that the compiler can warn when a kind of move is added and not handled
  // here. A step leaves the switch and uses the plan's own words.
  switch (plan.kind) {
  case jog::MoveKind::Undo:
    // Names the move that was taken back, not the opposite one that was sent: after a move Right 5
    // it says "undid Right 5".
    return "undid " + jog::stepWords(plan.undone.step, cfg.parity, cfg.stepUnit);
  case jog::MoveKind::Return:
    return "returned to the origin";
  case jog::MoveKind::Step:
    break;
  }
  return "moved " + plan.what;
}

// Turns the outcome into lines, JSON and an exit status. The first ends return from the switch, as
// no offset can have gone out in them; the last three go on below, where the results of drag and
// offset matter.
int Run::report(const jog::PressOutcome& o, JsonObject json) {
  using jog::PressEnd;
  const jog::MoveResult& r = o.result;
  // The angles are added whenever they were read, even if the press failed afterwards, because
  // they help to explain a refusal.
  if (o.statusCode == 0) {
    addAngles(json, o.status);
    json.add("parity", cfg.parity);
  }
  if (!r.newOrigin.empty()) json.add("new_origin", r.newOrigin);
  switch (o.end) {
  case PressEnd::NotOpened:
    logLine(o.message);
    return failLink(o.link, "failed to open connection to ZENTA", json);
  case PressEnd::NoStatus:
    logLine("move not sent: no status from ZENTA (err=" + std::to_string(o.code) + ")");
    // The message is fixed, and the code is passed as both code and cause. It is kept apart from
    // NotOpened because here the connection was made and the reading failed.
    return failLink({o.code, o.code, 0}, "move not sent: the status could not be read", json);
  case PressEnd::Stopped:
    return fail(o.code, o.message, json);
  case PressEnd::NothingToDo:
    // Nothing to take back is where the observer wanted to be: no failure, as for a return at
    // the origin.
    json.add("ok", true).add("ledger", ledgerJson(r.total));
    print(o.message + "\n", json);
    return kExitOk;
  case PressEnd::Refused:
    logLine(o.message);
    // Only a step's plan is shown. For a refused undo or return the "move" member is left out, and
    // the message alone tells why.
    if (o.plan.kind == jog::MoveKind::Step) json.add("move", planJson(o.plan));
    return fail(o.code, o.message, json);
  case PressEnd::Moved:
  case PressEnd::NotMoved:
  case PressEnd::MaybeMoved:
    break;
  }
  // The codes of the separate parts, so that a script can see after a failure how far the move
  // got. "drag" and "offset" are present for all three remaining ends, moved or not.
  JsonObject results;
  results.add("drag", r.drag)
      .add("offset", r.offset)
      .add("recorded", r.recorded)
      .add("uncertain", r.uncertain);
  // Only when the offset was refused after the drag were the probes dragged back, so in other
  // outcomes the member would carry a code for something that was not tried.
  if (r.outcome == jog::MoveOutcome::OffsetRefused) results.add("drag_back", r.dragBack);
  if (r.arrival != jog::Arrival::NotConfirmed) results.add("confirm", r.confirm);
  JsonObject arrival;
  // Present even when no confirmation was asked for; its state then says so. "confirm" among the
  // results is left out in that case.
  arrival.add("state", jog::arrivalWord(r.arrival))
      .add("code", r.confirm)
      .add("text", jog::arrivalText(r.arrival, r.confirm));
  json.add("move", planJson(o.plan))
      .add("results", results)
      .add("arrival", arrival)
      .add("ledger", ledgerJson(r.total));
  // The tests run from worst to mildest, and the first that applies is reported. From the next one
  // on the telescope did get its offset, so exit status 1 does not mean that nothing moved: a
  // script must look at "results" before it repeats the command.
  if (o.end != PressEnd::Moved) return fail(o.code, o.message, json);
  if (!r.recorded)
    return fail(r.ledgerCode,
                "the offset went out but the ledger could not record it: " + ledger->lastError(),
                json);
  // A confirmation that failed and one that came back with a bad answer are told apart: the first
  // is reported with its code alone, the second with the words for the arrival.
  if (r.arrival == jog::Arrival::Failed)
    return fail(r.confirm, "the offset went out, but its confirmation failed", json);
  if (jog::arrivalIsFailure(r.arrival))
    return fail(r.confirm, "the offset went out, but " + jog::arrivalText(r.arrival, 0), json);
  // Added only here, after the last test: fail() adds its own "ok", and the object would otherwise
  // hold two.
  json.add("ok", true);
  // Both pieces bring their own "; " when they are not empty, so the line reads well with either,
  // both or none of them. The new origin comes first because the total at the end counts from it.
  const std::string how =
      r.arrival == jog::Arrival::NotConfirmed ? "" : jog::arrivalText(r.arrival, r.confirm) + "; ";
  const std::string origin = r.newOrigin.empty() ? "" : "new origin (" + r.newOrigin + "); ";
  print(origin + movedWords(o.plan) + ": offset az " + jog::hundredthsText(o.plan.sentAz) + " el " +
            jog::hundredthsText(o.plan.sentEl) + "; " + how + ledgerText(r.total) + "\n",
        json);
  return kExitOk;
}

int Run::move() {
  // Direction and step are checked before the client is made, so a mistyped command does not reach
  // the server.
  if (opt.args.size() != 1) return usage("move needs one direction: up, down, left or right");
  const auto d = jog::directionFromWord(opt.args[0]);
  if (!d) return usage("move: unknown direction '" + opt.args[0] + "'");
  // The remembered step belongs to the configuration in force. --step replaces it for this run and
  // is not stored.
  const double step = opt.step ? *opt.step : jog::storedStep(cfg);
  JsonObject json;
  json.add("command", "move")
      .add("direction", lowerWord(opt.args[0]))
      .add("step", step)
      .add("times", opt.times);
  jog::PressRequest request;
  // A function and not a finished plan, because the position angle is known only after the press
  // has read the status. It refers to d, step and the options, which live until pressAndReport
  // returns.
  request.plan = [&](double pa) { return jog::planDirection(*d, step, opt.times, cfg, pa); };
  return pressAndReport(request, json);
}

int Run::offset() {
  double x = 0, y = 0;
  // The two && conditions also fill in x and y. Negative numbers arrive here as arguments because
  // looksLikeOption lets them through.
  if (opt.args.size() != 2 || !YwholeDecimal(opt.args[0], &x) || !YwholeDecimal(opt.args[1], &y))
    return usage("offset needs two numbers, X and Y (such as: offset 1.5 -0.5)");
  // Refused and not ignored: the two numbers are already the whole move, so a --times 3 that did
  // nothing would mislead.
  if (opt.step || opt.times != 1) return usage("offset takes no --step or --times");
  JsonObject json;
  json.add("command", "offset").add("x", x).add("y", y);
  // X right and Y up on the detector, as the buttons name them; the press turns that into the
  // instrument frame's step.
  const jog::Step step = jog::fromDetector({x, y}, cfg.parity);
  jog::PressRequest request;
  // The step is fixed beforehand, and only its turning into azimuth and elevation waits for the
  // angle. In contrast to move there is no count, so one step is planned.
  request.plan = [&](double pa) { return jog::planOffset(step, cfg, pa); };
  return pressAndReport(request, json);
}

// Undo and return differ only in the kind of the request; the press works out from the ledger what
// to send, so no plan function is set.
int Run::undoOrReturn(bool undo) {
  if (!opt.args.empty())
    return usage(std::string(undo ? "undo" : "return") + " takes no arguments");
  JsonObject json;
  json.add("command", undo ? "undo" : "return");
  // Nothing to take back needs no connection; the press checks again under the ledger's lock.
  LedgerState s;
  // The shortcut needs a ledger that can be read and has no move pending. In the other cases the
  // press is made, and it decides or reports the trouble itself.
  if (ledger->read(&s) == 0 && s.pending.empty()) {
    // Nothing to take back: the observer is where they asked to be, so no failure.
    const bool nothing = undo ? s.history.empty() : s.totalAz == 0 && s.totalEl == 0;
    // Undo looks at the history and return at the total, as these can differ: one move right and
    // one back left give a total of 0 with two moves in the history. Return then has nothing to
    // send, but undo has.
    if (nothing) {
      json.add("ok", true).add("ledger", ledgerJson(s));
      print(undo ? "nothing to undo: no move since the origin\n"
                 : "already at the origin: nothing sent\n",
            json);
      return kExitOk;
    }
  }
  jog::PressRequest request;
  request.kind = undo ? jog::MoveKind::Undo : jog::MoveKind::Return;
  return pressAndReport(request, json);
}

// Works on the ledger file alone; no client is made, so it also runs when the server is down or
// none is configured.
int Run::zeroLedger() {
  if (!opt.args.empty()) return usage("zero takes no arguments");
  JsonObject json;
  json.add("command", "zero");
  LedgerState after;
  // Also the way out of a damaged ledger, which the read has kept aside already.
  const int32_t code = ledger->restart(cfg.index, YcurrentTime(), &after);
  if (code != 0) return fail(code, "the ledger was not zeroed: " + ledger->lastError(), json);
  // Logged only after the new origin has been stored, so the log does not tell of one that the
  // ledger lacks.
  logLine("ledger zeroed: a new origin for " + cfg.name);
  json.add("ok", true).add("ledger", ledgerJson(after));
  print("new origin: " + ledgerText(after) + "\n", json);
  return kExitOk;
}

int Run::showLedger() {
  if (!opt.args.empty()) return usage("ledger takes no arguments");
  JsonObject json;
  json.add("command", "ledger");
  LedgerState s;
  // In contrast to status, a ledger that cannot be read is a failure here, since it is all that
  // the command shows.
  if (const int32_t code = ledger->read(&s); code != 0)
    return fail(code, ledger->lastError(), json);
  json.add("ok", true).add("ledger", ledgerJson(s)).add("path", ledger->path());
  std::string text = ledgerText(s) + "\norigin " + utText(s.origin) + "\n";
  // back() may not be called on an empty history, as after a new origin. The newest move is the
  // last element, the one that undo takes back.
  if (!s.history.empty()) {
    const LedgerMove& m = s.history.back();
    text += "last move az " + jog::hundredthsText(m.az) + " el " + jog::hundredthsText(m.el) +
            " (can be undone; " + std::to_string(s.history.size()) + " in all)\n";
  }
  print(text, json);
  return kExitOk;
}

// --- configuration ---

// The camera's lines of `skyjog config`.
std::string cameraText(const acquire::AcquireConfig& c, const std::string& unit) {
  // A value that is not finite means "not set" in the camera's configuration, so words say where
  // it will come from instead.
  const auto orElse = [](double v, int decimals, const std::string& otherwise) {
    return std::isfinite(v) ? jog::fixed(v, decimals, false) : otherwise;
  };
  // Only boresightX is tested, and it stands for both coordinates. The labels are padded to 16
  // characters, so that the values line up with those that config() prints above them.
  return "frames          " + (c.frames.empty() ? std::string("(none)") : c.frames) + "\n" +
         "boresight       " +
         (std::isfinite(c.boresightX)
              ? jog::fixed(c.boresightX, 2) + " " + jog::fixed(c.boresightY, 2)
              : std::string("the frame's own")) +
         "\n" + "plate scale     " + JsonObject::number(c.plateScale) + unit + "/px\n" +
         "detector        rotation " + JsonObject::number(c.rotation) + ", parity " +
         (std::isfinite(c.parity) ? jog::fixed(c.parity, 0, true) : "the configuration's") + "\n" +
         "saturation      " + orElse(c.saturation, 1, "the frame's") + "\n";
}

int Run::config() {
  // "set" is a word of its own behind "config", so configSet finds the key in args[1] and the
  // value in args[2].
  if (!opt.args.empty() && opt.args[0] == "set") return configSet();
  if (!opt.args.empty()) return usage("config: unknown word '" + opt.args[0] + "'");
  // Looked up separately because the remembered step is stored per configuration and is not a
  // member of cfg.
  const double step = jog::storedStep(cfg);
  JsonObject json;
  json.add("command", "config")
      .add("ok", true)
      .add("setup", shared ? "shared" : "user")
      .add("configuration", cfg.index)
      .add("name", cfg.name)
      .add("host", cfg.host)
      .add("port", cfg.port)
      .add("offset", cfg.offset)
      .add("elsign", cfg.elsign)
      .add("parity", cfg.parity)
      .add("step", step)
      .add("step_unit", cfg.stepUnit)
      .add("max_step", cfg.limits.maxStep)
      .add("max_total", cfg.limits.maxTotal)
      .add("confirm_moves", jog::settings::confirmMoves.get())
      .add("follow_target", jog::settings::followTarget.get())
      .add("probe_patrol", jog::settings::probePatrol.get())
      .add("ledger", ledger->path());
  // Taken by the index of the configuration in force, so with an instrument chosen it shows that
  // instrument's camera and not the values that "config set" stores for the manual one.
  const acquire::AcquireConfig camera = acquire::loadAcquireConfig(instruments, cfg.index);
  JsonObject cameraJson;
  // Values that are not set are not finite and so come out as null, which lets a script tell them
  // from a real 0.
  cameraJson.add("frames", camera.frames)
      .add("boresight_x", camera.boresightX)
      .add("boresight_y", camera.boresightY)
      .add("plate_scale", camera.plateScale)
      .add("detector_rotation", camera.rotation)
      .add("detector_parity", camera.parity)
      .add("saturation", camera.saturation);
  json.add("camera", cameraJson);
  std::string presets;
  // The presets are joined by blanks in their stored order, as short numbers: 0.1, 0.5 and 1 give
  // "0.1 0.5 1". They appear in the text but not in the JSON object.
  for (double p : cfg.steps) {
    if (!presets.empty()) presets += ' ';
    presets += JsonObject::number(p);
  }
  const std::string text =
      "set-up          " + std::string(shared ? "shared" : "per user") + "\n" + "configuration   " +
      std::to_string(cfg.index) + " (" + cfg.name + ")\n" + "server          " + cfg.host + ":" +
      std::to_string(cfg.port) + "\n" + "offset          " + jog::fixed(cfg.offset, 1) + "\n" +
      "elevation sign  " + jog::fixed(cfg.elsign, 0, true) + "\n" + "parity          " +
      jog::fixed(cfg.parity, 0, true) + "\n" + "step            " + JsonObject::number(step) +
      cfg.stepUnit + " (presets " + presets + ")\n" + "largest step    " +
      JsonObject::number(cfg.limits.maxStep) + cfg.stepUnit + "\n" + "largest total   " +
      JsonObject::number(cfg.limits.maxTotal) + cfg.stepUnit + "\n" + "confirm moves   " +
      (jog::settings::confirmMoves.get() ? "on" : "off") + "\n" + "follow target   " +
      (jog::settings::followTarget.get() ? "on" : "off") + "\n" + "probe patrol    " +
      (jog::settings::probePatrol.get() ? "on" : "off") + "\n" + "ledger          " +
      ledger->path() + "\n" + cameraText(camera, cfg.stepUnit);
  print(text, json);
  return kExitOk;
}

// The keys of the manual configuration that "config set" takes, and their values.
struct ManualKey {
  // The name is matched exactly, capitals included: "maxStep" is a key and "maxstep" is not.
  const char* name;
  jog::ManualValue value;
};
// A new value of the manual configuration needs a row here to be settable, and its name in the
// list of keys that configSet shows for an unknown one.
constexpr ManualKey kManualKeys[] = {
    {"host", jog::ManualValue::Host},         {"port", jog::ManualValue::Port},
    {"offset", jog::ManualValue::Offset},     {"elsign", jog::ManualValue::Elsign},
    {"parity", jog::ManualValue::Parity},     {"maxStep", jog::ManualValue::MaxStep},
    {"maxTotal", jog::ManualValue::MaxTotal},
};

// The typed text as the value of the manual configuration that key names, into *c; false (with
// *error) when it is not of the value's kind. Whether the value is in range is the setting's to
// say, when it is stored.
bool typedManualValue(const ManualKey& key, const std::string& text, jog::Configuration* c,
                      std::string* error) {
  // Set inside the lambda, which is instantiated for each type of field; the type decides how the
  // text is read, so no key needs a case of its own.
  bool taken = false;
  jog::forManualValue(*c, key.value, [&](const auto&, auto& field) {
    using Field = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<Field, std::string>) {
      taken = !text.empty() && text.size() <= 127;
      if (taken) field = text;
      *error = std::string(key.name) + ": 1 to 127 bytes";
    } else if constexpr (std::is_same_v<Field, int32_t>) {
      int64_t whole = 0;
      // The range is tested before the narrowing below. Without it 4294967297 would be stored as
      // 1.
      taken = YwholeInteger(text, &whole) && whole >= INT32_MIN && whole <= INT32_MAX;
      if (taken) field = static_cast<int32_t>(whole);
      *error = std::string(key.name) + ": a whole number";
    } else {
      // Reads straight into the field. When this fails, the caller must not use c any more, and
      // storeManualSetting returns at once in that case.
      taken = YwholeDecimal(text, &field);
      *error = std::string(key.name) + ": a number";
    }
  });
  // The lambda sets the message whether or not the text was taken, so it is cleared here on
  // success. The caller would otherwise see a usage error for a good value.
  if (taken) error->clear();
  return taken;
}

// Stores one value of the manual configuration; false when key is none of its keys, else
// *result says how it went.
bool Run::storeManualSetting(const std::string& key, const std::string& value, SetResult* result) {
  const ManualKey* found = nullptr;
  for (const ManualKey& k : kManualKeys)
    if (key == k.name) found = &k;
  // False sends configSet on to the next store function; nothing has been loaded or written up to
  // here.
  if (!found) return false;
  // The stored configuration with the one value changed: the store function writes only that
  // value, and checks it as the window's "OK" does.
  jog::Configuration c = jog::loadManualConfiguration();
  // True although nothing was stored: the key is known, and the usage text tells what the value
  // should look like.
  if (!typedManualValue(*found, value, &c, &result->usage)) return true;
  const jog::ManualValue which[] = {found->value};
  const jog::Stored stored = jog::storeManualConfiguration(c, which);
  // Refused means that the value is out of range, which is a usage error; unwritten means that the
  // store itself failed, which leads to exit status 1. Both are empty on success.
  result->usage = stored.refused;
  result->failed = stored.unwritten;
  return true;
}

// The keys of the configuration in force and the choices for every configuration; the same
// convention.
bool Run::storeChoiceSetting(const std::string& key, const std::string& value, SetResult* result) {
  double d = 0;
  int64_t i = 0;
  std::string why;
  bool stored = false;
  if (key == "step") {
    // The comma expression sets the message and then returns true, meaning "my key, but a bad
    // value". The other refusals in this function and the next are written the same way.
    if (!YwholeDecimal(value, &d)) return result->usage = "step: a number", true;
    // Belongs to the configuration in force, so the same command changes another value once
    // another configuration is chosen. valid() is asked first, so that a bad number is a usage
    // error and only a failed write counts as a failure.
    const Setting<double> step = jog::settings::step(cfg.index);
    if (!step.valid(d, &why)) return result->usage = "step " + why, true;
    stored = step.put(d, &why);
  } else if (key == "confirmMoves" || key == "followTarget" || key == "probePatrol") {
    // Just these two words are taken, in lower case. Everything after this test may treat "not on"
    // as off.
    if (value != "on" && value != "off") return result->usage = key + ": on or off", true;
    const auto& setting = key == "confirmMoves"   ? jog::settings::confirmMoves
                          : key == "followTarget" ? jog::settings::followTarget
                                                  : jog::settings::probePatrol;
    stored = setting.put(value == "on", &why);
  } else if (key == "configuration") {
    // The manual configuration counts as the first title, so with 3 titles the indices 0 to 2 are
    // allowed and 3 is not.
    const int64_t count = static_cast<int64_t>(jog::configurationTitles(instruments).size());
    if (!YwholeInteger(value, &i) || i < 0 || i >= count)
      return result->usage = "configuration: 0 (manual) to " + std::to_string(count - 1), true;
    stored = jog::settings::configuration.put(static_cast<int32_t>(i), &why);
  } else {
    return false;
  }
  // why is filled in by put(), so it is passed on only when the value was not stored.
  if (!stored) result->failed = why;
  return true;
}

// The manual configuration's camera; the same convention. A setting that is not set is stored
// as 0 (AcquireConfig.h).
bool Run::storeAcquireSetting(const std::string& key, const std::string& value, SetResult* result) {
  namespace settings = jog::settings;
  // Starts as true and is overwritten by each branch that stores something; an unknown key returns
  // before it is looked at.
  bool stored = true;
  std::string why;
  if (key == "frames") {
    // The text is stored as typed, without a look at the disk, so a folder that is not there shows
    // up only when a frame is wanted. An empty text means that there is none.
    stored = settings::frames.put(value, &why);
  } else if ((key == "boresightX" || key == "boresightY") && value == "frame") {
    // The word "frame" for either coordinate resets both, because half a boresight is of no use.
    // If the first cannot be stored, the second is not tried.
    stored = settings::boresightX.put(0, &why) && settings::boresightY.put(0, &why);
  } else if (key == "detectorParity") {
    double sign = 0;
    // The number has to be exactly 1 or -1. For the word "configuration" isSign stays false, so 0
    // is stored below, which stands for "use the configuration's parity".
    const bool isSign = YwholeDecimal(value, &sign) && (sign == 1 || sign == -1);
    if (value != "configuration" && !isSign)
      return result->usage = "detectorParity: +1, -1 or configuration", true;
    stored = settings::detectorParity.put(isSign ? sign : 0, &why);
  } else {
    // The numbers; "unset" is the word that stores 0 (not set) where there is one.
    const struct {
      const char* key;
      const Setting<double>& setting;
      // Whether 0 and negative numbers are refused. This also keeps a typed 0 from being stored by
      // accident, as it would mean "not set"; the rotation may have either sign or be 0.
      bool positive;
      const char* unset;
      const char* error;
    } numbers[] = {
        {"boresightX", settings::boresightX, true, nullptr,
         "boresightX: a pixel position above 0 (FITS pixels), or frame"},
        {"boresightY", settings::boresightY, true, nullptr,
         "boresightY: a pixel position above 0 (FITS pixels), or frame"},
        {"plateScale", settings::plateScale, true, nullptr,
         "plateScale: arcseconds per pixel, above 0"},
        {"detectorRotation", settings::detectorRotation, false, nullptr,
         "detectorRotation: a number of degrees"},
        {"saturation", settings::saturation, true, "frame",
         "saturation: a level above 0, or frame"},
    };
    const auto n = std::find_if(std::begin(numbers), std::end(numbers),
                                [&](const auto& entry) { return key == entry.key; });
    // The last of the three functions gives up here, and configSet then reports the key as
    // unknown.
    if (n == std::end(numbers)) return false;
    double d = 0;
    // The word is tested before the number, as "frame" would fail to read as one. unset is null
    // for the keys that have no such word, and it must not be compared then.
    if (n->unset && value == n->unset)
      stored = n->setting.put(0, &why);
    else if (!YwholeDecimal(value, &d) || (n->positive && d <= 0))
      return result->usage = n->error, true;
    else
      stored = n->setting.put(d, &why);
  }
  if (!stored) result->failed = why;
  return true;
}

int Run::configSet() {
  if (opt.args.size() != 3) return usage("config set needs a KEY and a VALUE");
  const std::string& key = opt.args[1];
  const std::string& value = opt.args[2];
  SetResult result;
  // Each function returns false for a key that is not its own, so the chain stops at the first
  // that knows it and result holds that one's answer. The usage error is reached only when all
  // three have declined.
  if (!storeManualSetting(key, value, &result) && !storeChoiceSetting(key, value, &result) &&
      !storeAcquireSetting(key, value, &result))
    return usage("config set: unknown key '" + key +
                 "' (host, port, offset, elsign, parity, maxStep, maxTotal, configuration, step, "
                 "confirmMoves, followTarget, probePatrol, frames, boresightX, boresightY, "
                 "plateScale, detectorRotation, detectorParity, saturation)");
  // Checked before the failure to store, so a refused value ends with status 2 and without a JSON
  // object, like other usage errors.
  if (!result.usage.empty()) return usage("config set " + result.usage);
  JsonObject json;
  json.add("command", "config set").add("key", key).add("value", value);
  // Nothing is logged or shown as set that the store does not hold.
  if (!result.failed.empty()) return failText(key + " was not stored: " + result.failed, json);
  logLine("config set " + key + " " + value);
  json.add("ok", true);
  std::string text = key + " = " + value + "\n";
  // All keys but these five change the manual configuration or its camera. A new key for every
  // configuration has to be added here too, or the note below would be printed for it wrongly.
  const bool manualKey = key != "configuration" && key != "step" && key != "confirmMoves" &&
                         key != "followTarget" && key != "probePatrol";
  // The value is stored, but this run's configuration comes from an instrument, so the change has
  // no effect until the manual one is chosen.
  if (manualKey && cfg.index != 0)
    text += "note: the manual configuration is not in force (" + cfg.name + " is)\n";
  print(text, json);
  return kExitOk;
}

// --- centroid ---

// The star's offset from the boresight the frame names: in pixels, and in arcseconds on the
// detector and the sky when the frame has world coordinates. The move itself needs the
// telescope's angles of the moment, which this command does not read.
void addBoresightOffset(const acquire::Frame& frame, acquire::PixelPos star, std::string* text,
                        JsonObject* json) {
  // The frame must name a boresight, as the pointer is followed without a test; centroid() calls
  // this only when there is one.
  const acquire::PixelPos b = *frame.image.boresight;
  acquire::BoresightOffset o;
  std::string unused;
  if (!frame.wcs || acquire::skyOffset(*frame.wcs, star, b, {0, 0}, &o, &unused) != 0)
    o.pixels = {star.x - b.x, star.y - b.y};
  // Positions are kept from a different origin than FITS counts from, so the constant is added for
  // display, just as it is taken off the typed X and Y.
  const double bx = b.x + acquire::kFitsPixelOrigin, by = b.y + acquire::kFitsPixelOrigin;
  JsonObject bj, oj;
  bj.add("x", bx).add("y", by);
  oj.add("dx", o.pixels.x).add("dy", o.pixels.y).add("right", o.right).add("up", o.up);
  // Without usable world coordinates these values, when not finite, are written as null, so the
  // members are there for each frame.
  oj.add("east", o.east).add("north", o.north);
  json->add("boresight", bj).add("offset", oj);
  *text += "boresight       " + jog::fixed(bx, 2) + " " + jog::fixed(by, 2) + "\n" +
           "offset          " + jog::fixed(o.pixels.x, 2, true) + " " +
           jog::fixed(o.pixels.y, 2, true) + " px\n";
  // Only the pixel offset is known then, and the lines in arcseconds are left out.
  if (!std::isfinite(o.right)) return;
  *text += "detector        " + acquire::observerWords(o.right, o.up) + "\n" + "sky             " +
           acquire::sideWords(o.east, "east", "west") + ", " +
           acquire::sideWords(o.north, "north", "south") + "\n";
}

int Run::centroid() {
  // Runs before setUp(): cfg is not loaded and the ledger is null, so nothing here may use them,
  // and no log line is written.
  double x = 0, y = 0;
  if (opt.args.size() != 3 || !YwholeDecimal(opt.args[1], &x) || !YwholeDecimal(opt.args[2], &y))
    return usage("centroid needs a FITS file and a place X Y (such as: centroid frame.fits 512 "
                 "498)");
  JsonObject json;
  json.add("command", "centroid").add("file", opt.args[0]);
  acquire::Frame frame;
  std::string message;
  // Any code but 0 is a failure, and the message that came with it is shown as it is. The code
  // itself appears only in the JSON object.
  if (const int32_t code = acquire::loadFrame(opt.args[0], &frame, &message))
    return failText(message, json, code);
  acquire::Centroid c;
  // The typed place counts from FITS's origin and the image from its own. The result is shifted
  // back in the next step, so that it compares with what was typed and with an image viewer.
  const acquire::PixelPos click{x - acquire::kFitsPixelOrigin, y - acquire::kFitsPixelOrigin};
  if (const int32_t code = acquire::centroidAt(frame.image, click, {}, &c, &message))
    return failText(message, json, code);
  const double fx = c.position.x + acquire::kFitsPixelOrigin;
  const double fy = c.position.y + acquire::kFitsPixelOrigin;
  json.add("ok", true).add("x", fx).add("y", fy).add("snr", c.snr).add("flux", c.flux);
  json.add("background", c.background).add("noise", c.noise).add("fwhm", c.fwhm);
  json.add("peak", c.peak).add("saturated", c.saturated);
  std::string text = "centroid        " + jog::fixed(fx, 2) + " " + jog::fixed(fy, 2) + "\n" +
                     "signal/noise    " + jog::fixed(c.snr, 1) + "\n" + "flux            " +
                     jog::fixed(c.flux, 1) + " (background " + jog::fixed(c.background, 1) +
                     ", noise " + jog::fixed(c.noise, 1) + ")\n" + "fwhm            " +
                     jog::fixed(c.fwhm, 2) + " px\n" + "saturated       " +
                     (c.saturated ? "yes" : "no") + "\n";
  // A frame without a boresight is no error: the star's measurements are shown alone.
  if (frame.image.boresight) addBoresightOffset(frame, c.position, &text, &json);
  print(text, json);
  return kExitOk;
}

// --- acquire ---

int Run::acquireStar() {
  // First finds the star on the frame and only then calls the server, so an unreadable frame or an
  // empty place costs no connection.
  double x = 0, y = 0;
  if (opt.args.size() != 2 || !YwholeDecimal(opt.args[0], &x) || !YwholeDecimal(opt.args[1], &y))
    return usage("acquire needs a place X Y on the frame (such as: acquire 537 497)");
  if (opt.step || opt.times != 1) return usage("acquire takes no --step or --times");
  JsonObject json;
  json.add("command", "acquire");
  const acquire::AcquireConfig camera = acquire::loadAcquireConfig(instruments, cfg.index);
  acquire::Frame frame;
  std::string message;
  // Only matters without --image, as a named file needs no configured folder. The hint names both
  // ways out.
  if (!opt.image && camera.frames.empty())
    return failText("no frames: give --image FILE, or the folder the camera writes its frames "
                    "into (skyjog config set frames FOLDER)",
                    json, acquire::kNoFrame);
  // Exactly one of the two is called. frame.path then tells which file was used, which matters
  // when it was picked as the newest one.
  const int32_t read = opt.image ? acquire::loadFrame(*opt.image, &frame, &message)
                                 : acquire::newestFrame(camera.frames, &frame, &message);
  if (read != 0) return failText(message, json, read);
  json.add("file", frame.path);
  acquire::Centroid star;
  acquire::CentroidOptions options;
  // The camera's level, when set, goes to the measurement; centroid() in contrast measures with
  // the default options, so the two commands can judge saturation differently.
  options.saturation = camera.saturation;
  const acquire::PixelPos click{x - acquire::kFitsPixelOrigin, y - acquire::kFitsPixelOrigin};
  if (const int32_t code = acquire::centroidAt(frame.image, click, options, &star, &message))
    return failText(message, json, code);
  const acquire::PixelPos boresight = acquire::boresightOn(camera, frame.image);
  JsonObject starJson, boresightJson;
  starJson.add("x", star.position.x + acquire::kFitsPixelOrigin)
      .add("y", star.position.y + acquire::kFitsPixelOrigin)
      .add("snr", star.snr)
      .add("fwhm", star.fwhm)
      .add("saturated", star.saturated);
  boresightJson.add("x", boresight.x + acquire::kFitsPixelOrigin)
      .add("y", boresight.y + acquire::kFitsPixelOrigin);
  json.add("star", starJson).add("boresight", boresightJson);
  // Printed before the press and not with its result, so the observer sees which star was taken
  // even if the move then fails. With --json the same facts are in "star" and "file".
  if (!opt.json && !opt.quiet)
    std::printf("star %s %s (signal/noise %s%s) in %s\n",
                jog::fixed(star.position.x + acquire::kFitsPixelOrigin, 2).c_str(),
                jog::fixed(star.position.y + acquire::kFitsPixelOrigin, 2).c_str(),
                jog::fixed(star.snr, 1).c_str(), star.saturated ? ", saturated" : "",
                frame.path.c_str());

  // Worked out from the angles the press reads, as the window's acquisition view does it.
  jog::PressRequest request;
  // Takes the whole status and not just the position angle, because turning the offset needs the
  // parallactic angle as well. An empty result stops the move, with the reason left in why.
  request.planFromStatus = [&](const jog::Status& status,
                               std::string* why) -> std::optional<jog::Plan> {
    acquire::BoresightOffset o;
    if (acquire::boresightOffset(frame.wcs.get(), star.position, boresight,
                                 {status.pa, status.parallactic},
                                 acquire::detectorModel(camera, cfg.parity), &o, why) != 0)
      return std::nullopt;
    // From here on it is a plain offset, planned as for the offset command. Only the words are
    // replaced, so that the result names the acquisition and how far it went.
    jog::Plan plan = jog::planOffset(o.step, cfg, status.pa);
    const acquire::DisplayOffset d = acquire::displayOffset(o.step, cfg.parity);
    plan.what = "acquire " + acquire::observerWords(d.right, d.up);
    return plan;
  };
  // The only command here that asks for this: the probes' places are read before the drag.
  request.readProbesFirst = true;
  return pressAndReport(request, json);
}

// --- send ---

int Run::send() {
  if (opt.args.empty()) return usage("send needs the text of a command");
  std::string text;
  // The shell has already split the text, so the words are joined by one blank each; several
  // blanks in a row survive only inside quotes.
  for (const std::string& a : opt.args) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  JsonObject json;
  json.add("command", "send").add("request", text);
  auto tcs = client();
  if (!tcs) return failText("no server configured (port " + std::to_string(cfg.port) + ")", json);
  // Zeroed, so that it is an empty string if the request ends without writing to it. The size is
  // the client's own constant, which request() relies on.
  char reply[VelkIO::kReplySize] = {};
  const int32_t code = tcs->request(text.c_str(), reply);
  if (code == VelkIO::kRefused) {
    // The reply came, and it says no: shown as it came, and the run fails.
    json.add("reply", reply);
    // Shown even with --quiet, since that silences successful runs and this one fails. With --json
    // the reply is in the object instead, and a second line would spoil the output.
    if (!opt.json) std::printf("%s\n", reply);
    return fail(code, "the server refused '" + text + "'", json);
  }
  if (code != 0) return fail(code, "no reply to '" + text + "'", json);
  json.add("ok", true).add("reply", reply);
  print(std::string(reply) + "\n", json);
  return kExitOk;
}

// Comes before every check of the command line, so "move --help" works without a direction and
// "--version" without a command.
std::optional<int> Run::helpOrVersion() {
  if (opt.version) {
    std::printf("skyjog %s (build %s)\n", SKYJOGGER_VERSION, SKYJOGGER_BUILD_NUMBER);
    return kExitOk;
  }
  // "help move" is turned into "move --help", so both take the same path below. Words after the
  // first are ignored.
  if (opt.command == "help") {
    if (opt.args.empty()) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    opt.command = opt.args[0];
    opt.help = true;
  }
  if (opt.help) {
    if (opt.command.empty()) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    const char* text = commandHelp(opt.command);
    // Help for an unknown command is a usage error with status 2, while help that was found goes
    // to standard output with status 0.
    if (!text) return usage("unknown command '" + opt.command + "'");
    std::fputs(text, stdout);
    return kExitOk;
  }
  return std::nullopt;
}

// Options given to a command they do not belong to: the usage error's text, else nothing.
std::optional<std::string> misplacedOption(const Options& opt) {
  // Tells the commands that make a new move from undo and return, which repeat one from the ledger
  // and so take neither a step nor a hold.
  const bool moves = opt.command == "move" || opt.command == "offset" || opt.command == "acquire";
  if (!moves && (opt.step || opt.times != 1)) return "--step and --times belong to move";
  if (opt.hold && !moves) return "--hold belongs to move, offset and acquire";
  if (opt.image && opt.command != "acquire") return "--image belongs to acquire";
  // The wider group for the confirmation options: whatever sends an offset can also wait for it to
  // arrive.
  const bool sends = moves || opt.command == "undo" || opt.command == "return";
  if ((opt.confirm || opt.noConfirm) && !sends)
    return "--confirm and --no-confirm belong to move, offset, acquire, undo and return";
  if (opt.confirm && opt.noConfirm) return "--confirm and --no-confirm exclude each other";
  return std::nullopt;
}

int Run::main() {
  if (const std::optional<int> answered = helpOrVersion()) return *answered;
  if (opt.command.empty()) return usage("a command is needed");
  // The help table is the list of known commands. This test is also what makes the plain
  // fall-through to send() at the end right.
  if (!commandHelp(opt.command)) return usage("unknown command '" + opt.command + "'");
  if (const auto misplaced = misplacedOption(opt)) return usage(*misplaced);

  // Kept for the transcript and set before any command runs, since client() writes it.
  commandLine = opt.command;
  for (const std::string& a : opt.args)
    commandLine += " " + a;

  // A frame on disk: no configuration, no server.
  if (opt.command == "centroid") return centroid();
  // All commands from here on need the configuration and the ledger. It comes after the checks, so
  // a mistyped line neither reads nor opens them.
  setUp();
  if (opt.command == "status")
    return opt.args.empty() ? status() : usage("status takes no arguments");
  if (opt.command == "move") return move();
  if (opt.command == "offset") return offset();
  if (opt.command == "undo") return undoOrReturn(true);
  if (opt.command == "return") return undoOrReturn(false);
  if (opt.command == "zero") return zeroLedger();
  if (opt.command == "ledger") return showLedger();
  if (opt.command == "config") return config();
  if (opt.command == "acquire") return acquireStar();
  // Only "send" is left at this point, because the other names in the help table have returned
  // above. A command added to the table without a branch would have its arguments sent to the
  // telescope as raw text.
  return send();
}

} // namespace

int main(int argc, char** argv) {
  Options opt;
  // Happens before the signal handling is set up and before a Run exists, so a faulty line ends
  // without side effects.
  if (const auto err = parseArguments(argc, argv, &opt)) {
    std::fprintf(stderr, "%s: %s\nTry 'skyjog --help'.\n", kProgram, err->text.c_str());
    return kExitUsage;
  }
  // SIGINT and SIGTERM ask the run to stop: the press sends nothing new, finishes a move whose
  // drag was taken, and every wait ends within a second.
  YhandleStopSignals();
  // Moved, so opt must not be read after this line; the Run holds the options from now on.
  Run run(std::move(opt));
  const int rc = run.main();
  // Pushes the result out before the exit status is settled, while the Run, its client and its
  // files are still there.
  std::fflush(stdout);
  // Stopped by a signal: the shell's convention, 128 and the signal's number.
  if (const int signal = YstopSignal(); signal != 0) return 128 + signal;
  // Reached only when no signal came. Otherwise SIGINT gives 130 and SIGTERM 143, even if the
  // command itself had succeeded.
  return rc;
}
