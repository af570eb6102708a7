/*
 * Fills an AcquireConfig from one of two sources and turns it into what the offset code needs.
 * loadAcquireConfig picks the instrument's element when the index names one, else the preference
 * store; storeManualAcquire writes the store's form back. In memory NaN means unset, in the store
 * 0 does, so values cross between the two through stored and unsetWhenNotPositive. boresightOn and
 * detectorModel then settle what is still NaN from the frame or from the configuration's parity.
 */
#include "AcquireConfig.h"

#include "Configuration.h"

namespace acquire {

namespace {

namespace settings = jog::settings;

// The stored form of a setting that may be unset: 0 stands for "not set".
double stored(double value) {
  // NaN and the infinities both become 0, which loadManualAcquire reads back as NaN for boresight,
  // parity and saturation.
  return std::isfinite(value) ? value : 0.0;
}
double unsetWhenNotPositive(double value) {
  return std::isfinite(value) && value > 0 ? value : NAN;
}

// Both put, each with its own reason; *why gets the first one's.
bool putBoth(bool first, std::string* firstWhy, bool second, const std::string& secondWhy) {
  // The second put has already run when this is called, so a failure does not stop later settings
  // from being written; only its reason is held back.
  if (first && !second && firstWhy) *firstWhy = secondWhy;
  return first && second;
}

} // namespace

AcquireConfig loadManualAcquire() {
  AcquireConfig c;
  c.frames = settings::frames.get();
  c.boresightX = unsetWhenNotPositive(settings::boresightX.get());
  c.boresightY = unsetWhenNotPositive(settings::boresightY.get());
  // A boresight needs both coordinates: a stored 512.5 and 0 gives NaN for both, and boresightOn
  // then turns to the frame.
  if (std::isnan(c.boresightX) || std::isnan(c.boresightY)) c.boresightX = c.boresightY = NAN;
  c.plateScale = settings::plateScale.get();
  c.rotation = settings::detectorRotation.get();
  const double parity = settings::detectorParity.get();
  if (parity != 0) c.parity = parity;
  c.saturation = unsetWhenNotPositive(settings::saturation.get());
  return c;
}

bool storeManualAcquire(const AcquireConfig& c, std::string* why) {
  const struct {
    const Setting<double>& setting;
    double value;
  } numbers[] = {{settings::boresightX, stored(c.boresightX)},
                 {settings::boresightY, stored(c.boresightY)},
                 {settings::plateScale, stored(c.plateScale)},
                 {settings::detectorRotation, stored(c.rotation)},
                 {settings::detectorParity, stored(c.parity)},
                 {settings::saturation, stored(c.saturation)}};
  bool all = settings::frames.put(c.frames, why);
  for (const auto& n : numbers) {
    // A string of its own for each put keeps a later failure from overwriting the reason already
    // in *why.
    std::string failed;
    all = putBoth(all, why, n.setting.put(n.value, &failed), failed);
  }
  return all;
}

AcquireConfig readAcquireSettings(const PlistValue& element, int item) {
  AcquireConfig c;
  if (const PlistValue* frames = element.find("frames")) {
    if (const std::string* text = frames->string()) c.frames = *text;
  }
  const auto number = [&](const char* key) { return jog::finiteNumber(element.find(key)); };
  const auto bx = number("boresightX");
  const auto by = number("boresightY");
  if (bx && by) {
    c.boresightX = *bx;
    c.boresightY = *by;
  }
  // An entry that is there but refused keeps the default, and the user hears of it once.
  const std::string source =
      "the instrument list's \"" + jog::instrumentTitle(element, item) + "\" ";
  if (auto d = number("plateScale"))
    c.plateScale = settings::plateScale.checked(*d, source + "plateScale");
  if (auto d = number("detectorRotation")) c.rotation = *d;
  // A checked result of 0 leaves parity NaN, so detectorModel falls back to the configuration's
  // parity.
  if (auto d = number("detectorParity");
      d && settings::detectorParity.checked(*d, source + "detectorParity") != 0)
    c.parity = *d;
  if (auto d = number("saturation"))
    c.saturation = unsetWhenNotPositive(settings::saturation.checked(*d, source + "saturation"));
  return c;
}

AcquireConfig loadAcquireConfig(const std::optional<PlistValue>& instruments, int index) {
  if (const PlistValue* element = jog::instrumentAt(instruments, index))
    return readAcquireSettings(*element, index);
  return loadManualAcquire();
}

PixelPos boresightOn(const AcquireConfig& config, const Image& image) {
  if (std::isfinite(config.boresightX) && std::isfinite(config.boresightY))
    return {config.boresightX - kFitsPixelOrigin, config.boresightY - kFitsPixelOrigin};
  if (image.boresight) return *image.boresight;
  // The centre in 0-based pixels: a width of 1024 gives 511.5, midway between pixels 511 and 512.
  return {(image.width - 1) / 2.0, (image.height - 1) / 2.0};
}

DetectorModel detectorModel(const AcquireConfig& config, double configurationParity) {
  DetectorModel m;
  m.scale = config.plateScale;
  m.rotation = config.rotation;
  m.parity = std::isfinite(config.parity) ? config.parity : configurationParity;
  return m;
}

} // namespace acquire
