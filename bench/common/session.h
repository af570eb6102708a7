#pragma once
// How a benchmark program that touches the user's folders starts: the figure arguments first
// (a run that only lists figures, or names an unknown one, ends there), then a private world,
// so that no run reads or changes the user's files; and, for one that shows windows, an
// offscreen application unless the caller chose a display.
#include <stdlib.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "world.h"

namespace benchfig {

class Session {
public:
  // figures: the names the program can report; world: a word for the private folder's name.
  Session(int argc, char** argv, std::initializer_list<const char*> figureNames,
          const std::string& world)
      : figures(figureNames) {
    if (!figures.takeArgs(argc, argv, &args)) {
      status_ = figures.exitStatus();
      return;
    }
    world_.emplace(world);
    if (!world_->made()) {
      std::fprintf(stderr, "no private folder\n");
      status_ = 1;
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when main is to return status() at once.
  bool ready() const { return world_ && world_->made(); }
  int status() const { return status_; }
  const PrivateWorld& world() const { return *world_; }

  Reporter figures;
  // The arguments left for the benchmark library, argv[0] first.
  std::vector<char*> args;

private:
  std::optional<PrivateWorld> world_;
  int status_ = 0;
};

} // namespace benchfig
