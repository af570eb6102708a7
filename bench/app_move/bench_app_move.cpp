// press_to_wire_vs_raw: one press of "Right" in the jog window, from action_move to the "aeg"
// line arriving at the server, against a raw client that connects and makes the same four
// exchanges (telel, telpa, the probe drag, the offset) until its "aeg" arrives. The press runs
// what the observer's press runs: the open, the status update with its readouts and compass
// drawing, the step rotation and the hand-over to a pool worker, whose press reserves the move in
// the ledger and sends the two commands.
// The figure is the median press time over the median raw time, the two taken alternately in
// one run against the same FakeZenta.
//
// Both are timed from the same starting point: a jog-window controller has just been built and
// shown (the press needs one of its own, so that every press makes its own connection as the raw
// client does) and no connection is open at the server. Timing the raw client elsewhere, right
// after the previous press had been torn down, made its connect alone about 40 us faster than
// the same connect made where the press starts.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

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
#include "Ledger.h"
#include "RawClient.h"
#include "VelkIO.h"

using namespace std::chrono_literals;

namespace {
FakeZenta* g_fake = nullptr;
std::shared_ptr<jog::LedgerFile> g_ledger;

// A plain client: one connect (Nagle's algorithm left on), four exchanges, each reply read
// through a buffer. Returns once the last command is sent; the caller waits for it to arrive.
bool rawPress(RawClient& raw, uint16_t port) {
  if (!raw.connect(port, /*noDelay=*/false)) return false;
  double el = 0, pa = 0, ignored = 0;
  bool ok = raw.exchange("telel\n", &el) && raw.exchange("telpa\n", &pa);
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "gpaer3 %.2f %.2f\n", 0.09, -0.05);
  ok = ok && raw.exchange(cmd, &ignored);
  std::snprintf(cmd, sizeof cmd, "aeg %.2f %.2f\n", -0.09, 0.05);
  ok = ok && raw.exchange(cmd, &ignored);
  return ok;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Per-iteration times in seconds, of both clients, taken alternately.
std::vector<double> g_raw;
std::vector<double> g_press;

// A controller ready for a press, built and shown as the observer's is, with no connection open
// at the server. Destroying it ends its press's hold at once and waits for the close.
std::unique_ptr<AppDelegate> freshController(const std::shared_ptr<VelkIO>& client) {
  auto app = std::make_unique<AppDelegate>();
  app->controls().gpWindow->show(); // laid out, so the compasses are drawn at their real size
  jog::Configuration c = app->configuration();
  c.elsign = 1;
  c.offset = 0;
  c.parity = 1;
  app->applyConfiguration(c);
  // The press's own four lines against the raw client's four: no confirmation waits after them,
  // and no reading of the target after them.
  app->setMoveChecks({.confirmMoves = false, .followTarget = false, .probePatrol = false});
  // The ledger a real press reserves its move in before the drag, and records it in after.
  app->useLedger(g_ledger);
  app->useClient(client);
  if (!g_fake->waitForNoOpenConnections(5s)) return nullptr;
  g_fake->clearLines();
  return app;
}

double rawOnce(const std::shared_ptr<VelkIO>& client) {
  // Built only so that the raw client starts where the press starts.
  auto app = freshController(client);
  if (!app) return -1;
  RawClient raw; // closed on return, after the clock has stopped
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = rawPress(raw, g_fake->port()) && g_fake->waitForLines(4, 5s);
  const auto t1 = std::chrono::steady_clock::now();
  return ok ? seconds(t1 - t0) : -1;
}

double pressOnce(const std::shared_ptr<VelkIO>& client) {
  auto app = freshController(client);
  if (!app) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  app->action_move(app->controls().button_right);
  const bool ok = g_fake->waitForLines(4, 5s);
  const auto t1 = std::chrono::steady_clock::now();
  app.reset();
  // Far from the largest total whatever the number of presses.
  g_ledger->restart(0, 1, nullptr);
  const auto lines = g_fake->lines();
  if (!ok || lines.size() != 4 || lines.back().rfind("aeg ", 0) != 0) return -1;
  return seconds(t1 - t0);
}

// Each iteration makes one raw press and one press of the jog window, back to back, so that the
// load of a shared machine falls on both alike; the reported time is the press's.
void BM_PressAgainstRaw(benchmark::State& state) {
  auto client = std::make_shared<VelkIO>("127.0.0.1", g_fake->port(), true);
  for (auto _ : state) {
    const double raw = rawOnce(client);
    const double press = pressOnce(client);
    if (raw < 0 || press < 0) {
      state.SkipWithError("an exchange failed");
      break;
    }
    g_raw.push_back(raw);
    g_press.push_back(press);
    state.SetIterationTime(press);
  }
}

const char* kFigure = "press_to_wire_vs_raw";
} // namespace

int main(int argc, char** argv) {
  // The transcript and anything else the program writes go to a private folder.
  benchfig::Session run(argc, argv, {kFigure}, "app-move");
  if (!run.ready()) return run.status();
  const benchfig::OffscreenApp qapp(argv[0]);

  FakeZenta fake;
  fake.on("telel", FakeZenta::answer("30"));
  fake.on("telpa", FakeZenta::answer("50"));
  g_fake = &fake;
  g_ledger = std::make_shared<jog::LedgerFile>(jog::LedgerFile::defaultPath(false), false);

  benchmark::RegisterBenchmark("press_against_raw", BM_PressAgainstRaw)
      ->Iterations(400)
      ->UseManualTime();
  benchfig::runPlain(std::move(run.args));

  const double raw = benchfig::median(g_raw);
  const double press = benchfig::median(g_press);
  std::printf("median of %zu: raw %.1f us, press %.1f us\n", g_raw.size(), raw * 1e6, press * 1e6);
  fake.stop();
  if (raw <= 0 || press <= 0) return benchfig::Reporter::noMeasurement();
  std::printf("\n");
  run.figures.report(kFigure, press / raw);
  return 0;
}
