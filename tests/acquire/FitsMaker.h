#pragma once
// FITS files for the acquisition tests, written with cfitsio itself (not through the code under
// test): images of every stored type with their scaling and header cards, primaries without
// data, tables, cubes, gzip-compressed copies; stars drawn as Gaussians integrated over the
// pixels (so their true centre is known to any precision), and background noise from a seed.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "TestEnv.h"

namespace fitsmaker {

struct Card {
  std::string key;
  std::variant<double, std::string> value;
};

struct ImageSpec {
  int bitpix = -32;
  int width = 64;
  int height = 64;
  std::vector<double> values; // the physical values, row-major; empty: all zero
  double bscale = 1;          // written when not 1 / 0: the stored values are
  double bzero = 0;           // (value - bzero) / bscale
  std::vector<Card> cards;
  std::vector<long> moreAxes; // NAXIS3, ...: a cube
  bool asExtension = false;   // an empty primary, then this image as an extension
  bool tableFirst = false;    // ... with a table extension before it
};

namespace detail {
struct MemFits {
  void* memory = std::malloc(2880);
  size_t size = 2880;
  fitsfile* f = nullptr;
  int status = 0;
  MemFits() { fits_create_memfile(&f, &memory, &size, 2880, std::realloc, &status); }
  // The file's bytes: up to the end of the last HDU written.
  std::string finish() {
    LONGLONG head = 0, start = 0, end = 0;
    fits_flush_file(f, &status);
    fits_get_hduaddrll(f, &head, &start, &end, &status);
    int closing = 0;
    fits_close_file(f, &closing);
    EXPECT_EQ(status, 0);
    std::string bytes(static_cast<const char*>(memory), static_cast<size_t>(end));
    std::free(memory);
    return bytes;
  }
};

inline void writeCard(fitsfile* f, const Card& c, int* status) {
  if (const double* d = std::get_if<double>(&c.value)) {
    // Whole numbers as integers: BLANK, for one, must be one.
    if (*d == std::floor(*d) && std::fabs(*d) < 1e15) {
      LONGLONG v = static_cast<LONGLONG>(*d);
      fits_write_key(f, TLONGLONG, c.key.c_str(), &v, nullptr, status);
      return;
    }
    double v = *d;
    fits_write_key(f, TDOUBLE, c.key.c_str(), &v, nullptr, status);
  } else {
    std::string text = std::get<std::string>(c.value);
    fits_write_key(f, TSTRING, c.key.c_str(), text.data(), nullptr, status);
  }
}

inline void writeTable(fitsfile* f, int* status) {
  char name[] = "X", form[] = "1E", unit[] = "";
  char* names[] = {name};
  char* forms[] = {form};
  char* units[] = {unit};
  fits_create_tbl(f, BINARY_TBL, 3, 1, names, forms, units, "STARS", status);
  float v[3] = {1, 2, 3};
  fits_write_col(f, TFLOAT, 1, 1, 1, 3, v, status);
}
} // namespace detail

inline std::string image(const ImageSpec& shape) {
  detail::MemFits m;
  if (shape.asExtension) {
    fits_create_img(m.f, BYTE_IMG, 0, nullptr, &m.status);
    if (shape.tableFirst) detail::writeTable(m.f, &m.status);
  }
  std::vector<long> axes{shape.width, shape.height};
  axes.insert(axes.end(), shape.moreAxes.begin(), shape.moreAxes.end());
  fits_create_img(m.f, shape.bitpix, static_cast<int>(axes.size()), axes.data(), &m.status);
  if (shape.bscale != 1 || shape.bzero != 0) {
    double s = shape.bscale, z = shape.bzero;
    fits_write_key(m.f, TDOUBLE, "BSCALE", &s, nullptr, &m.status);
    fits_write_key(m.f, TDOUBLE, "BZERO", &z, nullptr, &m.status);
  }
  for (const Card& c : shape.cards)
    detail::writeCard(m.f, c, &m.status);
  // The stored values are written as they are: no scaling on the way in.
  fits_set_bscale(m.f, 1.0, 0.0, &m.status);
  size_t n = static_cast<size_t>(shape.width) * shape.height;
  for (long a : shape.moreAxes)
    n *= static_cast<size_t>(a);
  std::vector<double> stored(n, 0.0);
  for (size_t k = 0; k < n && k < shape.values.size(); ++k)
    stored[k] = shape.bitpix > 0 ? std::round((shape.values[k] - shape.bzero) / shape.bscale)
                                 : (shape.values[k] - shape.bzero) / shape.bscale;
  fits_write_img(m.f, TDOUBLE, 1, static_cast<LONGLONG>(n), stored.data(), &m.status);
  return m.finish();
}

// A primary header with no data, then one table, or nothing after it.
inline std::string tablesOnly(bool withTable) {
  detail::MemFits m;
  fits_create_img(m.f, BYTE_IMG, 0, nullptr, &m.status);
  if (withTable) detail::writeTable(m.f, &m.status);
  return m.finish();
}

inline std::string gzip(const std::string& bytes, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A star of the given flux and full width at half maximum, centred at (x, y) in the 0-based
// pixel coordinates (pixel (i, j) spans i +- 0.5, j +- 0.5), added to a row-major image.
inline void addStar(std::vector<double>& v, int width, int height, double x, double y, double flux,
                    double fwhm) {
  const double sigma = fwhm / 2.3548200450309493;
  const double k = 1.0 / (std::sqrt(2.0) * sigma);
  auto share = [&](int i, double c) {
    return 0.5 * (std::erf((i + 0.5 - c) * k) - std::erf((i - 0.5 - c) * k));
  };
  for (int j = 0; j < height; ++j) {
    const double row = share(j, y);
    if (row < 1e-12) continue;
    for (int i = 0; i < width; ++i)
      v[static_cast<size_t>(j) * width + i] += flux * row * share(i, x);
  }
}

inline void addNoise(std::vector<double>& v, double sigma, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  for (double& p : v)
    p += normal(rng);
}

inline std::string writeTo(const std::string& folder, const std::string& name,
                           const std::string& bytes) {
  const std::string path = folder + "/" + name;
  testenv::writeFile(path, bytes);
  return path;
}

// A guider camera's empty sky: width x height pixels at `level`, stored as cameras store them
// (unsigned 16-bit, through BZERO 32768). Stars and noise go into its values.
inline ImageSpec skyFrame(int width, int height, double level = 1000) {
  ImageSpec shape;
  shape.bitpix = 16;
  shape.bzero = 32768;
  shape.width = width;
  shape.height = height;
  shape.values.assign(static_cast<size_t>(width) * height, level);
  return shape;
}

// The hand-worked frame of the offset and display tests: 80 x 60 pixels of 0.5", its +y axis
// toward position angle 30 (north through east) and mirrored, so that +x lies toward 120 (where
// an unmirrored frame has it toward 30 - 90). One pixel along x is (E, N) = 0.5 (sin 120,
// cos 120), along y 0.5 (sin 30, cos 30), in degrees for the CD matrix; the reference pixel is
// its centre.
inline ImageSpec handWorkedFrame() {
  ImageSpec shape;
  shape.width = 80;
  shape.height = 60;
  shape.cards = {{"CTYPE1", std::string("RA---TAN")},
                 {"CTYPE2", std::string("DEC--TAN")},
                 {"CRPIX1", 40.5},
                 {"CRPIX2", 30.5},
                 {"CRVAL1", 150.0},
                 {"CRVAL2", 20.0},
                 {"CD1_1", 0.00012028130608117204},
                 {"CD1_2", 6.944444444444443e-05},
                 {"CD2_1", -6.944444444444442e-05},
                 {"CD2_2", 0.00012028130608117204}};
  return shape;
}

} // namespace fitsmaker
