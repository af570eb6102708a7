#include "FrameDisplay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "AcquireErrors.h"

namespace acquire {

namespace {

constexpr int kCodes = 65536;

// Whether every pixel is zero + step * code for a 16-bit code, exactly as the float holds it.
bool fitsInSteps(const std::vector<float>& pixels, double step, double* zero) {
  if (!(step > 0) || pixels.empty()) return false;
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (float v : pixels) {
    if (std::isnan(v)) return false;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!std::isfinite(lo) || !std::isfinite(hi) || (hi - lo) / step > kCodes - 1) return false;
  *zero = lo;
  for (float v : pixels) {
    const double code = std::nearbyint((v - lo) / step);
    if (static_cast<float>(lo + step * code) != v) return false;
  }
  return true;
}

// Up to `most` values of the image on a regular spread, NaN left out.
std::vector<float> sampleOf(const CompactImage& im, size_t most) {
  const size_t n = static_cast<size_t>(im.width()) * static_cast<size_t>(im.height());
  const size_t stride = std::max<size_t>(1, n / most);
  std::vector<float> v;
  v.reserve(std::min(n, most) + 1);
  for (size_t k = 0; k < n; k += stride) {
    const float p = im.at(static_cast<int>(k % im.width()), static_cast<int>(k / im.width()));
    if (!std::isnan(p)) v.push_back(p);
  }
  return v;
}

// How many pixels the levels are found from: every pixel of a frame up to this size, an even
// spread of this many of a larger one (a 2048 x 2048 frame's every fourth), which finds the
// same levels to well within the noise in a quarter of the time.
constexpr size_t kLevelSample = size_t{1} << 20;

// The values at ascending ranks (fractions of the pixels below them) of the frame.
template <size_t N> std::array<double, N> ranks(const CompactImage& im, std::array<double, N> at) {
  std::array<double, N> found{};
  if (im.narrow()) {
    // Every stride-th code; the last pixel too, so that the brightest one is among them.
    const Codes& codes = im.codes();
    const size_t stride = std::max<size_t>(1, codes.size() / kLevelSample);
    std::vector<uint32_t> histogram(kCodes, 0);
    for (size_t k = 0; k < codes.size(); k += stride)
      ++histogram[codes[k]];
    double n = static_cast<double>((codes.size() + stride - 1) / stride);
    if ((codes.size() - 1) % stride != 0) {
      ++histogram[codes.back()];
      ++n;
    }
    double below = 0;
    size_t which = 0;
    for (int c = 0; c < kCodes && which < N; ++c) {
      below += histogram[c];
      while (which < N && below > at[which] * (n - 1))
        found[which++] = im.zero() + im.step() * c;
    }
    return found;
  }
  std::vector<float> v = sampleOf(im, kLevelSample);
  if (v.empty()) return found;
  for (size_t i = 0; i < N; ++i) {
    const auto k = v.begin() + static_cast<ptrdiff_t>(at[i] * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), k, v.end());
    found[i] = static_cast<double>(*k);
  }
  return found;
}

Levels quantiles(const CompactImage& im, double lowFraction, double highFraction) {
  const auto r = ranks<2>(im, {lowFraction, highFraction});
  return {r[0], r[1]};
}

// The sky's levels: the median is the sky, the spread below it (to the rank one standard
// deviation below a normal distribution's median) its noise, which the stars above leave alone.
// The sky sits kBelow noises above black, white is kAbove noises above the sky; never above the
// brightest pixel, so that the brightest star is white, nor closer to the sky than kLeast noises.
Levels skyLevels(const CompactImage& im) {
  constexpr double kOneSigmaBelow = 0.158655;
  constexpr double kBelow = 3, kAbove = 30, kLeast = 5;
  const auto r = ranks<3>(im, {kOneSigmaBelow, 0.5, 1.0});
  const double sky = r[1];
  const double noise = std::max(sky - r[0], im.meta().quantum);
  if (!(noise > 0)) return {r[0], r[2]};
  const double top = std::clamp(r[2], sky + kLeast * noise, sky + kAbove * noise);
  return {sky - kBelow * noise, top};
}

// The zscale levels: a line fitted to the sorted sample with the outliers rejected, its slope
// widened by the contrast, around the median (IRAF's display algorithm).
Levels zscale(const CompactImage& im) {
  constexpr double kContrast = 0.25;
  constexpr double kReject = 2.5;
  std::vector<float> v = sampleOf(im, 1000);
  if (v.size() < 2) return quantiles(im, 0, 1);
  std::sort(v.begin(), v.end());
  const int n = static_cast<int>(v.size());
  const int center = (n - 1) / 2;
  const double median = n % 2 ? v[center] : 0.5 * (v[center] + v[center + 1]);
  const int least = std::max(5, n / 2);
  const int grow = std::max(1, n / 100);
  std::vector<char> bad(static_cast<size_t>(n), 0);
  int good = n, lastGood = n + 1;
  double slope = 0;
  for (int iteration = 0; iteration < 5 && good < lastGood && good >= least; ++iteration) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
    for (int i = 0; i < n; ++i) {
      if (bad[i]) continue;
      sx += i;
      sy += v[i];
      sxx += double(i) * i;
      sxy += double(i) * v[i];
      ++m;
    }
    const double d = m * sxx - sx * sx;
    if (d == 0) break;
    slope = (m * sxy - sx * sy) / d;
    const double intercept = (sy - slope * sx) / m;
    double ss = 0;
    for (int i = 0; i < n; ++i)
      if (!bad[i]) ss += std::pow(v[i] - (slope * i + intercept), 2);
    const double threshold = kReject * std::sqrt(ss / m);
    std::vector<char> next(bad);
    for (int i = 0; i < n; ++i) {
      if (std::fabs(v[i] - (slope * i + intercept)) <= threshold) continue;
      for (int k = std::max(0, i - grow / 2); k <= std::min(n - 1, i + grow / 2); ++k)
        next[k] = 1;
    }
    bad.swap(next);
    lastGood = good;
    good = static_cast<int>(std::count(bad.begin(), bad.end(), 0));
  }
  if (good < least) return {v.front(), v.back()};
  slope /= kContrast;
  return {std::max<double>(v.front(), median - (center - 1) * slope),
          std::min<double>(v.back(), median + (n - center) * slope)};
}

