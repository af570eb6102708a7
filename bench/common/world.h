#pragma once
// A private world for one benchmark run: HOME, the XDG folders and the shared root all below
// one temporary folder, so that a run neither reads nor changes the user's files and every run
// starts from the same state. Removed again when the run ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace benchfig {

class PrivateWorld {
public:
  // name: a word for the folder's name (/tmp/bench-<name>-XXXXXX).
  explicit PrivateWorld(const std::string& name) {
    std::string tmpl = "/tmp/bench-" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("SKYJOGGER_SHARED_ROOT", (root_ + "/shared").c_str(), 1);
  }
  ~PrivateWorld() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  PrivateWorld(const PrivateWorld&) = delete;
  PrivateWorld& operator=(const PrivateWorld&) = delete;

  // False when the folder could not be made (the environment is then unchanged).
  bool made() const { return !root_.empty(); }
  const std::string& root() const { return root_; }

private:
  std::string root_;
};

} // namespace benchfig
