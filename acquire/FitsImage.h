#pragma once
// A guider frame read from a FITS file into a float image: the primary HDU, or the first image
// extension when the primary holds no data; 8-, 16-, 32- and 64-bit integer and 32- and 64-bit
// floating data, BZERO and BSCALE applied, BLANK pixels NaN. A gzip-compressed file (any name)
// is inflated in memory first: cfitsio does not inflate a file it is given from memory.
//
// Every failure is a code and a message that names the file and says what is wrong with it
// (damaged, truncated, a table and no image, too large): never a crash, never a hang. The file
// is read whole through readFileBytes (FileBytes.h) and handed to cfitsio from memory, so the
// opening rules (no link followed, a regular file only, bounded) hold for every image. Two
// faults of cfitsio 4.2 are kept away from it: it reads memory in whole 2880-byte blocks, so a
// file that ends inside one is read from a copy padded to the block; and it goes on with an
// uninitialised size when an extension's size cards hold no numbers, so those are checked
// before it reads the extension.
//
// Plain functions and a value type; any thread (cfitsio is built reentrant on Debian).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "LargeBlocks.h"

namespace acquire {

// The limits of what is read: a file (or a gzip file's inflated content) above 512 MB, or an
// image of more than 64 Mpixel (8192 x 8192, 256 MB as floats), is refused before any pixel is
// read. A guider frame is some megabytes; the limits leave room for the largest cameras.
inline constexpr int64_t kMaxFileBytes = 512LL << 20;
inline constexpr int64_t kMaxPixels = 64LL << 20;
// How many HDUs are looked through for the first image.
inline constexpr int kMaxHdus = 256;

// A place on the image. Pixel coordinates here count from 0: the centre of pixel (i, j) is at
// (i, j), x along a row, y across rows, the file's first row at y = 0 (at the bottom, as image
// viewers show FITS). FITS pixel coordinates (CRPIX, BSIGHTX, image viewers) are these plus 1.
struct PixelPos {
  double x = 0;
  double y = 0;
};
inline constexpr double kFitsPixelOrigin = 1.0;

struct Image {
  int width = 0;
  int height = 0;
  // Row-major, the file's first row first: pixel (i, j) is pixels[j * width + i].
  std::vector<float> pixels;
  // Read with ReadLimits::codes, integer data of at most 16 bits come as their stored codes in
  // the same order instead, a quarter of the floats' bytes less than half: the value of a pixel
  // is codeZero + codeStep * code, and pixels is empty.
  Codes codes;
  double codeZero = 0;
  double codeStep = 1;
  // The same value worked out in cfitsio's own order, (code - codeOffset) * codeStep + bzero:
  // the stored integer times the scale plus the zero, so that a pixel reads exactly as its
  // float reading would, rounding and cancellation included.
  double codeOffset = 0;
  double bzero = 0;
  int bitpix = 0; // as stored: 8, 16, 32, 64, -32 or -64
  int hdu = 1;    // 1 the primary, 2 the first extension, ...
  // The level at which the detector saturates, in the scaled unit: SATURATE when the header has
  // it, else the largest value the stored integer type holds (65535 for 16-bit data with BZERO
  // 32768); NaN for floating data without SATURATE.
  double saturation = NAN;
  // The lowest step between two stored values in the scaled unit (|BSCALE| for integer data,
  // 0 for floating data): the quantization that bounds how smooth a background can look.
  double quantum = 0;
  // GAIN (electrons per unit), NaN without: with it the star's own photon noise is counted.
  double gain = NAN;
  // BSIGHTX/BSIGHTY, where the frame says the boresight is (converted from FITS coordinates).
  std::optional<PixelPos> boresight;
  // The image HDU's header, 80-character cards without comments: its world coordinates.
  std::string header;
  bool gzipped = false;

  float at(int i, int j) const {
    const size_t k = static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i);
    if (codes.empty()) return pixels[k];
    const double v = (codes[k] - codeOffset) * codeStep + bzero;
    // Beyond a float's range the float reading keeps the largest float, as here.
    const double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(v, -largest, largest));
  }
};

// The limits in force: the ones above, unless a caller (a test, the fuzz target) needs less.
struct ReadLimits {
  int64_t bytes = kMaxFileBytes;
  int64_t pixels = kMaxPixels;
  // Integer data of 8 or 16 bits, with a BSCALE above 0 and no BLANK, kept as their codes
  // (Image::codes): what a view that keeps a frame for a while wants. Other data still floats.
  bool codes = false;
};

// Reads the file at path. 0, or a code of AcquireErrors.h with a message naming the file.
// stamp, when given, gets the stamp of the bytes read and *steady whether they held still
// while read (FileBytes.h).
int32_t readFitsFile(const std::string& path, Image* out, std::string* message,
                     FileStamp* stamp = nullptr, bool* steady = nullptr,
                     const ReadLimits& limits = {});
// The same for bytes already in memory; name is the file's name for the messages.
int32_t readFitsBytes(const char* data, size_t size, const std::string& name, Image* out,
                      std::string* message, const ReadLimits& limits = {});

} // namespace acquire
