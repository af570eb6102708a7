#include "AcquireConfig.h"

#include "Configuration.h"
#include "prefs.h"

namespace acquire {

namespace {

// A number of the element, or nothing.
std::optional<double> numberOf(const PlistValue& element, const char* key) {
  return jog::finiteNumber(element.find(key));
}

// The stored form of a setting that may be unset: 0 stands for "not set".
double stored(double value) {
  return std::isfinite(value) ? value : 0.0;
}
double unsetWhenNotPositive(double value) {
  return std::isfinite(value) && value > 0 ? value : NAN;
}

} // namespace

AcquireConfig loadManualAcquire(bool shared) {
  AcquireConfig c;
  c.frames = YprefGetString(kKeyFrames, "", shared);
  c.boresightX = unsetWhenNotPositive(YprefGetDouble(kKeyBoresightX, 0, shared));
  c.boresightY = unsetWhenNotPositive(YprefGetDouble(kKeyBoresightY, 0, shared));
  if (std::isnan(c.boresightX) || std::isnan(c.boresightY)) c.boresightX = c.boresightY = NAN;
  const double scale = YprefGetDouble(kKeyPlateScale, kDefaultPlateScale, shared);
  if (std::isfinite(scale) && scale > 0) c.plateScale = scale;
  const double rotation = YprefGetDouble(kKeyDetectorRotation, 0, shared);
  if (std::isfinite(rotation)) c.rotation = rotation;
  const double parity = YprefGetDouble(kKeyDetectorParity, 0, shared);
  if (parity == 1 || parity == -1) c.parity = parity;
  c.saturation = unsetWhenNotPositive(YprefGetDouble(kKeySaturation, 0, shared));
  return c;
}

void storeManualAcquire(const AcquireConfig& c, bool shared) {
  YprefPutString(kKeyFrames, c.frames, shared);
  YprefPutDouble(kKeyBoresightX, stored(c.boresightX), shared);
  YprefPutDouble(kKeyBoresightY, stored(c.boresightY), shared);
  YprefPutDouble(kKeyPlateScale, stored(c.plateScale), shared);
  YprefPutDouble(kKeyDetectorRotation, stored(c.rotation), shared);
  YprefPutDouble(kKeyDetectorParity, stored(c.parity), shared);
  YprefPutDouble(kKeySaturation, stored(c.saturation), shared);
}

AcquireConfig readAcquireSettings(const PlistValue& element) {
  AcquireConfig c;
  if (const PlistValue* frames = element.find("frames")) {
    if (const std::string* text = frames->string()) c.frames = *text;
  }
  const auto bx = numberOf(element, "boresightX");
  const auto by = numberOf(element, "boresightY");
  if (bx && by) {
    c.boresightX = *bx;
    c.boresightY = *by;
  }
  if (auto d = numberOf(element, "plateScale"); d && *d > 0) c.plateScale = *d;
  if (auto d = numberOf(element, "detectorRotation")) c.rotation = *d;
  if (auto d = numberOf(element, "detectorParity"); d && (*d == 1 || *d == -1)) c.parity = *d;
  if (auto d = numberOf(element, "saturation"); d && *d > 0) c.saturation = *d;
  return c;
}

AcquireConfig loadAcquireConfig(const std::optional<PlistValue>& instruments, int index,
                                bool shared) {
  if (const PlistValue* element = jog::instrumentAt(instruments, index))
    return readAcquireSettings(*element);
  return loadManualAcquire(shared);
}

PixelPos boresightOn(const AcquireConfig& config, const Image& image) {
  if (std::isfinite(config.boresightX) && std::isfinite(config.boresightY))
    return {config.boresightX - kFitsPixelOrigin, config.boresightY - kFitsPixelOrigin};
  if (image.boresight) return *image.boresight;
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
