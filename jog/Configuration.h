#pragma once
// The telescope configuration without a window: the set-up decision, the instrument list, the
// configuration in force (manual, from the preference store, or an instrument of the list), the
// step with its presets and unit, and the limits of a move. The window and the command line
// read and store it through the same settings (Settings.h), so both see one configuration; the
// preference store is the one of the run's set-up (sharedSetup).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ProbePatrol.h"
#include "Settings.h"
#include "plist.h"

namespace jog {

inline constexpr std::array<double, 7> kStepPresets{0.1, 0.25, 0.5, 1, 2, 5, 10};
// Seconds of arc: what the server's offset and probe commands take.
inline constexpr const char* kDefaultStepUnit = "\u2033";
// Steps per move with Shift (and what --times 10 gives on the command line).
inline constexpr int kShiftSteps = 10;

struct Limits {
  double maxStep = kDefaultMaxStep;   // largest single move (length of the offset)
  double maxTotal = kDefaultMaxTotal; // largest distance from the origin
};

struct Configuration {
  // 0: the manual configuration; i >= 1: element i - 1 of the instrument list.
  int index = 0;
  // "Manual" or the instrument's popup title.
  std::string name = "Manual";
  std::string host = settings::host.fallback;
  int32_t port = settings::port.fallback;
  double offset = settings::offset.fallback;
  double elsign = settings::elsign.fallback;
  double parity = settings::parity.fallback;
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
// (the stored index is left as it is). An instrument's port, offset, elevation sign and parity
// are checked as the stored ones are: one that is out of range is refused (the user is told
// once) and the manual configuration's default is used.
Configuration loadConfiguration(const std::optional<PlistValue>& instruments);
// The configuration of a popup index, whatever the store has chosen: what the configuration
// window shows for a choice that is not yet confirmed. The manual configuration's values come
// from the store; an index that names no element is the manual configuration.
Configuration configurationAt(const std::optional<PlistValue>& instruments, int index);
// The manual configuration's values from the store, whatever configuration is chosen.
Configuration loadManualConfiguration();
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

// The values of the manual configuration, one for each of its settings.
enum class ManualValue { Host, Port, Offset, Elsign, Parity, MaxStep, MaxTotal };
// What the configuration window's "OK" stores.
inline constexpr std::array<ManualValue, 5> kConfirmedValues{
    ManualValue::Host, ManualValue::Port, ManualValue::Offset, ManualValue::Elsign,
    ManualValue::Parity};
// The values' names for the observer, in the order of ManualValue.
inline constexpr const char* kManualValueNames[] = {
    "host", "port", "offset", "elevation sign", "parity", "largest step", "largest total"};
// Calls f with the setting of the manual value v and the field of c that holds it (C is
// Configuration or const Configuration).
template <typename C, typename F> void forManualValue(C& c, ManualValue v, F&& f) {
  switch (v) {
  case ManualValue::Host:
    return f(settings::host, c.host);
  case ManualValue::Port:
    return f(settings::port, c.port);
  case ManualValue::Offset:
    return f(settings::offset, c.offset);
  case ManualValue::Elsign:
    return f(settings::elsign, c.elsign);
  case ManualValue::Parity:
    return f(settings::parity, c.parity);
  case ManualValue::MaxStep:
    return f(settings::maxStep, c.limits.maxStep);
  case ManualValue::MaxTotal:
    return f(settings::maxTotal, c.limits.maxTotal);
  }
}
// What storing the manual configuration came to.
struct Stored {
  // A value that its setting does not accept ("port 109633 is not a port number from 0 to
  // 65535"): nothing at all was stored.
  std::string refused;
  // The values that could not be written, and where; the others were stored.
  std::string unwritten;
  bool ok() const { return refused.empty() && unwritten.empty(); }
};
// Stores the named values of c as the manual configuration, the one way both programs store it.
// Every value is checked first, so that a configuration is never stored in part because of one
// value out of range.
Stored storeManualConfiguration(const Configuration& c, std::span<const ManualValue> which);

// The step remembered for the configuration; kDefaultStep when none.
double storedStep(const Configuration& config);

// Readers of a typed number as a text field reads it: leading blanks and a sign, reading stops
// at the first other character, no digits give 0; decimal notation only, whatever the locale.
int32_t leadingInt(std::string_view text);
double leadingDouble(std::string_view text);
// The number an instrument-list entry holds: numbers as they are, a boolean as 0 or 1, a text
// by its leading number; anything else (or no entry) 0.
double plistDouble(const PlistValue* v);
int32_t plistInt(const PlistValue* v);

} // namespace jog