// The frame's pixels that output cells cover along one axis: [first, end) of each, at most four
// samples spread over it (step), clipped to the frame.
struct Span {
  int first = 0;
  int end = 0;
  int step = 1;
};
std::vector<Span> spans(double start, double scale, int cells, int size, bool downward) {
  std::vector<Span> out(static_cast<size_t>(cells));
  for (int c = 0; c < cells; ++c) {
    const double a = downward ? start - (c + 1) * scale : start + c * scale;
    const double b = a + scale;
    // Zoomed in, the pixel under the cell's centre; zoomed out, the pixels whose centres lie in
    // the cell (at least one).
    int first = static_cast<int>(std::floor((a + b) / 2 + 0.5));
    int end = first + 1;
    if (scale > 1) {
      first = static_cast<int>(std::ceil(a));
      end = std::max(first + 1, static_cast<int>(std::ceil(b)));
    }
    first = std::max(first, 0);
    end = std::min(end, size);
    out[c] = {first, end, std::max(1, (end - first) / 4)};
  }
  return out;
}

// The mean of the codes of one screen cell's pixels, as a code: summed as integers straight from
// the codes, the frame's commonest case and the most pixels of any; never empty.
double cellMeanCode(const CompactImage& image, const Span& row, const Span& col) {
  const uint16_t* codes = image.codes().data();
  const size_t width = static_cast<size_t>(image.width());
  uint32_t sum = 0;
  int n = 0;
  for (int j = row.first; j < row.end; j += row.step) {
    const uint16_t* line = codes + static_cast<size_t>(j) * width;
    for (int i = col.first; i < col.end; i += col.step) {
      sum += line[i];
      ++n;
    }
  }
  return static_cast<double>(sum) / n;
}

// The mean of the numbers of one screen cell's pixels; NaN when it holds none.
double cellMean(const CompactImage& image, const Span& row, const Span& col) {
  double sum = 0;
  int n = 0;
  for (int j = row.first; j < row.end; j += row.step)
    for (int i = col.first; i < col.end; i += col.step) {
      const float v = image.at(i, j);
      if (std::isnan(v)) continue;
      sum += v;
      ++n;
    }
  return n ? sum / n : NAN;
}

} // namespace

CompactImage CompactImage::from(Image&& image) {
  CompactImage c;
  double zero = 0;
  if (!image.codes.empty()) {
    // Read as codes already: kept as they are.
    c.narrow_ = std::move(image.codes);
    c.zero_ = image.codeZero;
    c.step_ = image.codeStep;
    image.codes = {};
  } else if (fitsInSteps(image.pixels, image.quantum, &zero)) {
    c.zero_ = zero;
    c.step_ = image.quantum;
    c.narrow_.resize(image.pixels.size());
    for (size_t k = 0; k < image.pixels.size(); ++k)
      c.narrow_[k] = static_cast<uint16_t>(std::nearbyint((image.pixels[k] - zero) / c.step_));
    // Given back at once: the steps are the one copy of the pixels from here on.
    std::vector<float>().swap(image.pixels);
  } else {
    c.wide_ = std::move(image.pixels);
    image.pixels = {};
  }
  c.meta_ = std::move(image);
  return c;
}

