// status_pair_vs_raw: getAirmass with only elevation and parallactic angle (a new connection per
// call, transcript on) against a raw client that connects, sends "telel" and "telpa" and reads
// each line with ordinary buffered reads. The figure is our time / raw time (median of paired
// repetitions), both measured against the same FakeZenta in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/session.h"
#include "FakeZenta.h"
#include "RawClient.h"
#include "VelkIO.h"

namespace {
FakeZenta* g_fake = nullptr;

// A plain client: one connect (Nagle's algorithm left on), two exchanges, each reply read
// through a buffer.
bool rawStatusPair(uint16_t port, double* el, double* pa) {
  RawClient raw;
  return raw.connect(port, /*noDelay=*/false) && raw.exchange("telel\n", el) &&
         raw.exchange("telpa\n", pa);
}

void BM_Raw(benchmark::State& state) {
  double el = 0, pa = 0;
  for (auto _ : state) {
    if (!rawStatusPair(g_fake->port(), &el, &pa)) state.SkipWithError("raw exchange failed");
    benchmark::DoNotOptimize(el);
    benchmark::DoNotOptimize(pa);
  }
}

void BM_VelkIO(benchmark::State& state) {
  auto tcs = std::make_shared<VelkIO>("127.0.0.1", g_fake->port(), true);
  float el = 0, pa = 0;
  for (auto _ : state) {
    if (tcs->getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa) != 0)
      state.SkipWithError("status pair failed");
    benchmark::DoNotOptimize(el);
    benchmark::DoNotOptimize(pa);
  }
}

// Collects the per-repetition real time of each benchmark.
class Collector : public benchmark::ConsoleReporter {
public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
};

const char* kFigure = "status_pair_vs_raw";
} // namespace

int main(int argc, char** argv) {
  // The transcript goes to a private folder, not to the user's logs.
  benchfig::Session run(argc, argv, {kFigure}, "status");
  if (!run.ready()) return run.status();

  FakeZenta fake;
  fake.on("telel", FakeZenta::answer("45.2"));
  fake.on("telpa", FakeZenta::answer("-12.5"));
  g_fake = &fake;

  // Paired repetitions, interleaved, so that drift on a shared machine hits both alike.
  constexpr int kPairs = 15;
  for (int i = 0; i < kPairs; ++i) {
    benchmark::RegisterBenchmark(("raw/" + std::to_string(i)).c_str(), BM_Raw)
        ->MinTime(0.2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("velkio/" + std::to_string(i)).c_str(), BM_VelkIO)
        ->MinTime(0.2)
        ->UseRealTime();
  }
  int n = static_cast<int>(run.args.size());
  benchmark::Initialize(&n, run.args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::vector<double> ratios;
  for (int i = 0; i < kPairs; ++i) {
    const auto& raw = collector.times["raw/" + std::to_string(i)];
    const auto& ours = collector.times["velkio/" + std::to_string(i)];
    if (!raw.empty() && !ours.empty() && raw[0] > 0) ratios.push_back(ours[0] / raw[0]);
  }
  fake.stop();
  if (ratios.empty()) return benchfig::Reporter::noMeasurement();
  run.figures.report(kFigure, benchfig::median(ratios));
  return 0;
}
