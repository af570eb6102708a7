#pragma once
// The console output of a benchmark program that runs the library's benchmarks in several
// calls (rounds, alternating sides): one reporter kept for the whole run, since the library's
// default one is not reusable across calls, that prints the machine's description only once.
#include <benchmark/benchmark.h>

#include <vector>

namespace benchfig {

class ConsoleOnce : public benchmark::ConsoleReporter {
public:
  ConsoleOnce() : ConsoleReporter(OO_Tabular) {}
  bool ReportContext(const Context& context) override {
    if (printedContext_) return true;
    printedContext_ = true;
    return ConsoleReporter::ReportContext(context);
  }

private:
  bool printedContext_ = false;
};

// Runs the registered benchmarks once, with plain console output (bench/run reads it and logs
// keep it, so no colours). args: the program's own arguments, argv[0] first.
inline void runPlain(std::vector<char*> args) {
  static char noColor[] = "--benchmark_color=false";
  args.insert(args.begin() + 1, noColor);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

} // namespace benchfig
