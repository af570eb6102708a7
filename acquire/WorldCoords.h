#pragma once
// The world coordinates of a frame, from its header with wcslib: where on the sky a pixel lies,
// and the offset on the sky between two pixels. Only an equatorial celestial system (RA and
// Dec, any projection wcslib knows) counts: an offset's east and north mean nothing in
// galactic or ecliptic coordinates. Cards that break the standard (bytes that are no printable
// ASCII, a text value left open) are left out before wcslib parses the header: its parser
// overflows a buffer on some of them.
//
// Ownership: owns wcslib's structures for its lifetime; move-only. Thread: any, one call at a
// time or many (calls are serialised inside, since wcslib's transforms write to their struct).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FitsImage.h"

struct wcsprm;

namespace acquire {

class WorldCoords {
public:
  // Parses the header's primary world coordinates (Image::header). 0, or kNoWorldCoords with
  // *why saying what is missing or wrong (no celestial axes, not RA/Dec, a singular matrix).
  static int32_t fromHeader(const std::string& header, std::unique_ptr<WorldCoords>* out,
                            std::string* why);
  ~WorldCoords();
  WorldCoords(const WorldCoords&) = delete;
  WorldCoords& operator=(const WorldCoords&) = delete;

  // Right ascension and declination (degrees) of a place on the image (FitsImage.h's pixel
  // coordinates). False when the place has none (outside the projection).
  bool pixelToSky(PixelPos p, double* ra, double* dec) const;
  // The offset on the sky from one place to another, in arcseconds toward east and north in the
  // plane tangent at `from` (gnomonic standard coordinates). False as pixelToSky.
  bool skyOffset(PixelPos from, PixelPos to, double* east, double* north) const;
  // Arcseconds per pixel at a place (the square root of the area of one pixel there); NaN when
  // the place has no sky position.
  double pixelScale(PixelPos at) const;

private:
  WorldCoords() = default;
  mutable std::mutex lock_;
  wcsprm* all_ = nullptr; // the array wcspih made
  int count_ = 0;
  wcsprm* chosen_ = nullptr; // the primary (or first celestial) one of them
};

} // namespace acquire
