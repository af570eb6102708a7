#include "FitsImage.h"

#include <fitsio.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "AcquireErrors.h"
#include "cnumbers.h"

namespace acquire {

namespace {

struct FitsCloser {
  void operator()(fitsfile* f) const {
    int status = 0;
    fits_close_file(f, &status);
  }
};
using FitsPtr = std::unique_ptr<fitsfile, FitsCloser>;

std::string cfitsioText(int status) {
  char text[FLEN_STATUS + 1] = {};
  fits_get_errstatus(status, text);
  return std::string(text) + " (cfitsio " + std::to_string(status) + ")";
}

// The size of a FITS block: headers and data are padded to whole blocks of it.
constexpr size_t kFitsBlock = 2880;

bool isGzip(const char* data, size_t size) {
  return size >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

// Inflates a gzip file (one member or several in a row) into *out, never beyond kMaxFileBytes:
// a small file that inflates without end is refused, not followed until memory runs out.
int32_t inflateGzip(const char* data, size_t size, const std::string& name, int64_t maxBytes,
                    std::vector<char>* out, std::string* message) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    *message = name + ": cannot inflate (zlib)";
    return kNotFits;
  }
  const size_t limit = static_cast<size_t>(maxBytes);
  out->resize(std::min(limit + 1, std::max<size_t>(size * 4, 64 * 1024)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(size);
  size_t used = 0;
  int rc = Z_OK;
  int32_t code = 0;
  for (;;) {
    if (used == out->size()) {
      if (out->size() > limit) break;
      out->resize(std::min(limit + 1, out->size() * 2));
    }
    const size_t room = std::min<size_t>(out->size() - used, UINT_MAX);
    zs.next_out = reinterpret_cast<Bytef*>(out->data() + used);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    used += room - zs.avail_out;
    if (rc == Z_STREAM_END) {
      // Another member may follow, as `cat a.gz b.gz` makes; anything else after the end is
      // ignored, as gzip itself does with trailing zeros.
      if (zs.avail_in >= 2 && isGzip(reinterpret_cast<const char*>(zs.next_in), zs.avail_in) &&
          inflateReset(&zs) == Z_OK)
        continue;
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      *message = name + " is truncated: the gzip data end early";
      code = kTruncated;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      *message =
          name + " is a damaged gzip file" + (zs.msg ? std::string(" (") + zs.msg + ")" : "");
      code = kNotFits;
      break;
    }
  }
  inflateEnd(&zs);
  if (code == 0 && used > limit) {
    *message = name + " inflates to more than " + sizeText(maxBytes);
    code = kTooLarge;
  }
  out->resize(used);
  return code;
}

// "64 Mpixel", or the count itself when it is no whole number of them.
std::string pixelText(int64_t pixels) {
  if (pixels % (1LL << 20) == 0) return std::to_string(pixels >> 20) + " Mpixel";
  return std::to_string(pixels) + " pixels";
}

// Reading reached beyond the bytes there are: the file was cut short.
bool endedEarly(int status) {
  return status == END_OF_FILE;
}

// cfitsio keeps the addresses of the memory's pointer and size for as long as the file is
// open (it could grow the memory of a file open for writing): they live next to the handle.
struct MemoryFits {
  void* memory = nullptr;
  size_t size = 0;
  FitsPtr file;
};

int32_t openMemory(const char* data, size_t size, const std::string& name, MemoryFits* m,
                   std::string* message) {
  fitsfile* f = nullptr;
  int status = 0;
  // A file opened READONLY is never written to; cfitsio's pointer is non-const for the other case.
  m->memory = const_cast<char*>(data);
  m->size = size;
  fits_open_memfile(&f, "frame", READONLY, &m->memory, &m->size, 0, nullptr, &status);
  if (status == 0) {
    m->file.reset(f);
    return 0;
  }
  if (f) FitsCloser{}(f);
  const bool startsAsFits = size >= 9 && std::string_view(data, 9) == "SIMPLE  =";
  if (startsAsFits && endedEarly(status)) {
    *message = name + " is truncated: its header ends early";
    return kTruncated;
  }
  *message = name + " is not a FITS file, or a damaged one: " + cfitsioText(status);
  return kNotFits;
}

// The value of a card as a whole number: blanks, an optional sign, digits, then nothing but
// blanks or a comment.
bool wholeNumberCard(std::string_view card, std::string_view key) {
  if (card.size() < 80 || card.substr(0, key.size()) != key ||
      card.substr(key.size(), 8 - key.size()).find_first_not_of(' ') != std::string_view::npos ||
      card.substr(8, 2) != "= ")
    return false;
  size_t i = 10;
  while (i < 80 && card[i] == ' ')
    ++i;
  if (i < 80 && (card[i] == '+' || card[i] == '-')) ++i;
  const size_t digits = i;
  while (i < 80 && card[i] >= '0' && card[i] <= '9')
    ++i;
  if (i == digits) return false;
  while (i < 80 && card[i] == ' ')
    ++i;
  return i == 80 || card[i] == '/';
}

// cfitsio 4.2 goes on with an uninitialised size when an extension's NAXISn (or another of the
// cards that fix its size) holds no number, and allocates by it. The extension that starts at
// `at` is looked at first: its mandatory cards, in the order the standard fixes, each a whole
// number. Empty when they are; else which card is wrong.
std::string badSizeCard(const char* data, size_t size, int64_t at) {
  auto card = [&](int k) {
    const size_t from = static_cast<size_t>(at) + 80u * static_cast<size_t>(k);
    return from + 80 <= size ? std::string_view(data + from, 80) : std::string_view();
  };
  if (card(0).substr(0, 10) != "XTENSION= ") return "it does not begin with XTENSION";
  // Header cards hold printable ASCII only; cfitsio 4.2 copies a table's column name of other
  // bytes past its buffer (found by the fuzz target), so such a header is refused before it
  // reads one card of it.
  for (int k = 0;; ++k) {
    const std::string_view c = card(k);
    if (c.empty()) break;
    if (std::any_of(c.begin(), c.end(), [](char ch) { return ch < 0x20 || ch > 0x7e; }))
      return "its card " + std::to_string(k + 1) + " holds a byte that is not printable text";
    if (c.substr(0, 8) == "END     ") break;
  }
  std::vector<std::string> keys{"BITPIX", "NAXIS"};
  int naxis = 0;
  if (wholeNumberCard(card(2), "NAXIS"))
    naxis = std::atoi(std::string(card(2).substr(10, 20)).c_str());
  for (int k = 1; k <= std::clamp(naxis, 0, 999); ++k)
    keys.push_back("NAXIS" + std::to_string(k));
  keys.insert(keys.end(), {"PCOUNT", "GCOUNT"});
  for (size_t k = 0; k < keys.size(); ++k)
    if (!wholeNumberCard(card(static_cast<int>(k) + 1), keys[k]))
      return "its " + keys[k] + " is not a whole number";
  return {};
}

// Moves to the first HDU that holds an image with data: the primary, else the first image
// extension. Says which of the reasons there is none applies.
int32_t findImage(fitsfile* f, const char* data, size_t size, const std::string& name, int* hdu,
                  std::string* message) {
  bool sawTable = false;
  for (int n = 1; n <= kMaxHdus; ++n) {
    int status = 0;
    int type = 0;
    if (n > 1) {
      LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
      fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
      if (status != 0 || dataEnd >= static_cast<LONGLONG>(size)) break;
      if (const std::string bad = badSizeCard(data, size, dataEnd); !bad.empty()) {
        *message = name + ": HDU " + std::to_string(n) + " is damaged: " + bad;
        return kNotFits;
      }
      fits_movabs_hdu(f, n, &type, &status);
    } else {
      fits_get_hdu_type(f, &type, &status);
    }
    if (status == END_OF_FILE) break;
    if (status != 0) {
      *message = name + ": HDU " + std::to_string(n) + " is damaged: " + cfitsioText(status);
      return endedEarly(status) ? kTruncated : kNotFits;
    }
    if (type != IMAGE_HDU) {
      sawTable = true;
      continue;
    }
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
    if (status == 0 && naxis > 0) {
      *hdu = n;
      return 0;
    }
  }
  *message = name + (sawTable ? " holds tables and no image"
                              : " holds no image: its primary header has no data and no "
                                "image extension follows");
  return kNoImage;
}

int32_t checkShape(fitsfile* f, const std::string& name, int64_t maxPixels, int* width, int* height,
                   std::string* message) {
  int status = 0;
  int naxis = 0;
  constexpr int kMaxAxes = 9;
  LONGLONG axes[kMaxAxes] = {};
  fits_get_img_dim(f, &naxis, &status);
  fits_get_img_sizell(f, kMaxAxes, axes, &status);
  if (status != 0) {
    *message = name + ": the image's axes cannot be read: " + cfitsioText(status);
    return kNotFits;
  }
  if (naxis < 2) {
    *message = name + " holds a one-dimensional image, not a frame";
    return kNoImage;
  }
  if (naxis > kMaxAxes) {
    *message = name + " holds an image of " + std::to_string(naxis) + " axes, not a frame";
    return kNoImage;
  }
  for (int i = 2; i < naxis; ++i) {
    if (axes[i] != 1) {
      *message = name + " holds a cube of " + std::to_string(axes[i]) + " planes, not one frame";
      return kNoImage;
    }
  }
  if (axes[0] < 1 || axes[1] < 1) {
    *message = name + " holds an empty image";
    return kNoImage;
  }
  if (axes[0] > maxPixels || axes[1] > maxPixels || axes[0] * axes[1] > maxPixels) {
    *message = name + " is " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
               " pixels, more than the limit of " + pixelText(maxPixels);
    return kTooLarge;
  }
  *width = static_cast<int>(axes[0]);
  *height = static_cast<int>(axes[1]);
  return 0;
}

// The data of a plain image must all be there before a pixel is read; a tile-compressed one
// is checked by its decompression.
int32_t checkLength(fitsfile* f, size_t size, int64_t pixels, const std::string& name,
                    std::string* message) {
  int status = 0;
  if (fits_is_compressed_image(f, &status)) return 0;
  int bitpix = 0;
  fits_get_img_type(f, &bitpix, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
  if (status != 0) {
    *message = name + ": the image cannot be found in the file: " + cfitsioText(status);
    return kNotFits;
  }
  const int64_t needed = dataStart + pixels * (std::abs(bitpix) / 8);
  if (needed > static_cast<int64_t>(size)) {
    *message = name + " is truncated: its image needs " + std::to_string(needed) +
               " bytes, the file has " + std::to_string(size);
    return kTruncated;
  }
  return 0;
}

std::optional<double> numberKey(fitsfile* f, const char* key) {
  int status = 0;
  double value = 0;
  fits_read_key(f, TDOUBLE, key, &value, nullptr, &status);
  if (status != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The largest value the stored integer type holds, scaled; NaN for floating data.
double typeMaximum(int bitpix, double scale, double zero) {
  double low = 0;
  double high = 0;
  switch (bitpix) {
  case BYTE_IMG:
    low = 0;
    high = 255;
    break;
  case SHORT_IMG:
    low = -32768;
    high = 32767;
    break;
  case LONG_IMG:
    low = -2147483648.0;
    high = 2147483647.0;
    break;
  case LONGLONG_IMG:
    low = -9223372036854775808.0;
    high = 9223372036854775807.0;
    break;
  default:
    return NAN;
  }
  return std::max(low * scale + zero, high * scale + zero);
}

void readKeys(fitsfile* f, Image* image) {
  int status = 0;
  fits_get_img_type(f, &image->bitpix, &status);
  const double scale = numberKey(f, "BSCALE").value_or(1.0);
  const double zero = numberKey(f, "BZERO").value_or(0.0);
  image->quantum = image->bitpix > 0 ? std::fabs(scale) : 0.0;
  image->saturation = numberKey(f, "SATURATE").value_or(typeMaximum(image->bitpix, scale, zero));
  image->gain = NAN;
  if (const auto gain = numberKey(f, "GAIN"); gain && *gain > 0) image->gain = *gain;
  const auto bx = numberKey(f, "BSIGHTX");
  const auto by = numberKey(f, "BSIGHTY");
  image->boresight.reset();
  if (bx && by) image->boresight = PixelPos{*bx - kFitsPixelOrigin, *by - kFitsPixelOrigin};
}

// A scaling key's number, or the fallback when the header has no such key; false when it has
// one that is no plain number: cfitsio's own reading makes of such a card what it makes of it
// (a value of 0, say), which only its scaling of the data follows.
bool plainKey(fitsfile* f, const char* key, double fallback, double* value) {
  *value = fallback;
  // cfitsio's scaling of the data and its key readers find a card differently (the exact name,
  // any case, the first of several, a name that runs on): only when one card in the header has a
  // name beginning with the key, that card is named exactly and its whole value field is one plain
  // number do both read the same value (the fuzz target found each of the others reading
  // otherwise).
  int status = 0, cards = 0, found = 0;
  fits_get_hdrspace(f, &cards, nullptr, &status);
  char record[FLEN_CARD] = {};
  char chosen[FLEN_CARD] = {};
  const std::string name = (std::string(key) + "        ").substr(0, 8);
  for (int k = 1; k <= cards && status == 0; ++k) {
    fits_read_record(f, k, record, &status);
    // Any card whose name begins with the key, after blanks and in any case ("BSCALE P" too).
    std::string head(record, strnlen(record, 8));
    const size_t lead = head.find_first_not_of(' ');
    head.erase(0, lead == std::string::npos ? head.size() : lead);
    for (char& ch : head)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (head.compare(0, std::strlen(key), key) != 0) continue;
    ++found;
    std::copy(std::begin(record), std::end(record), std::begin(chosen));
  }
  if (status != 0) return false;
  if (found == 0) return true;
  const std::string_view c(chosen);
  if (found > 1 || c.substr(0, 8) != name || c.substr(8, 2) != "= ") return false;
  // Up to a comment, if any (without one the count runs past the end and takes the rest).
  std::string_view field = c.substr(10, c.find('/', 10) - 10);
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  field = field.substr(first, field.find_last_not_of(' ') - first + 1);
  return YwholeDecimal(field, value) && std::isfinite(*value);
}

// Whether the image's data can be kept as 16-bit codes that stand for its values in order: 8- or
// 16-bit integers, scaled upward, none of them blank, not tile-compressed (whose scaling
// cfitsio applies while it decompresses).
bool codesFit(fitsfile* f, const Image& image, double* scale, double* zero) {
  int status = 0;
  if (image.bitpix != BYTE_IMG && image.bitpix != SHORT_IMG) return false;
  if (fits_is_compressed_image(f, &status) || status != 0) return false;
  char blank[FLEN_VALUE] = {};
  if (fits_read_keyword(f, "BLANK", blank, nullptr, &status) != KEY_NO_EXIST) return false;
  return plainKey(f, "BSCALE", 1.0, scale) && plainKey(f, "BZERO", 0.0, zero) && *scale > 0;
}

// The stored integers themselves, unscaled: a signed 16-bit value shifted up by 32768 keeps its
// order in an unsigned code. The scale goes into the image's codeZero and codeStep.
int readCodes(fitsfile* f, Image* image, LONGLONG n, double scale, double zero) {
  int status = 0;
  image->codes.resize(static_cast<size_t>(n));
  fits_set_bscale(f, 1.0, 0.0, &status);
  int anyBlank = 0;
  if (image->bitpix == SHORT_IMG) {
    // A signed and an unsigned short may stand for each other's storage.
    auto* raw = reinterpret_cast<short*>(image->codes.data());
    short none = 0;
    fits_read_img(f, TSHORT, 1, n, &none, raw, &anyBlank, &status);
    for (uint16_t& c : image->codes)
      c = static_cast<uint16_t>(c ^ 0x8000u);
    image->codeZero = zero - 32768.0 * scale;
    image->codeOffset = 32768.0;
  } else {
    unsigned short none = 0;
    fits_read_img(f, TUSHORT, 1, n, &none, image->codes.data(), &anyBlank, &status);
    image->codeZero = zero;
  }
  image->codeStep = scale;
  image->bzero = zero;
  return status;
}

int32_t readPixels(fitsfile* f, const std::string& name, bool asCodes, Image* image,
                   std::string* message) {
  const LONGLONG n = static_cast<LONGLONG>(image->width) * image->height;
  int status = 0;
  double scale = 1, zero = 0;
  if (asCodes && codesFit(f, *image, &scale, &zero)) {
    status = readCodes(f, image, n, scale, zero);
  } else {
    image->pixels.resize(static_cast<size_t>(n));
    float blank = std::numeric_limits<float>::quiet_NaN();
    int anyBlank = 0;
    fits_read_img(f, TFLOAT, 1, n, &blank, image->pixels.data(), &anyBlank, &status);
    // Values beyond a float's range are kept at its largest: a frame is not refused for them.
    if (status == NUM_OVERFLOW) status = 0;
  }
  if (status == 0) return 0;
  std::vector<float>().swap(image->pixels);
  Codes().swap(image->codes);
  if (endedEarly(status)) {
    *message = name + " is truncated: its image data end early";
    return kTruncated;
  }
  *message = name + ": the image data cannot be read: " + cfitsioText(status);
  return kNotFits;
}

void readHeaderText(fitsfile* f, Image* image) {
  int status = 0;
  char* text = nullptr;
  int cards = 0;
  fits_convert_hdr2str(f, 1, nullptr, 0, &text, &cards, &status);
  image->header = status == 0 && text ? std::string(text) : std::string();
  if (text) fits_free_memory(text, &status);
}

// size: the bytes the file has; padded: what the memory holds, a whole number of blocks.
int32_t readPlain(const char* data, size_t size, size_t padded, const std::string& name,
                  const ReadLimits& limits, Image* out, std::string* message) {
  MemoryFits m;
  if (const int32_t code = openMemory(data, padded, name, &m, message)) return code;
  fitsfile* f = m.file.get();
  Image image;
  if (const int32_t code = findImage(f, data, padded, name, &image.hdu, message)) return code;
  if (const int32_t code = checkShape(f, name, limits.pixels, &image.width, &image.height, message))
    return code;
  const int64_t pixels = static_cast<int64_t>(image.width) * image.height;
  if (const int32_t code = checkLength(f, size, pixels, name, message)) return code;
  readKeys(f, &image);
  if (const int32_t code = readPixels(f, name, limits.codes, &image, message)) return code;
  readHeaderText(f, &image);
  *out = std::move(image);
  return 0;
}

} // namespace

int32_t readFitsBytes(const char* data, size_t size, const std::string& name, Image* out,
                      std::string* message, const ReadLimits& limits) {
  if (size == 0) {
    *message = name + " is not a FITS file: it is empty";
    return kNotFits;
  }
  std::vector<char> copy;
  if (isGzip(data, size)) {
    if (const int32_t code = inflateGzip(data, size, name, limits.bytes, &copy, message))
      return code;
  } else if (size % kFitsBlock != 0) {
    copy.assign(data, data + size);
  }
  const bool gzipped = !copy.empty() && isGzip(data, size);
  const size_t length = copy.empty() ? size : copy.size();
  // cfitsio reads a memory file in whole blocks of 2880 bytes, also past the end of one that
  // stops inside a block: such a file is read from a copy padded with blanks (what pads a
  // header; a block of data cut short is found by the length check before it is read).
  if (!copy.empty()) copy.resize((copy.size() + kFitsBlock - 1) / kFitsBlock * kFitsBlock, ' ');
  const char* bytes = copy.empty() ? data : copy.data();
  const size_t padded = copy.empty() ? size : copy.size();
  const int32_t code = readPlain(bytes, length, padded, name, limits, out, message);
  if (code == 0) out->gzipped = gzipped;
  return code;
}

int32_t readFitsFile(const std::string& path, Image* out, std::string* message, FileStamp* stamp,
                     bool* steady, const ReadLimits& limits) {
  FileBytes bytes;
  if (const int32_t code = readFileBytes(path, limits.bytes, &bytes, message)) return code;
  if (stamp) *stamp = bytes.stamp;
  if (steady) *steady = bytes.steady;
  return readFitsBytes(bytes.data.get(), bytes.size, path, out, message, limits);
}

} // namespace acquire
