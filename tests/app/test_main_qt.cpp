// The test main of the application's tests: a private world for the process (HOME, XDG folders,
// shared root), a QApplication on the offscreen platform and the Qt screen interfaces installed,
// as the program has them.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

#include "QtScreen.h"
#include "TestEnv.h"

int main(int argc, char** argv) {
  // A peer that goes away must show as an error code, never end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  testenv::setUp();
  // Test discovery runs without CTest's environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C"); // as the program does once its application object exists
  gui::installQtScreen();
  const int rc = RUN_ALL_TESTS();
  gui::uninstallQtScreen();
  return rc;
}
