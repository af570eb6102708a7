#include "Centroid.h"

#include <algorithm>
#include <vector>

#include "AcquireErrors.h"
#include "cnumbers.h"

namespace acquire {

namespace {

constexpr int kEdge = 2; // width of the box's edge that gives the background
constexpr int kMinBoxSide = 2 * kEdge + 3;
constexpr double kMadToSigma = 1.4826; // a normal distribution's sigma over its MAD
constexpr double kFwhmPerSigma = 2.3548200450309493;
constexpr double kApertureFwhm = 1.5; // flux circle radius, in FWHM
constexpr double kMinAperture = 2.5;  // pixels
constexpr double kWindowReach = 4.0;  // the window's radius, in its sigmas
constexpr int kMaxIterations = 100;
constexpr double kConverged = 1e-5; // pixels
constexpr int kWidthRounds = 3;     // centroid and width, in turn

struct Region {
  const Image& image;
  PixelBox box;
  double background = 0;
  double noise = 0;
  float value(int i, int j) const { return image.at(i, j); }
  bool inEdge(int i, int j) const {
    return i - box.x0 < kEdge || box.x1 - i < kEdge || j - box.y0 < kEdge || box.y1 - j < kEdge;
  }
};

double medianOf(std::vector<double>& v) {
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

// The background's level and noise from the box's edge; false when the edge holds no data.
bool edgeStatistics(Region& r) {
  std::vector<double> edge;
  for (int j = r.box.y0; j <= r.box.y1; ++j)
    for (int i = r.box.x0; i <= r.box.x1; ++i)
      if (r.inEdge(i, j) && std::isfinite(r.value(i, j))) edge.push_back(r.value(i, j));
  if (edge.size() < 8) return false;
  r.background = medianOf(edge);
  for (double& v : edge)
    v = std::fabs(v - r.background);
  const double mad = medianOf(edge);
  // Integer data cannot be smoother than its steps, and a noiseless frame still needs a noise
  // that divides: the least of both keeps the signal-to-noise finite.
  const double floor =
      std::max({r.image.quantum / std::sqrt(12.0), 1e-7 * std::fabs(r.background), 1e-30});
  r.noise = std::max(kMadToSigma * mad, floor);
  return true;
}

double above(const Region& r, int i, int j) {
  const float v = r.value(i, j);
  return std::isfinite(v) ? v - r.background : 0.0;
}

// The inner pixel whose 3 x 3 neighbourhood holds the most light above the background.
void brightestPlace(const Region& r, int* pi, int* pj, double* peak) {
  double best = -HUGE_VAL;
  for (int j = r.box.y0 + kEdge; j <= r.box.y1 - kEdge; ++j) {
    for (int i = r.box.x0 + kEdge; i <= r.box.x1 - kEdge; ++i) {
      double sum = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di)
          sum += above(r, i + di, j + dj);
      if (sum > best) {
        best = sum;
        *pi = i;
        *pj = j;
      }
    }
  }
  *peak = 0;
  for (int dj = -1; dj <= 1; ++dj)
    for (int di = -1; di <= 1; ++di)
      *peak = std::max(*peak, above(r, *pi + di, *pj + dj));
}

// The full width at half maximum from the area of the pixels above half the peak that hang
// together with the peak's own (a Gaussian's half-maximum disc has the area pi FWHM^2 / 4).
double halfMaximumWidth(const Region& r, int pi, int pj, double peak) {
  const int w = r.box.x1 - r.box.x0 + 1, h = r.box.y1 - r.box.y0 + 1;
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  std::vector<std::pair<int, int>> todo{{pi, pj}};
  seen[static_cast<size_t>(pj - r.box.y0) * w + (pi - r.box.x0)] = 1;
  size_t area = 0;
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (above(r, i, j) < peak / 2) continue;
    ++area;
    constexpr int kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& s : kSteps) {
      const int ni = i + s[0], nj = j + s[1];
      if (ni < r.box.x0 || ni > r.box.x1 || nj < r.box.y0 || nj > r.box.y1) continue;
      char& mark = seen[static_cast<size_t>(nj - r.box.y0) * w + (ni - r.box.x0)];
      if (!mark) {
        mark = 1;
        todo.push_back({ni, nj});
      }
    }
  }
  const double fwhm = 2.0 * std::sqrt(static_cast<double>(area) / M_PI);
  const double widest = 0.8 * std::min(w, h) / 2.0;
  return std::clamp(fwhm, 1.0, std::max(1.0, widest));
}

