/*
 * Builds the settings a jog session runs with, either from the user's stored manual values or from
 * one entry of the instrument list in the application folder. An index picks the source: 1 and up
 * count the list's entries, and an index with no entry behind it falls back to the manual values.
 * Numbers from the list pass through small readers that drop what is missing, of another type or
 * not finite, so a bad entry leaves a default in place. Manual values go back to the preferences
 * through a check of the whole set before the first write.
 */
#include "Configuration.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>

#include "bundle.h"
#include "cnumbers.h"
#include "folders.h"
#include "prefs.h"
#include "safefile.h"
#include "text.h"

namespace jog {

namespace {

constexpr std::string_view kPersonalAccounts[] = {"obsdev"};

// A positive, finite number, or nothing.
std::optional<double> positiveNumber(const PlistValue* v) {
  const std::optional<double> d = finiteNumber(v);
  if (!d || *d <= 0) return std::nullopt;
  return d;
}

// One probe's field from its dictionary: each bound that is a number replaces the one given, and
// the field is kept only when it is a field (min below max on both axes).
PatrolField fieldOf(const PlistValue& entry, PatrolField f) {
  // Starts as a copy of the given field, so a bound the entry lacks keeps its old value. The
  // result is taken whole or not at all: with x from -10 to 10 given, an entry whose xMin is 12
  // fails 12 < 10, and its y bounds are dropped too.
  PatrolField read = f;
  const struct {
    const char* key;
    double* bound;
  } bounds[] = {
      {"xMin", &read.xMin}, {"xMax", &read.xMax}, {"yMin", &read.yMin}, {"yMax", &read.yMax}};
  for (const auto& b : bounds)
    if (auto d = finiteNumber(entry.find(b.key))) *b.bound = *d;
  return read.xMin < read.xMax && read.yMin < read.yMax ? read : f;
}

} // namespace

std::optional<double> finiteNumber(const PlistValue* v) {
  if (!v) return std::nullopt;
  // NAN stands for a value that is neither a real nor an integer, so text, for example, fails the
  // same finite test as an infinite real.
  double d = NAN;
  if (const double* r = v->real())
    d = *r;
  else if (const int64_t* i = v->integer())
    d = static_cast<double>(*i);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool isPersonalAccount(std::string_view login) {
  for (std::string_view name : kPersonalAccounts)
    if (login == name) return true;
  return false;
}

bool decideSharedSetup(std::string_view login) {
  // A personal account gets false without YsharedSetup being asked.
  return isPersonalAccount(login) ? false : YsharedSetup();
}

std::optional<PlistValue> loadInstrumentList(const std::string& appFolder, std::string* problem) {
  const std::string path = appFolder + "/instruments.xml";
  FileError error;
  std::optional<PlistValue> list = YreadPlist(path, kInstrumentListLimit, &error);
  if (!list && error.code == ENOENT) {
    // Only where nothing stands: whatever is there is the site's, or another account's.
    YinstallFile(YresourcePath("instruments", "xml"), path, 0666, kInstrumentListLimit, nullptr);
    error = {};
    list = YreadPlist(path, kInstrumentListLimit, &error);
  }
  // A list that is simply not there (and could not be installed) has nothing more to say.
  if (problem) *problem = error && error.code != ENOENT ? error.text : std::string();
  return list;
}

// The index counts from 1: in a list of three, 3 gives the last element, while 0 and 4 give null.
// The pointer refers into the caller's list, so it must not be used after that list is changed or
// destroyed.
const PlistValue* instrumentAt(const std::optional<PlistValue>& instruments, int index) {
  if (index < 1 || !instruments) return nullptr;
  const PlistArray* list = instruments->array();
  if (!list || static_cast<size_t>(index) > list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index) - 1];
}

std::string instrumentTitle(const PlistValue& element, int item) {
  if (const PlistValue* name = element.find("name")) {
    if (const std::string* text = name->string()) return *text;
  }
  return "Instrument " + std::to_string(item);
}

// Positions agree with instrumentAt: title 0 is the manual setup and title n names element n. An
// element without a text name still takes its place, as "Instrument 2" for the second, so later
// titles do not shift.
std::vector<std::string> configurationTitles(const std::optional<PlistValue>& instruments) {
  std::vector<std::string> titles{"Manual"};
  if (instruments) {
    if (const PlistArray* list = instruments->array()) {
      int item = 1;
      for (const PlistValue& element : *list)
        titles.push_back(instrumentTitle(element, item++));
    }
  }
  return titles;
}

Configuration loadManualConfiguration() {
  Configuration c;
  // The copy rule of the window's 128-byte field, for the command line too.
  char host[128];
  YstringToBuffer(settings::host.get(), host, sizeof host);
  c.host = host;
  c.port = settings::port.get();
  c.offset = settings::offset.get();
  c.elsign = settings::elsign.get();
  c.parity = settings::parity.get();
  c.limits.maxStep = settings::maxStep.get();
  c.limits.maxTotal = settings::maxTotal.get();
  return c;
}

void readStepSettings(const PlistValue& element, Configuration* config) {
  if (const PlistValue* steps = element.find("steps")) {
    if (const PlistArray* list = steps->array()) {
      // Presets are gathered aside and replace the old ones only if at least one is usable: 1, 0,
      // 5 becomes 1, 5, while a list holding just 0 changes nothing.
      std::vector<double> presets;
      for (const PlistValue& v : *list)
        if (auto d = positiveNumber(&v)) presets.push_back(*d);
      if (!presets.empty()) config->steps = std::move(presets);
    }
  }
  if (const PlistValue* unit = element.find("stepUnit")) {
    if (const std::string* text = unit->string()) config->stepUnit = *text;
  }
  if (auto d = positiveNumber(element.find("maxStep"))) config->limits.maxStep = *d;
  if (auto d = positiveNumber(element.find("maxTotal"))) config->limits.maxTotal = *d;
}

void readProbeSettings(const PlistValue& element, Configuration* config) {
  ProbeModel& m = config->probes;
  if (auto d = positiveNumber(element.find("probeScale"))) m.scale = *d;
  // The travel must be applied before the single fields, which refine it: a travel of 20 sets both
  // axes to -20..20, and an entry giving just xMin -5 then makes x -5..20. Fields without an entry
  // keep the travel's range.
  if (auto d = positiveNumber(element.find("probeTravel")))
    for (PatrolField& f : m.fields)
      f = {-*d, *d, -*d, *d};
  const PlistValue* fields = element.find("probeFields");
  const PlistArray* list = fields ? fields->array() : nullptr;
  if (!list) return;
  for (size_t i = 0; i < list->size() && i < m.fields.size(); ++i)
    m.fields[i] = fieldOf((*list)[i], m.fields[i]);
}

Configuration loadConfiguration(const std::optional<PlistValue>& instruments) {
  return configurationAt(instruments, settings::configuration.get());
}

Configuration configurationAt(const std::optional<PlistValue>& instruments, int index) {
  const PlistValue* element = instrumentAt(instruments, index);
  if (!element) index = 0;
  if (index < 1) return loadManualConfiguration();

  Configuration c;
  c.index = index;
  c.name = instrumentTitle(*element, index);
  // A missing or non-text "tcsHost" leaves the host empty; a longer one follows the store's
  // copy rule, as the window's 128-byte field does.
  const PlistValue* h = element->find("tcsHost");
  const std::string* hostText = h ? h->string() : nullptr;
  char host[128];
  YstringToBuffer(hostText ? std::string_view(*hostText) : std::string_view(), host, sizeof host);
  c.host = host;
  // A missing port is 0 (no server), as the list has always read; one out of range would wrap
  // in the client, and a sign other than +1 or -1 would scale or cancel every move.
  const std::string source = "the instrument list's \"" + c.name + "\" ";
  c.port = settings::port.checked(plistInt(element->find("tcsPort")), source + "tcsPort");
  c.offset = settings::offset.checked(plistDouble(element->find("offset")), source + "offset");
  c.elsign = settings::elsign.checked(plistDouble(element->find("elevationSign")),
                                      source + "elevationSign");
  c.parity = settings::parity.checked(plistDouble(element->find("parity")), source + "parity");
  // Works on the defaults of a fresh Configuration, so a limit the element omits does not come
  // from the manual settings.
  readStepSettings(*element, &c);
  readProbeSettings(*element, &c);
  return c;
}

// The first pass only validates and keeps the first refusal, so a refused value means that nothing
// was written. The second pass goes on after a failed write and lists each key that failed; the
// other values of the set have been stored by then.
Stored storeManualConfiguration(const Configuration& c, std::span<const ManualValue> which) {
  Stored stored;
  for (ManualValue v : which) {
    forManualValue(c, v, [&](const auto& setting, const auto& value) {
      std::string why;
      if (stored.refused.empty() && !setting.valid(value, &why))
        stored.refused = std::string(kManualValueNames[static_cast<size_t>(v)]) + " " + why;
    });
  }
  if (!stored.refused.empty()) return stored;
  std::string keys;
  for (ManualValue v : which) {
    forManualValue(c, v, [&](const auto& setting, const auto& value) {
      if (!setting.put(value)) keys += (keys.empty() ? "" : ", ") + setting.key;
    });
  }
  if (!keys.empty())
    stored.unwritten =
        keys + " could not be written to '" + YprefPath(settings::host.shared()) + "'";
  return stored;
}

double storedStep(const Configuration& config) {
  return settings::step(config.index).get();
}

int32_t leadingInt(std::string_view text) {
  return YleadingInteger(text);
}

double leadingDouble(std::string_view text) {
  double v = 0;
  return YleadingDecimal(text, &v) ? v : 0.0;
}

double plistDouble(const PlistValue* v) {
  return v ? YplistNumber(*v) : 0.0;
}

int32_t plistInt(const PlistValue* v) {
  return v ? YplistInteger(*v) : 0;
}

} // namespace jog
