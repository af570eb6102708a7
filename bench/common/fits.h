#pragma once
// Frames for the acquisition benchmarks, written with cfitsio itself (not through the code that
// is measured): a square image of unsigned 16-bit data, as a guider camera gives it.
#include <fitsio.h>

#include <string>
#include <vector>

namespace benchfig {

// Writes (or replaces) a side x side image, pixels row-major. False when cfitsio fails.
inline bool writeFrame16(const std::string& path, long side, std::vector<unsigned short> pixels) {
  fitsfile* f = nullptr;
  int status = 0;
  const std::string name = "!" + path; // cfitsio's way of saying: replace
  fits_create_file(&f, name.c_str(), &status);
  long axes[2] = {side, side};
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
  fits_close_file(f, &status);
  return status == 0;
}

} // namespace benchfig
