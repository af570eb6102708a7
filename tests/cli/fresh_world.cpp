// skyjog keeps its settings and its ledger in the home folder and the shared tree, so one test's
// moves and "config set"s would be the next test's starting point when the binary runs all its
// tests in one process (ctest runs each alone). Every test here starts from an empty world.
#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {

class FreshWorld : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { testenv::clearWorld(); }
};

const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshWorld);
  return true;
}();

} // namespace