// The windowed, intensity-weighted centroid, iterated from the brightest place until it
// settles. False when the light in the window does not add up to anything or it leaves the box.
bool windowedCentroid(const Region& r, double sigma, PixelPos* at, int* iterations) {
  const double reach = std::max(2.0, kWindowReach * sigma);
  const double twoSigma2 = 2.0 * sigma * sigma;
  for (int k = 1; k <= kMaxIterations; ++k) {
    double weight = 0, sx = 0, sy = 0;
    const int i0 = std::max(r.box.x0, static_cast<int>(std::floor(at->x - reach)));
    const int i1 = std::min(r.box.x1, static_cast<int>(std::ceil(at->x + reach)));
    const int j0 = std::max(r.box.y0, static_cast<int>(std::floor(at->y - reach)));
    const int j1 = std::min(r.box.y1, static_cast<int>(std::ceil(at->y + reach)));
    for (int j = j0; j <= j1; ++j) {
      for (int i = i0; i <= i1; ++i) {
        const double dx = i - at->x, dy = j - at->y;
        const double w = std::exp(-(dx * dx + dy * dy) / twoSigma2) * above(r, i, j);
        weight += w;
        sx += w * i;
        sy += w * j;
      }
    }
    if (!(weight > 0)) return false;
    const PixelPos next{sx / weight, sy / weight};
    if (next.x < r.box.x0 || next.x > r.box.x1 || next.y < r.box.y0 || next.y > r.box.y1)
      return false;
    const double moved = std::hypot(next.x - at->x, next.y - at->y);
    *at = next;
    *iterations = k;
    if (moved < kConverged) break;
  }
  return true;
}

// The star's width from its windowed second moment about the centroid: a Gaussian of sigma s
// seen through a Gaussian window of sigma w has the moment m = s^2 w^2 / (s^2 + w^2) along each
// axis, so s^2 = m w^2 / (w^2 - m). NaN when the light does not tell (noise, or a window much
// narrower than the star).
double momentWidth(const Region& r, PixelPos at, double window) {
  const double reach = std::max(2.0, kWindowReach * window);
  const double twoW2 = 2.0 * window * window;
  double weight = 0, moment = 0;
  const int i0 = std::max(r.box.x0, static_cast<int>(std::floor(at.x - reach)));
  const int i1 = std::min(r.box.x1, static_cast<int>(std::ceil(at.x + reach)));
  const int j0 = std::max(r.box.y0, static_cast<int>(std::floor(at.y - reach)));
  const int j1 = std::min(r.box.y1, static_cast<int>(std::ceil(at.y + reach)));
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      const double d2 = (i - at.x) * (i - at.x) + (j - at.y) * (j - at.y);
      const double w = std::exp(-d2 / twoW2) * above(r, i, j);
      weight += w;
      moment += w * d2 / 2.0;
    }
  }
  const double m = moment / weight, w2 = window * window;
  if (!(weight > 0) || !(m > 0) || !(m < 0.9 * w2)) return NAN;
  return kFwhmPerSigma * std::sqrt(m * w2 / (w2 - m));
}

// The light above the background within radius of the centroid, and how many pixels held it.
double apertureFlux(const Region& r, PixelPos at, double radius, int* pixels) {
  double flux = 0;
  *pixels = 0;
  for (int j = r.box.y0; j <= r.box.y1; ++j) {
    for (int i = r.box.x0; i <= r.box.x1; ++i) {
      if (std::hypot(i - at.x, j - at.y) > radius || !std::isfinite(r.value(i, j))) continue;
      flux += r.value(i, j) - r.background;
      ++*pixels;
    }
  }
  return flux;
}

