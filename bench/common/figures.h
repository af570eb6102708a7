#pragma once
// The one reporter of every benchmark program: it answers bench/run's --list-figures and
// --figure=<name>, says which figures this run measures, and prints each as the line
// "FIGURE <name> <ratio>" that bench/run collects; and the median that the figures are made of.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace benchfig {

// The median; of an even count, the mean of the middle two.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one field over samples.
template <class Sample, class Field>
double medianOf(const std::vector<Sample>& samples, Field Sample::*field) {
  std::vector<double> v;
  for (const auto& s : samples)
    v.push_back(static_cast<double>(s.*field));
  return median(v);
}

class Reporter {
public:
  // The names of the figures the program can report, in the order it reports them.
  Reporter(std::initializer_list<const char*> names) : names_(names.begin(), names.end()) {}

  // Takes the figure arguments out of argv and puts the rest into *rest (argv[0] first). True
  // when the run measures; false when it ends here with exitStatus(): after printing the names
  // for --list-figures (0), or for a --figure= that names none of them (2, said on stderr).
  bool takeArgs(int argc, char** argv, std::vector<char*>* rest) {
    rest->push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--list-figures") {
        for (const auto& n : names_)
          std::printf("%s\n", n.c_str());
        exitStatus_ = 0;
        return false;
      }
      if (a.rfind("--figure=", 0) == 0)
        only_ = a.substr(9);
      else
        rest->push_back(argv[i]);
    }
    if (!only_.empty() && std::find(names_.begin(), names_.end(), only_) == names_.end()) {
      std::fprintf(stderr, "unknown figure '%s'\n", only_.c_str());
      exitStatus_ = 2;
      return false;
    }
    return true;
  }
  int exitStatus() const { return exitStatus_; }

  // Whether this run measures the figure (all of them unless --figure= chose one).
  bool wanted(const std::string& name) const { return only_.empty() || only_ == name; }

  // Prints the figure's line if this run wants it: "FIGURE <name> <value>", after a blank line
  // so that it starts a line of its own whatever the benchmark library printed before.
  void report(const std::string& name, double value) const {
    if (!wanted(name)) return;
    std::fflush(stdout);
    std::printf("\nFIGURE %s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
  }

  // For a run whose samples came to nothing: says so; the program's exit status.
  static int noMeasurement(const char* why = "no measurement") {
    std::fprintf(stderr, "%s\n", why);
    return 1;
  }

private:
  std::vector<std::string> names_;
  std::string only_;
  int exitStatus_ = 0;
};

} // namespace benchfig
