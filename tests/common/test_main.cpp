#include <gtest/gtest.h>

#include <csignal>

#include "TestEnv.h"

int main(int argc, char** argv) {
  // A peer that goes away must show as an error code, never kill the test process.
  std::signal(SIGPIPE, SIG_DFL);
  testenv::setUp();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
