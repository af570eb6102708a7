// Feeds arbitrary bytes to the guider frame's reading path: the FITS reader (from memory, gzip
// included), the header's world coordinates, a centroid at the middle of what was read and the
// offset of that place from the boresight by both routes. Whatever is accepted must hold
// together: an image within the limits with as many pixels as its sides say, a message for
// every refusal, a centroid inside the box it measured. Read again as the view reads (16-bit
// data as their codes), the bytes must give the same answer and the same values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AcquireErrors.h"
#include "BoresightOffset.h"
#include "Centroid.h"
#include "FitsImage.h"
#include "WorldCoords.h"

namespace {

// Smaller than the program's limits, so that every input stays quick; the checks are the same.
const acquire::ReadLimits kLimits{16 << 20, 1 << 20};
const acquire::ReadLimits kAsCodes{16 << 20, 1 << 20, true};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void measure(const acquire::Image& im) {
  const acquire::PixelPos middle{im.width / 2.0, im.height / 2.0};
  acquire::Centroid c;
  std::string message;
  const int32_t code = acquire::centroidAt(im, middle, {}, &c, &message);
  if (code != 0 && message.empty()) broken("a centroid refused without a message");
  if (code == 0 && !(c.position.x >= c.box.x0 && c.position.x <= c.box.x1 &&
                     c.position.y >= c.box.y0 && c.position.y <= c.box.y1 && c.snr >= 5))
    broken("a centroid outside its box or below the signal-to-noise");

  const acquire::PixelPos star = code == 0 ? c.position : middle;
  const acquire::PixelPos boresight = im.boresight.value_or(acquire::PixelPos{0, 0});
  std::unique_ptr<acquire::WorldCoords> wcs;
  std::string why;
  if (acquire::WorldCoords::fromHeader(im.header, &wcs, &why) != 0 && why.empty())
    broken("world coordinates refused without a reason");
  acquire::BoresightOffset o;
  acquire::boresightOffset(wcs.get(), star, boresight, {-150, 40}, {0.25, 30, -1}, &o, &message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  acquire::Image im;
  std::string message;
  const int32_t code = acquire::readFitsBytes(reinterpret_cast<const char*>(data), size,
                                              "fuzz.fits", &im, &message, kLimits);
  if (code != 0) {
    if (message.empty() || !acquire::errorString(code)) broken("a refusal without its message");
    return 0;
  }
  const int64_t pixels = static_cast<int64_t>(im.width) * im.height;
  if (im.width < 1 || im.height < 1 || pixels > kLimits.pixels ||
      im.pixels.size() != static_cast<size_t>(pixels))
    broken("an image of other sides than its pixels");
  measure(im);

  acquire::Image view;
  std::string viewMessage;
  if (acquire::readFitsBytes(reinterpret_cast<const char*>(data), size, "fuzz.fits", &view,
                             &viewMessage, kAsCodes) != 0)
    broken("read as codes, an image read as floats is refused");
  if (view.width != im.width || view.height != im.height ||
      view.codes.size() + view.pixels.size() != static_cast<size_t>(pixels))
    broken("read as codes, an image of other sides");
  for (int j = 0; j < im.height; ++j)
    for (int i = 0; i < im.width; ++i) {
      const float a = im.at(i, j), b = view.at(i, j);
      if (std::isnan(a) != std::isnan(b) ||
          (!std::isnan(a) && std::fabs(a - b) > 1e-6f * std::max(1.0f, std::fabs(a))))
        broken("read as codes, a pixel of another value");
    }
  return 0;
}
