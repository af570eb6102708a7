#pragma once
// Error codes of the acquisition core, next to those of the telescope link (1000-1015, 1100 on)
// and the jog core (1200 on, below 1300). Each failure also comes with a message of its own
// that names the file and says what was found; the code's text is the short form.
#include <cstdint>

namespace acquire {

enum : int32_t {
  kCannotOpen = 1300,    // missing, a link, not a regular file, or unreadable
  kTooLarge = 1301,      // above the size or pixel limits (FitsImage.h)
  kNotFits = 1302,       // not a FITS file, or a damaged one
  kTruncated = 1303,     // a FITS file that ends before its data do
  kNoImage = 1304,       // no two-dimensional image in it (tables only, an empty primary, a cube)
  kNoStar = 1305,        // no star at the place asked (the signal-to-noise test failed)
  kOutsideImage = 1306,  // a place or box outside the image
  kNoFrame = 1307,       // the folder holds no frame (or does not exist)
  kNoWorldCoords = 1308, // the header's world coordinates are missing or unusable
};

// The message of an acquisition code ("Acquire: ..."), else the jog core's, else nullptr.
const char* errorString(int32_t code);

} // namespace acquire
