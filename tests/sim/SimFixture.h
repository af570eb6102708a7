#pragma once
// Helpers of the simulator's tests: an in-process simulator on a port of its own, clients,
// raw sockets, bounded waits, and the process's thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "RawClient.h"
#include "SimDelegate.h"
#include "SimTelescope.h"
#include "TCPIP_Server.h"
#include "TestEnv.h"
#include "VelkIO.h"

namespace simtest {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using rawclient::connectTo;
using rawclient::readLine;
using rawclient::sendText;
using testenv::eventually;
using testenv::secondsSince;
using testenv::threadCount;

// A clock that tests set by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<double>> t = std::make_shared<std::atomic<double>>(0.0);
  explicit ManualClock(double start) { t->store(start); }
  SimTelescope::Clock fn() const {
    auto p = t;
    return [p] { return p->load(); };
  }
  void set(double v) const { t->store(v); }
  void advance(double s) const { t->store(t->load() + s); }
};

// The simulator as zenta-sim runs it, on a system-chosen port of 127.0.0.1.
class SimServer {
public:
  explicit SimServer(SimSite site = SimTelescope::defaultSite(), SimFaults faults = {},
                     SimTelescope::Clock clock = {})
      : telescope(site, std::move(clock)), delegate(telescope, faults),
        server(std::make_shared<TCPIP_Server>(0, &delegate, "127.0.0.1")) {
    // As zenta-sim does: the machinery's faults go to the telescope.
    telescope.setMotionFaults(faults.motion);
    EXPECT_EQ(server->start(), 0);
  }
  ~SimServer() {
    telescope.requestStop();
    server->stop();
    EXPECT_TRUE(server->waitForWorkers(std::chrono::seconds(5)));
  }
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  uint16_t port() const { return server->port(); }
  std::unique_ptr<VelkIO> client() const {
    return std::make_unique<VelkIO>("127.0.0.1", port(), true);
  }

  SimTelescope telescope;
  SimDelegate delegate;
  std::shared_ptr<TCPIP_Server> server;
};

// Whether a reply has the shape of a reply format: 'd' one digit, 'D' one or more digits,
// 's' a sign ('+' or '-'), 'm' an optional minus; every other character stands for itself.
inline bool hasShape(std::string_view text, std::string_view shape) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  for (char c : shape) {
    switch (c) {
    case 'd':
      if (!digit(i)) return false;
      ++i;
      break;
    case 'D':
      if (!digit(i)) return false;
      while (digit(i))
        ++i;
      break;
    case 's':
      if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
      ++i;
      break;
    case 'm':
      if (i < text.size() && text[i] == '-') ++i;
      break;
    default:
      if (i >= text.size() || text[i] != c) return false;
      ++i;
    }
  }
  return i == text.size();
}
} // namespace simtest
