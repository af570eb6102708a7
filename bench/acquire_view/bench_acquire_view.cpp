// Two figures of the acquisition view, on the offscreen platform, in one process:
//   frame_to_screen_ms      a 2048 x 2048 16-bit frame (8 MiB) renamed into the watched folder,
//                           as a camera writes it, until the view's first paint that shows it:
//                           the watcher's wake-up, the read, the compact copy, the stretch, the
//                           render at screen size and the paint (goal: at most 100). Median.
//   acquire_rss_over_frame  resident memory with the view open after it has shown the frames,
//                           less the same window's shown on the empty folder, over one frame's
//                           bytes (goal: at most 2).
// The frames are one frame's bytes written anew under a new name for each sample, so that the
// watcher sees a new frame each time; the file is in the page cache as a fresh frame is.
#include <QApplication>
#include <QEvent>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/fits.h"
#include "../common/offscreen.h"
#include "../common/session.h"
#include "AcquireConfig.h"
#include "AcquisitionWindow.h"

namespace {

constexpr int kSide = 2048;
constexpr double kFrameBytes = double(kSide) * kSide * 2;
constexpr int kSamples = 15;

// Sky, noise and a few stars, written as unsigned 16-bit data with cfitsio.
bool writeFrame(const std::string& path) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0, 30);
  std::vector<unsigned short> pixels(static_cast<size_t>(kSide) * kSide);
  for (auto& p : pixels)
    p = static_cast<unsigned short>(std::clamp(1000.0 + noise(rng), 0.0, 65535.0));
  for (int s = 0; s < 50; ++s) {
    const int x = 40 + static_cast<int>(rng() % (kSide - 80));
    const int y = 40 + static_cast<int>(rng() % (kSide - 80));
    for (int j = -4; j <= 4; ++j)
      for (int i = -4; i <= 4; ++i)
        pixels[static_cast<size_t>(y + j) * kSide + x + i] +=
            static_cast<unsigned short>(20000 * std::exp(-(i * i + j * j) / 2.0));
  }
  return benchfig::writeFrame16(path, kSide, std::move(pixels));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// This process's resident memory, bytes; 0 when it cannot be read.
double residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Notes the first paint of the view once the window has shown more frames than `before`.
class PaintAfterFrame : public QObject {
public:
  PaintAfterFrame(const AcquisitionWindow& window) : window_(window) {}
  int before = 0;
  bool painted = false;

protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Paint && obj == window_.view() && window_.framesShown() > before)
      painted = true;
    return false;
  }

private:
  const AcquisitionWindow& window_;
};

// Waits for the paint of a frame, the loop turning; false after 10 s.
bool waitForPaint(const PaintAfterFrame& watch) {
  const auto t0 = std::chrono::steady_clock::now();
  while (!watch.painted) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (msSince(t0) > 10000) return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  benchfig::Session run(argc, argv, {"frame_to_screen_ms", "acquire_rss_over_frame"},
                        "acquire-view");
  if (!run.ready()) return run.status();
  const benchfig::OffscreenApp qapp(argv[0]);

  const std::string frames = run.world().root() + "/frames";
  std::filesystem::create_directories(frames);
  const std::string proto = run.world().root() + "/proto.fits";
  if (!writeFrame(proto))
    return benchfig::Reporter::noMeasurement("the frame could not be written");
  const std::string bytes = readAll(proto);
  acquire::AcquireConfig camera;
  camera.frames = frames;
  if (!acquire::storeManualAcquire(camera))
    return benchfig::Reporter::noMeasurement("the camera could not be set");

  const std::optional<PlistValue> noInstruments;
  AcquisitionWindow window(
      [&] {
        AcquisitionWindow::Context c;
        c.instruments = &noInstruments;
        return c;
      },
      [](jog::PressRequest, std::string* why) {
        *why = "no link in the benchmark";
        return false;
      });
  window.resize(900, 900);
  PaintAfterFrame watch(window);
  window.view()->installEventFilter(&watch);
  // The window's own: shown and painted on the folder while it is still empty.
  window.show();
  for (const auto t0 = std::chrono::steady_clock::now(); msSince(t0) < 500;)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double rssBefore = residentBytes();

  std::vector<double> ms;
  std::string last;
  for (int i = 0; i < kSamples; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.fits", i);
    const std::string hidden = frames + "/." + name, path = frames + "/" + name;
    std::ofstream(hidden, std::ios::binary) << bytes;
    watch.before = window.framesShown();
    watch.painted = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (::rename(hidden.c_str(), path.c_str()) != 0) break;
    if (!waitForPaint(watch)) {
      std::fprintf(stderr, "frame %d was not shown: %s\n", i,
                   window.statusText().toStdString().c_str());
      break;
    }
    ms.push_back(msSince(t0));
    if (!last.empty()) ::unlink(last.c_str());
    last = path;
  }
  QApplication::processEvents();
  const double rssAfter = residentBytes();
  if (ms.size() != kSamples) return benchfig::Reporter::noMeasurement("a frame was not shown");
  std::printf(
      "resident memory: %.1f MiB with no frame, %.1f MiB after the frames; a frame %.1f MiB\n",
      rssBefore / 1048576, rssAfter / 1048576, kFrameBytes / 1048576);
  if (run.figures.wanted("frame_to_screen_ms"))
    run.figures.report("frame_to_screen_ms", benchfig::median(ms));
  if (run.figures.wanted("acquire_rss_over_frame"))
    run.figures.report("acquire_rss_over_frame", (rssAfter - rssBefore) / kFrameBytes);
  return 0;
}
