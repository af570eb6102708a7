#pragma once
// A guider frame as the acquisition view keeps and shows it, without a window: the pixels in as
// little memory as they allow, the stretch that turns them into grey levels, and the rendering
// of a part of the frame at the screen's resolution.
//
// Memory: the float image a frame is read into takes twice the bytes of a 16-bit frame. 8- and
// 16-bit data read as their codes (ReadLimits::codes, as the view reads) are kept as they are,
// in a mapping of their own (LargeBlocks.h), and never were floats; any other frame whose values
// are a 16-bit range of steps of its quantum (integer data, BZERO and BSCALE applied) is kept as
// those 16-bit steps, the frame's own size; anything else (floating data, BLANK pixels, a wider
// range) stays floats. What the view shows is
// rendered from it at the screen's resolution, one byte per device pixel; no second image at the
// frame's full resolution is ever kept.
//
// Plain functions and value types; any thread; nothing is shared between calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Centroid.h"
#include "FitsImage.h"

namespace acquire {

class CompactImage {
public:
  CompactImage() = default;
  // Takes the image's pixels (image.pixels is left empty) and keeps what else it says.
  static CompactImage from(Image&& image);

  int width() const { return meta_.width; }
  int height() const { return meta_.height; }
  float at(int i, int j) const {
    const size_t k = static_cast<size_t>(j) * static_cast<size_t>(meta_.width) + i;
    return wide_.empty() ? static_cast<float>(zero_ + step_ * narrow_[k]) : wide_[k];
  }
  // The image's header facts (saturation, quantum, gain, boresight, header), without pixels.
  const Image& meta() const { return meta_; }
  // Kept as 16-bit steps (else floats).
  bool narrow() const { return !narrow_.empty(); }
  // The bytes the pixels take.
  size_t bytes() const { return narrow_.size() * 2 + wide_.size() * 4; }
  // The 16-bit steps and what they stand for (value = zero + step * code), or the floats.
  const Codes& codes() const { return narrow_; }
  double zero() const { return zero_; }
  double step() const { return step_; }
  const std::vector<float>& floats() const { return wide_; }

  // The pixels of a box (clipped to the image) as an image of its own, whose pixel (0, 0) is the
  // box's corner: a centroid measures a box, not the frame.
  Image crop(PixelBox box) const;

private:
  Image meta_;
  Codes narrow_;
  std::vector<float> wide_;
  double zero_ = 0;
  double step_ = 1;
};

// The centroid of the star in a box, or near a click, on a compact frame (Centroid.h): the same
// measure on a crop of the box, given back in the frame's coordinates.
int32_t measureCentroid(const CompactImage& image, PixelBox box, const CentroidOptions& options,
                        Centroid* out, std::string* message);
int32_t centroidAt(const CompactImage& image, PixelPos click, const CentroidOptions& options,
                   Centroid* out, std::string* message);

// How pixel values become grey levels: linear between two levels found from the frame.
enum class StretchKind {
  // From the sky's level and its noise (the median and the spread of the pixels below it,
  // which stars do not reach): the sky a dark grey with its noise a few levels either side, a
  // star some tens of times the noise above it white. The default: a guider frame is mostly
  // sky, on which the percentiles spread the noise over every grey level.
  Sky,
  Percentile, // the levels below and above which (100 - percent) / 2 % of the pixels lie
  ZScale,     // a line fitted to the sorted pixels near the median, as astronomers' viewers do
  MinMax,     // the faintest and the brightest pixel
};
struct Stretch {
  StretchKind kind = StretchKind::Sky;
  double percent = 99.5; // Percentile's
  bool operator==(const Stretch&) const = default;
};
struct Levels {
  double low = 0;
  double high = 1;
};
// The levels of a stretch on a frame; high is always above low.
Levels stretchLevels(const CompactImage& image, const Stretch& stretch);

// Which part of the frame fills an output image: the frame's x and y at the output's top-left
// corner (pixel coordinates of FitsImage.h, a pixel's edge at i - 0.5) and the frame's pixels
// per output pixel. The frame's y grows upward, the output's rows downward, so the first row
// shown is the frame's topmost.
struct ViewPort {
  double left = -0.5;
  double top = 0;
  double scale = 1;
};
// Renders the frame into width x height grey levels (0 black to 255 white, rows `stride` bytes
// apart): each output pixel the mean of the frame's pixels it covers (at most 4 x 4 of them,
// spread over the area), or the nearest one when zoomed in; 0 outside the frame.
void renderFrame(const CompactImage& image, const Levels& levels, const ViewPort& port,
                 uint8_t* out, int width, int height, int stride);

} // namespace acquire
