#pragma once
// The application object of a benchmark that shows windows: offscreen unless the caller chose a
// platform, so that a run on a machine without a display measures the same work.
#include <stdlib.h>

#include <QApplication>

namespace benchfig {

class OffscreenApp {
public:
  // argv0: the program's name; Qt is given no other argument.
  explicit OffscreenApp(char* argv0) : argv_{argv0, nullptr}, app_(offscreen(argc_), argv_) {}
  OffscreenApp(const OffscreenApp&) = delete;
  OffscreenApp& operator=(const OffscreenApp&) = delete;

private:
  // Runs before the application exists, which reads the platform once.
  static int& offscreen(int& argc) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return argc;
  }

  int argc_ = 1;
  char* argv_[2];
  QApplication app_;
};

} // namespace benchfig