bool saturatedCore(const Region& r, PixelPos at, double radius, double level) {
  if (!std::isfinite(level)) return false;
  // An integer level is reached by any value within half a step of it.
  const double reached = level - r.image.quantum / 2;
  for (int j = r.box.y0; j <= r.box.y1; ++j)
    for (int i = r.box.x0; i <= r.box.x1; ++i)
      if (std::hypot(i - at.x, j - at.y) <= radius && r.value(i, j) >= reached) return true;
  return false;
}

PixelBox clipped(PixelBox b, const Image& image) {
  return {std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, image.width - 1),
          std::min(b.y1, image.height - 1)};
}

int32_t noStar(const std::string& why, std::string* message) {
  *message = "no star here: " + why;
  return kNoStar;
}

} // namespace

PixelBox clickBox(PixelPos click, int halfBox) {
  const int i = static_cast<int>(std::lround(click.x)), j = static_cast<int>(std::lround(click.y));
  return {i - halfBox, j - halfBox, i + halfBox, j + halfBox};
}

int32_t measureCentroid(const Image& image, PixelBox box, const CentroidOptions& options,
                        Centroid* out, std::string* message) {
  Region r{image, clipped(box, image)};
  *out = Centroid{};
  out->box = r.box;
  if (r.box.x1 - r.box.x0 + 1 < kMinBoxSide || r.box.y1 - r.box.y0 + 1 < kMinBoxSide) {
    *message = "the box leaves less than " + std::to_string(kMinBoxSide) + " x " +
               std::to_string(kMinBoxSide) + " pixels of the image";
    return kOutsideImage;
  }
  if (!edgeStatistics(r)) return noStar("the box holds no data", message);
  out->background = r.background;
  out->noise = r.noise;

  int pi = 0, pj = 0;
  brightestPlace(r, &pi, &pj, &out->peak);
  if (!(out->peak > 0)) return noStar("nothing rises above the background", message);
  out->fwhm = halfMaximumWidth(r, pi, pj, out->peak);
  out->position = {static_cast<double>(pi), static_cast<double>(pj)};
  // The half-maximum area gives a first width; the windowed moment a better one, which the
  // window then takes on for the final centroid.
  for (int round = 0; round < kWidthRounds; ++round) {
    if (!windowedCentroid(r, out->fwhm / kFwhmPerSigma, &out->position, &out->iterations))
      return noStar("the light does not gather to a point", message);
    const double width = momentWidth(r, out->position, out->fwhm / kFwhmPerSigma);
    if (!std::isfinite(width)) break;
    out->fwhm =
        std::clamp(width, 1.0, 0.8 * std::min(r.box.x1 - r.box.x0, r.box.y1 - r.box.y0) / 2.0);
  }

  int pixels = 0;
  const double radius = std::max(kMinAperture, kApertureFwhm * out->fwhm);
  out->flux = apertureFlux(r, out->position, radius, &pixels);
  const double photons = std::isfinite(image.gain) ? std::max(out->flux, 0.0) / image.gain : 0.0;
  out->snr = pixels > 0 ? out->flux / std::sqrt(pixels * r.noise * r.noise + photons) : 0.0;
  const double level = std::isfinite(options.saturation) ? options.saturation : image.saturation;
  out->saturated = saturatedCore(r, out->position, std::max(1.5, out->fwhm), level);
  if (!(out->snr >= options.minSnr))
    return noStar(YformatC("signal-to-noise %.1f, below %g", out->snr, options.minSnr), message);
  return 0;
}

int32_t centroidAt(const Image& image, PixelPos click, const CentroidOptions& options,
                   Centroid* out, std::string* message) {
  if (!(click.x > -0.5 && click.x < image.width - 0.5 && click.y > -0.5 &&
        click.y < image.height - 0.5)) {
    *out = Centroid{};
    *message =
        YformatC("the place %.1f, %.1f is outside the image (%d x %d)", click.x + kFitsPixelOrigin,
                 click.y + kFitsPixelOrigin, image.width, image.height);
    return kOutsideImage;
  }
  return measureCentroid(image, clickBox(click, options.halfBox), options, out, message);
}

} // namespace acquire
