#pragma once
// The telescope configuration without a window: the set-up decision, the instrument list, the
// configuration in force (manual, from the preference store, or an instrument of the list), the
// step with its presets and unit, and the limits of a move. The window and the command line
// read the same keys with the same defaults, so both see one configuration.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProbePatrol.h"
#include "plist.h"

namespace jog {

inline constexpr double kDefaultStep = 0.1;
inline constexpr std::array<double, 7> kStepPresets{0.1, 0.25, 0.5, 1, 2, 5, 10};
// Seconds of arc: what the server's offset and probe commands take.
inline constexpr const char* kDefaultStepUnit = "\u2033";
inline constexpr double kDefaultMaxStep = 10;
inline constexpr double kDefaultMaxTotal = 60;
// Steps per move with Shift (and what --times 10 gives on the command line).
inline constexpr int kShiftSteps = 10;

// Keys of the preference store (the manual configuration and the choice of configuration).
inline constexpr const char* kKeyConfiguration = "dbe_configuration";
inline constexpr const char* kKeyHost = "dbe_tcs_host";
inline constexpr const char* kKeyPort = "dbe_tcs_port";
inline constexpr const char* kKeyOffset = "dbe_offset";
inline constexpr const char* kKeyElsign = "dbe_elsign";
inline constexpr const char* kKeyParity = "dbe_parity";
// The limits of the manual configuration; an instrument carries its own.
inline constexpr const char* kKeyMaxStep = "dbe_maxStep";
inline constexpr const char* kKeyMaxTotal = "dbe_maxTotal";
// Whether a move is confirmed by the mount's and the probes' waits after its offset: one choice
// for every configuration, stored as 1 or 0.
inline constexpr const char* kKeyConfirmMoves = "dbe_confirmMoves";
// Whether a press and an update read the server's target and start a new origin when it
// changed (a slew clears the server's offsets): one choice for every configuration, stored as 1
// or 0. Off, a press sends exactly the lines it sent before the ledger followed the target.
inline constexpr const char* kKeyFollowTarget = "dbe_followTarget";
// Whether a move is refused when its probe drag would take a guider probe out of its patrol
// field (ProbePatrol.h): one choice for every configuration, stored as 1 or 0. Off unless
// turned on, so that a move sends exactly its four lines and no more; off, nothing is checked
// and no probe is read.
inline constexpr const char* kKeyProbePatrol = "dbe_probePatrol";

struct Limits {
  double maxStep = kDefaultMaxStep;   // largest single move (length of the offset)
  double maxTotal = kDefaultMaxTotal; // largest distance from the origin
};

struct Configuration {
  // 0: the manual configuration; i >= 1: element i - 1 of the instrument list.
  int index = 0;
  // "Manual" or the instrument's popup title.
  std::string name = "Manual";
  std::string host = "localhost";
  int32_t port = 5801;
  double offset = -120.0;
  double elsign = -1.0;
  double parity = 1.0;
  // The step presets, the unit they are shown in and the limits.
  std::vector<double> steps{kStepPresets.begin(), kStepPresets.end()};
  std::string stepUnit = kDefaultStepUnit;
  Limits limits;
  // The guider probes' model and patrol fields; the manual configuration has zenta-sim's.
  ProbeModel probes;
};

// Accounts that always keep their own settings, even on a machine set up for sharing.
bool isPersonalAccount(std::string_view login);
// The set-up of a run: per-user for a personal account, otherwise the shared set-up when its
// folders exist or can be made (YsharedSetup).
bool decideSharedSetup(std::string_view login);

// The instrument list is read whole, and may describe many instruments: its own, larger limit.
inline constexpr size_t kInstrumentListLimit = size_t{16} << 20;

// <appFolder>/instruments.xml, installed from the resources first when nothing is there (0666);
// nothing when it cannot be read or is not a property list. *problem (when given) gets why a
// file there could not be read ("'<path>' is a symbolic link: not opened"), or is emptied.
std::optional<PlistValue> loadInstrumentList(const std::string& appFolder,
                                             std::string* problem = nullptr);
// The element that a configuration index names, or nullptr (the manual configuration, or an
// index left over from a longer list).
const PlistValue* instrumentAt(const std::optional<PlistValue>& instruments, int index);
// The popup title of element item - 1: its "name", or "Instrument <item>" without one.
std::string instrumentTitle(const PlistValue& element, int item);
// The popup titles: "Manual", then one per element of the list.
std::vector<std::string> configurationTitles(const std::optional<PlistValue>& instruments);

// The configuration chosen in the store: the manual values from the store, or the instrument's
// values from the list. An index that names no element falls back to the manual configuration
// (the stored index is left as it is).
Configuration loadConfiguration(const std::optional<PlistValue>& instruments, bool shared);
// The manual configuration's values from the store, whatever configuration is chosen.
Configuration loadManualConfiguration(bool shared);
// The step settings of an instrument element ("steps", "stepUnit", "maxStep", "maxTotal"); a
// missing or unusable entry keeps the default.
void readStepSettings(const PlistValue& element, Configuration* config);

// A finite number (real or integer) of a property list, or nothing (none, another kind, not
// finite).
std::optional<double> finiteNumber(const PlistValue* v);

// The probes of an instrument element: "probeScale" (millimetres per arcsecond), "probeTravel"
// (the half-width of both probes' square fields, millimetres) and "probeFields" (an array with a
// dictionary per probe, "xMin", "xMax", "yMin", "yMax", each overriding the travel); a missing
// or unusable entry keeps the default.
void readProbeSettings(const PlistValue& element, Configuration* config);

// The preference key that remembers the step of a configuration index.
std::string stepKey(int index);
// The step remembered for the configuration; kDefaultStep when none (or no positive number).
double storedStep(const Configuration& config, bool shared);
void storeStep(int index, double step, bool shared);

// Whether moves are to be confirmed: on unless the store says 0.
bool storedConfirmMoves(bool shared);
void storeConfirmMoves(bool on, bool shared);

// Whether the ledger follows the server's target: on unless the store says 0.
bool storedFollowTarget(bool shared);
void storeFollowTarget(bool on, bool shared);

// Whether moves are checked against the probes' patrol fields: off unless the store says 1.
bool storedProbePatrol(bool shared);
void storeProbePatrol(bool on, bool shared);

// Readers of a typed number as a text field reads it: leading blanks and a sign, reading stops
// at the first other character, no digits give 0; decimal notation only, whatever the locale.
int32_t leadingInt(std::string_view text);
double leadingDouble(std::string_view text);
// The number an instrument-list entry holds: numbers as they are, a boolean as 0 or 1, a text
// by its leading number; anything else (or no entry) 0.
double plistDouble(const PlistValue* v);
int32_t plistInt(const PlistValue* v);

} // namespace jog
