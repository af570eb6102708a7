#pragma once
// The centroid of the star nearest a click on a frame, or of the star in a box dragged around
// it, with the signal-to-noise that says whether there is a star at all.
//
// The measure, within the box:
//   1. Background and noise: the median of the box's edge (two pixels wide) and 1.4826 times
//      its median absolute deviation, so that a neighbour star in the edge moves neither much.
//   2. The brightest place: the largest 3 x 3 sum above the background inside the edge.
//   3. Its width: the full width at half maximum, first from the area above half the peak.
//   4. The centroid: intensity-weighted, background-subtracted and iterated, each pass weighting
//      the pixels also by a Gaussian window of the star's own width around the last position
//      (as windowed centroids do): for a symmetric star the position the passes settle on is its
//      centre, with no pull from the box's edges or from the noise far out in the box. The
//      width is then taken again from the windowed second moment, and the centroid again with
//      it, three rounds at most. The width reported is the star's as the pixels show it (a
//      pixel adds 1/12 px^2 to its variance).
//   5. The flux and signal-to-noise in a circle of 1.5 FWHM around the centroid:
//      S/N = flux / sqrt(n * noise^2 + flux / gain), the last term only when the frame says its
//      gain. Below the least signal-to-noise (5 unless told) there is "no star here".
//   6. Saturated: a pixel of the star's core (within one FWHM) at or above the saturation level
//      (the configured one, else the frame's: SATURATE or its data type's largest value).
//
// Plain functions and value types; any thread; nothing is kept between calls.
#include <cmath>
#include <cstdint>
#include <string>

#include "FitsImage.h"

namespace acquire {

// A box of pixels, inclusive of both corners (pixel indexes, FitsImage.h's coordinates).
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

struct CentroidOptions {
  int halfBox = 15;        // a click measures the box of 2 * halfBox + 1 pixels around it
  double minSnr = 5;       // the least signal-to-noise of a star
  double saturation = NAN; // configured saturation level; NaN: the frame's
};

struct Centroid {
  PixelPos position;
  double flux = 0;       // above the background, in the frame's unit
  double snr = 0;        // flux over its noise (above)
  double background = 0; // per pixel
  double noise = 0;      // of one background pixel
  double fwhm = 0;       // pixels
  double peak = 0;       // the brightest pixel above the background
  bool saturated = false;
  int iterations = 0; // passes of the windowed centroid
  PixelBox box;       // the box measured (clipped to the image)
};

// The box a click at (x, y) measures: 2 * halfBox + 1 pixels around the nearest pixel.
PixelBox clickBox(PixelPos click, int halfBox);

// Measures the star in box (clipped to the image). 0; kNoStar with a message saying why ("no
// star here: signal-to-noise 2.3, below 5") and *out still holding what was measured;
// kOutsideImage when the box misses the image or leaves too little of it (under 7 x 7 pixels).
int32_t measureCentroid(const Image& image, PixelBox box, const CentroidOptions& options,
                        Centroid* out, std::string* message);
// A click: the box around it (CentroidOptions::halfBox).
int32_t centroidAt(const Image& image, PixelPos click, const CentroidOptions& options,
                   Centroid* out, std::string* message);

} // namespace acquire