Image CompactImage::crop(PixelBox box) const {
  Image out = meta_;
  out.pixels.clear();
  box.x0 = std::max(box.x0, 0);
  box.y0 = std::max(box.y0, 0);
  box.x1 = std::min(box.x1, width() - 1);
  box.y1 = std::min(box.y1, height() - 1);
  out.width = std::max(0, box.x1 - box.x0 + 1);
  out.height = std::max(0, box.y1 - box.y0 + 1);
  out.pixels.reserve(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int j = box.y0; j <= box.y1; ++j)
    for (int i = box.x0; i <= box.x1; ++i)
      out.pixels.push_back(at(i, j));
  if (out.boresight) out.boresight = PixelPos{out.boresight->x - box.x0, out.boresight->y - box.y0};
  out.header.clear();
  return out;
}

int32_t measureCentroid(const CompactImage& image, PixelBox box, const CentroidOptions& options,
                        Centroid* out, std::string* message) {
  const PixelBox clipped{std::max(box.x0, 0), std::max(box.y0, 0),
                         std::min(box.x1, image.width() - 1), std::min(box.y1, image.height() - 1)};
  if (clipped.x0 > clipped.x1 || clipped.y0 > clipped.y1) {
    *message = "the box lies outside the image";
    return kOutsideImage;
  }
  const Image part = image.crop(clipped);
  const PixelBox inPart{0, 0, part.width - 1, part.height - 1};
  const int32_t code = measureCentroid(part, inPart, options, out, message);
  // What was measured is told in the frame's coordinates, also when there was no star.
  out->position.x += clipped.x0;
  out->position.y += clipped.y0;
  out->box = {out->box.x0 + clipped.x0, out->box.y0 + clipped.y0, out->box.x1 + clipped.x0,
              out->box.y1 + clipped.y0};
  return code;
}

int32_t centroidAt(const CompactImage& image, PixelPos click, const CentroidOptions& options,
                   Centroid* out, std::string* message) {
  return measureCentroid(image, clickBox(click, options.halfBox), options, out, message);
}

Levels stretchLevels(const CompactImage& image, const Stretch& stretch) {
  Levels l{0, 1};
  if (image.width() <= 0 || image.height() <= 0) return l;
  switch (stretch.kind) {
  case StretchKind::Sky:
    l = skyLevels(image);
    break;
  case StretchKind::Percentile: {
    const double tail = std::clamp((100.0 - stretch.percent) / 200.0, 0.0, 0.5);
    l = quantiles(image, tail, 1.0 - tail);
    break;
  }
  case StretchKind::ZScale:
    l = zscale(image);
    break;
  case StretchKind::MinMax:
    l = quantiles(image, 0.0, 1.0);
    break;
  }
  if (!(l.high > l.low)) l.high = l.low + std::max(image.meta().quantum, 1e-6);
  return l;
}

void renderFrame(const CompactImage& image, const Levels& levels, const ViewPort& port,
                 uint8_t* out, int width, int height, int stride) {
  const std::vector<Span> cols = spans(port.left, port.scale, width, image.width(), false);
  const std::vector<Span> rows = spans(port.top, port.scale, height, image.height(), true);
  const double range = levels.high - levels.low;
  const auto grey = [&](double v) {
    return static_cast<uint8_t>(std::clamp((v - levels.low) / range * 255.0 + 0.5, 0.0, 255.0));
  };
  // The 16-bit steps go through a table of their grey levels once a cell averages one pixel;
  // means of several pixels are mapped one by one.
  std::vector<uint8_t> table;
  if (image.narrow() && port.scale <= 1) {
    table.resize(kCodes);
    for (int c = 0; c < kCodes; ++c)
      table[c] = grey(image.zero() + image.step() * c);
  }
  for (int r = 0; r < height; ++r) {
    uint8_t* line = out + static_cast<ptrdiff_t>(r) * stride;
    const Span& row = rows[r];
    for (int c = 0; c < width; ++c) {
      const Span& col = cols[c];
      if (row.first >= row.end || col.first >= col.end) {
        line[c] = 0;
        continue;
      }
      if (!table.empty()) {
        line[c] = table[image.codes()[static_cast<size_t>(row.first) * image.width() + col.first]];
        continue;
      }
      if (image.narrow()) {
        line[c] = grey(image.zero() + image.step() * cellMeanCode(image, row, col));
        continue;
      }
      const double mean = cellMean(image, row, col);
      line[c] = std::isnan(mean) ? 0 : grey(mean);
    }
  }
}

} // namespace acquire
