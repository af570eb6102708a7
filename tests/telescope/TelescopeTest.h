#pragma once
// Helpers shared by the telescope client's tests.
#include <chrono>
#include <string>
#include <vector>

#include "Logger.h"
#include "TestEnv.h"
#include "VelkIO.h"

namespace telescope_test {
using Clock = std::chrono::steady_clock;
using testenv::eventually;
using testenv::secondsSince;

// The transcript lines written since construction, without their time stamps.
class TranscriptTail {
public:
  TranscriptTail() : path(VelkIO::transcript().logfile()), start(testenv::readFile(path).size()) {}

  std::vector<std::string> lines() const {
    const std::string all = testenv::readFile(path);
    std::vector<std::string> out;
    if (all.size() <= start) return out;
    size_t pos = start;
    while (pos < all.size()) {
      size_t lf = all.find('\n', pos);
      if (lf == std::string::npos) lf = all.size();
      std::string line = all.substr(pos, lf - pos);
      // "%b %d %H:%M:%S " in the C locale: 16 characters before the text.
      out.push_back(line.size() >= 16 ? line.substr(16) : line);
      pos = lf + 1;
    }
    return out;
  }

  std::string path;
  size_t start;
};

inline std::string openLine(int port) {
  return "-[VelkIO open] (" + std::to_string(port) + ")";
}
inline std::string closeLine(int port) {
  return "-[VelkIO close] (" + std::to_string(port) + ")";
}
} // namespace telescope_test
