// Two absolute figures of the acquisition, in milliseconds, each the median over its samples:
//   frame_read_ms  reading a 2048 x 2048 16-bit frame (BZERO 32768, 8 MB) from its file into a
//                  float image: the open, the bounded read, cfitsio's decoding and scaling. It is
//                  the largest share of the 100 ms from a frame's file appearing to its showing.
//                  The file is in the page cache, as a frame a camera has just written is.
//   centroid_ms    one click's centroid (the default box, 31 x 31 pixels) on that frame: the
//                  background, the brightest place, the width and the windowed centroid (goal:
//                  at most 5). A dragged box of 101 x 101 pixels is measured too and printed.
// They are times, not ratios: the goals are the observer's, whatever the machine.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/console.h"
#include "../common/figures.h"
#include "../common/fits.h"
#include "Centroid.h"
#include "FitsImage.h"

namespace {

constexpr int kSide = 2048;
constexpr int kStars = 200;

std::string g_path;
std::vector<acquire::PixelPos> g_stars;
std::vector<double> g_readMs, g_clickMs, g_boxMs;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A frame as a guider camera gives it: sky, noise and stars of 3 pixels FWHM, written as
// unsigned 16-bit data with cfitsio.
bool writeFrame(const std::string& path) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> noise(0, 30);
  std::uniform_real_distribution<double> place(40, kSide - 40);
  std::vector<double> v(static_cast<size_t>(kSide) * kSide, 1000.0);
  const double sigma = 3.0 / 2.3548;
  for (int s = 0; s < kStars; ++s) {
    const acquire::PixelPos p{place(rng), place(rng)};
    g_stars.push_back(p);
    for (int j = static_cast<int>(p.y) - 8; j <= static_cast<int>(p.y) + 8; ++j)
      for (int i = static_cast<int>(p.x) - 8; i <= static_cast<int>(p.x) + 8; ++i)
        v[static_cast<size_t>(j) * kSide + i] +=
            2000 * std::exp(-((i - p.x) * (i - p.x) + (j - p.y) * (j - p.y)) / (2 * sigma * sigma));
  }
  std::vector<unsigned short> pixels(v.size());
  for (size_t k = 0; k < v.size(); ++k)
    pixels[k] = static_cast<unsigned short>(std::clamp(v[k] + noise(rng), 0.0, 65535.0));
  return benchfig::writeFrame16(path, kSide, std::move(pixels));
}

void BM_FrameRead(benchmark::State& state) {
  for (auto _ : state) {
    acquire::Image im;
    std::string message;
    const auto t0 = std::chrono::steady_clock::now();
    if (acquire::readFitsFile(g_path, &im, &message) != 0) {
      state.SkipWithError(message.c_str());
      break;
    }
    const double ms = msSince(t0);
    g_readMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
}

void BM_Centroid(benchmark::State& state) {
  acquire::Image im;
  std::string message;
  if (acquire::readFitsFile(g_path, &im, &message) != 0) {
    state.SkipWithError(message.c_str());
    return;
  }
  const int halfBox = static_cast<int>(state.range(0));
  std::vector<double>& out = halfBox == 15 ? g_clickMs : g_boxMs;
  size_t k = 0;
  for (auto _ : state) {
    const acquire::PixelPos star = g_stars[k++ % g_stars.size()];
    acquire::Centroid c;
    acquire::CentroidOptions options;
    options.halfBox = halfBox;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t code =
        acquire::centroidAt(im, {star.x + 1.3, star.y - 0.8}, options, &c, &message);
    const double ms = msSince(t0);
    benchmark::DoNotOptimize(c);
    if (code != 0) {
      state.SkipWithError(message.c_str());
      break;
    }
    out.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
}

} // namespace

int main(int argc, char** argv) {
  benchfig::Reporter figures{"frame_read_ms", "centroid_ms"};
  std::vector<char*> args;
  if (!figures.takeArgs(argc, argv, &args)) return figures.exitStatus();

  std::string dir = "/tmp/bench-acquire-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  g_path = dir + "/frame.fits";
  const bool written = writeFrame(g_path);
  if (written) {
    if (figures.wanted("frame_read_ms"))
      benchmark::RegisterBenchmark("frame_read_2048x2048_16bit", BM_FrameRead)
          ->Iterations(25)
          ->UseManualTime();
    if (figures.wanted("centroid_ms")) {
      benchmark::RegisterBenchmark("centroid_click", BM_Centroid)
          ->Arg(15)
          ->Iterations(400)
          ->UseManualTime();
      benchmark::RegisterBenchmark("centroid_dragged_box", BM_Centroid)
          ->Arg(50)
          ->Iterations(400)
          ->UseManualTime();
    }
    benchfig::runPlain(std::move(args));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!written) return benchfig::Reporter::noMeasurement("the frame could not be written");

  if (figures.wanted("frame_read_ms")) {
    if (g_readMs.empty()) return benchfig::Reporter::noMeasurement();
    figures.report("frame_read_ms", benchfig::median(g_readMs));
  }
  if (figures.wanted("centroid_ms")) {
    if (g_clickMs.empty()) return benchfig::Reporter::noMeasurement();
    if (!g_boxMs.empty())
      std::printf("centroid of a dragged 101 x 101 box: median %.3f ms\n",
                  benchfig::median(g_boxMs));
    figures.report("centroid_ms", benchfig::median(g_clickMs));
  }
  return 0;
}
