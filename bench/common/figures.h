#pragma once
// What every single-figure benchmark program shares: the median of its samples and the
// --list-figures / --figure=<name> arguments that bench/run passes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace benchfig {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum class Run { Measure, Skip, Listed };

// Takes the figure arguments out of argv and puts the rest into *rest (argv[0] first).
// Listed: the figure's name was printed for --list-figures; Skip: another figure was asked for.
inline Run parseArgs(int argc, char** argv, const char* figure, std::vector<char*>* rest) {
  rest->push_back(argv[0]);
  Run run = Run::Measure;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list-figures") {
      std::printf("%s\n", figure);
      return Run::Listed;
    }
    if (a.rfind("--figure=", 0) == 0) {
      run = a.substr(9) == figure ? Run::Measure : Run::Skip;
      continue;
    }
    rest->push_back(argv[i]);
  }
  return run;
}

// The line bench/run collects: "FIGURE <name> <value>", after a blank line so that it starts a
// line of its own whatever the benchmark library printed before.
inline void report(const char* figure, double value) {
  std::fflush(stdout);
  std::printf("\nFIGURE %s %.3f\n", figure, value);
  std::fflush(stdout);
}

} // namespace benchfig
