#pragma once
// The console output of a benchmark program that runs the library's benchmarks in several
// calls (rounds, alternating sides): one reporter kept for the whole run, since the library's
// default one is not reusable across calls, that prints the machine's description only once.
#include <benchmark/benchmark.h>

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

} // namespace benchfig
