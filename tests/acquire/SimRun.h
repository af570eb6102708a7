#pragma once
// zenta-sim run as a program with its guider frames in a temporary folder of the test's own:
// its port from the listening line, and its frames by name (they sort as they were made).
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "VelkIO.h"

class SimRun {
public:
  // zenta-sim --port 0 --frames <fresh folder> with these further options.
  explicit SimRun(const std::vector<std::string>& options, const std::string& hint = "frames") {
    dir_ = testenv::freshDir(hint);
    std::vector<std::string> args{ZENTA_SIM_PATH, "--port", "0", "--frames", dir_};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<testenv::ChildProcess>(args);
    const std::string line = sim_->readLine(std::chrono::seconds(10));
    const std::string prefix = "zenta-sim listening on 127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line << sim_->err();
    if (line.rfind(prefix, 0) == 0)
      port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  }

  const std::string& dir() const { return dir_; }
  uint16_t port() const { return port_; }
  testenv::ChildProcess& process() { return *sim_; }
  std::unique_ptr<VelkIO> client() const {
    return std::make_unique<VelkIO>("127.0.0.1", port_, true);
  }

  // The frames now in the folder, oldest first (names only).
  std::vector<std::string> frames() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("zenta-sim-", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".fits")
          names.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The path of the first frame made after the frame named `after` ("" for any), waiting for
  // it up to limit; "" when none came.
  std::string frameAfter(const std::string& after,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::string found;
    testenv::eventually(
        [&] {
          for (const std::string& n : frames())
            if (n > after) {
              found = n;
              return true;
            }
          return false;
        },
        limit);
    return found.empty() ? found : dir_ + "/" + found;
  }

  // The name of the newest frame, "" when there is none.
  std::string newest() const {
    const std::vector<std::string> names = frames();
    return names.empty() ? "" : names.back();
  }

private:
  std::string dir_;
  std::unique_ptr<testenv::ChildProcess> sim_;
  uint16_t port_ = 0;
};
