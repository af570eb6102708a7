// Logger throughput against bare stdio writers measured in the same run, round by round:
//   logger_mode1_vs_raw  four threads appending in mode 1 (flush per line) against fprintf +
//                        fflush under one mutex;
//   logger_mode0_vs_raw  one thread appending in mode 0 (open and close per line) against
//                        fopen + fprintf + fclose per line.
// Each ratio is Logger lines per second over baseline lines per second; the figure is the
// median over the rounds, the two sides of a round running back to back in alternating order.
// Both sides write the same bytes: the baseline prints a stamp made once, the Logger its own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/console.h"
#include "../common/session.h"
#include "Logger.h"

namespace {

const char* const kText = "telel -> 45.1234 (elevation of the telescope in degrees)";
constexpr int kRounds = 7;
constexpr double kMinTime = 0.25;

std::string g_dir;
char g_stamp[32];
int g_file = 0;

std::string nextFile() {
  return g_dir + "/f" + std::to_string(g_file++) + ".log";
}

// ---- mode 1 -----------------------------------------------------------------------------------

std::mutex g_rawLock;
FILE* g_raw = nullptr;
std::string g_rawPath;
std::unique_ptr<Logger> g_logger;
std::string g_loggerPath;

void rawFlushed(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_rawPath = nextFile();
    g_raw = fopen(g_rawPath.c_str(), "a");
  }
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(g_rawLock);
    fprintf(g_raw, "%s %s\n", g_stamp, kText);
    fflush(g_raw);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    fclose(g_raw);
    std::filesystem::remove(g_rawPath);
  }
}

void loggerMode1(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_loggerPath = nextFile();
    g_logger = std::make_unique<Logger>(Logger::Options{.base = "bench"});
    g_logger->setLogfile(g_loggerPath);
    g_logger->setMode(1);
  }
  for (auto _ : state)
    g_logger->append(kText);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_logger.reset();
    std::filesystem::remove(g_loggerPath);
  }
}

// ---- mode 0 -----------------------------------------------------------------------------------

void rawReopened(benchmark::State& state) {
  std::string path = nextFile();
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "a");
    fprintf(f, "%s %s\n", g_stamp, kText);
    fclose(f);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}

void loggerMode0(benchmark::State& state) {
  std::string path = nextFile();
  Logger log({.base = "bench"});
  log.setLogfile(path);
  log.setMode(0);
  for (auto _ : state)
    log.append(kText);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}

struct Figure {
  const char* name;
  const char* raw;
  const char* logger;
};

const Figure kFigures[] = {
    {"logger_mode1_vs_raw", "mode1/raw", "mode1/logger"},
    {"logger_mode0_vs_raw", "mode0/raw", "mode0/logger"},
};

// Keeps the rate of every run it reports.
class Recorder : public benchfig::ConsoleOnce {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && it != run.counters.end())
        last[run.run_name.function_name] = it->second.value;
    }
    ConsoleOnce::ReportRuns(runs);
  }
  std::map<std::string, double> last;
};

double runOne(Recorder& recorder, const char* name) {
  recorder.last.erase(name);
  benchmark::RunSpecifiedBenchmarks(&recorder, std::string("^") + name + "(/|$)");
  auto it = recorder.last.find(name);
  return it == recorder.last.end() ? 0.0 : it->second;
}

} // namespace

int main(int argc, char** argv) {
  // Every file of the run, the Logger's first file included, lives in one temporary folder.
  benchfig::Session run(argc, argv, {kFigures[0].name, kFigures[1].name}, "logger");
  if (!run.ready()) return run.status();
  g_dir = run.world().root();
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  strftime(g_stamp, sizeof g_stamp, "%b %d %H:%M:%S", &tm);

  benchmark::RegisterBenchmark("mode1/raw", rawFlushed)
      ->Threads(4)
      ->UseRealTime()
      ->MinTime(kMinTime);
  benchmark::RegisterBenchmark("mode1/logger", loggerMode1)
      ->Threads(4)
      ->UseRealTime()
      ->MinTime(kMinTime);
  benchmark::RegisterBenchmark("mode0/raw", rawReopened)->UseRealTime()->MinTime(kMinTime);
  benchmark::RegisterBenchmark("mode0/logger", loggerMode0)->UseRealTime()->MinTime(kMinTime);

  int n = static_cast<int>(run.args.size());
  benchmark::Initialize(&n, run.args.data());
  Recorder recorder;

  std::vector<std::pair<std::string, double>> results;
  for (const Figure& f : kFigures) {
    if (!run.figures.wanted(f.name)) continue;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      double raw, logger;
      if (round % 2 == 0) {
        raw = runOne(recorder, f.raw);
        logger = runOne(recorder, f.logger);
      } else {
        logger = runOne(recorder, f.logger);
        raw = runOne(recorder, f.raw);
      }
      if (raw > 0) ratios.push_back(logger / raw);
    }
    results.emplace_back(f.name, benchfig::median(ratios));
  }
  benchmark::Shutdown();

  for (const auto& [name, ratio] : results)
    run.figures.report(name, ratio);
  return 0;
}
