// ui_stall_silent_ms: the longest time, in milliseconds, that the jog window's main thread fails
// to run a 10 ms heartbeat timer while the observer presses Update and then Right against a
// server that accepts the connection and never answers. The client keeps its own time-outs (5 s
// for each reply), so a main thread that waited for the server would stall for about 5000 ms;
// one that never waits stalls only for its own drawing.
//
// Each sample starts a fresh controller with no connection open, lets it paint, presses Update
// and Right at once, and lets the loop run until the press has ended and been shown: the update's
// and the press's status reads have timed out, the press's drag has reached the server and timed
// out too (an unanswered drag sends no offset). The figure
// is the median over the samples of each sample's longest gap between two heartbeats. It is an
// absolute time, not a ratio: the goal (at most 100 ms) is the observer's, whatever the machine.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/console.h"
#include "../common/figures.h"
#include "../common/offscreen.h"
#include "../common/session.h"
#include "AppDelegate.h"
#include "FakeZenta.h"
#include "VelkIO.h"

using namespace std::chrono_literals;

namespace {

FakeZenta* g_fake = nullptr;
std::vector<double> g_stalls; // milliseconds, one per sample

bool dragArrived() {
  for (const auto& line : g_fake->lines())
    if (line.rfind("gpaer3 ", 0) == 0) return true;
  return false;
}

// One sample: the longest heartbeat gap, in milliseconds, or -1 when the press never arrived.
double stallOnce() {
  auto app = std::make_unique<AppDelegate>();
  app->controls().gpWindow->show();
  jog::Configuration c = app->configuration();
  c.elsign = 1;
  c.offset = 0;
  c.parity = 1;
  app->applyConfiguration(c);
  app->useClient(std::make_shared<VelkIO>("127.0.0.1", g_fake->port(), true));
  if (!g_fake->waitForNoOpenConnections(10s)) return -1;
  g_fake->clearLines();
  // The window's first paint (polishing, fonts, both compasses) is start-up, not waiting: it is
  // over before the heartbeat starts.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  double longest = 0;
  QElapsedTimer sinceBeat;
  QTimer heartbeat;
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longest = std::max(longest, static_cast<double>(sinceBeat.nsecsElapsed()) / 1e6);
    sinceBeat.restart();
  });
  heartbeat.start();
  sinceBeat.start();

  app->action_update(app->controls().button_update);
  app->action_move(app->controls().button_right);
  // Also counted: a gap that is still open when the press has been shown.
  QElapsedTimer total;
  total.start();
  bool arrived = false;
  while (!(arrived = dragArrived() && app->linkIdle()) && total.elapsed() < 40000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  longest = std::max(longest, static_cast<double>(sinceBeat.nsecsElapsed()) / 1e6);
  heartbeat.stop();
  app.reset(); // ends the press's hold; waits for what still runs on the link
  return arrived ? longest : -1;
}

void BM_SilentServer(benchmark::State& state) {
  for (auto _ : state) {
    const double stall = stallOnce();
    if (stall < 0) {
      state.SkipWithError("the press never reached the server");
      break;
    }
    g_stalls.push_back(stall);
    state.SetIterationTime(stall / 1000.0);
  }
}

const char* kFigure = "ui_stall_silent_ms";

} // namespace

int main(int argc, char** argv) {
  benchfig::Session run(argc, argv, {kFigure}, "ui-stall");
  if (!run.ready()) return run.status();
  const benchfig::OffscreenApp qapp(argv[0]);

  FakeZenta fake;
  fake.setDefault(FakeZenta::silent()); // accepts, reads, never answers
  g_fake = &fake;

  benchmark::RegisterBenchmark("silent_server_stall", BM_SilentServer)
      ->Iterations(3)
      ->UseManualTime();
  benchfig::runPlain(std::move(run.args));

  fake.stop();
  if (g_stalls.empty()) return benchfig::Reporter::noMeasurement();
  std::printf("longest heartbeat gaps:");
  for (double s : g_stalls)
    std::printf(" %.1f", s);
  std::printf(" ms\n");
  run.figures.report(kFigure, benchfig::median(g_stalls));
  return 0;
}
