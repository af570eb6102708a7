#pragma once
// The program's start after main(): the QApplication, its windows and its event loop.
#include <functional>

class AppDelegate;

// Makes the application, installs the Qt side of the core's screen interfaces, builds the
// delegate with its windows, runs start-up from within the loop, shows the jog window (then,
// once it has been painted, the configuration window and the program's icon) and runs the
// loop until the program ends. launched, when given, is called right after the jog window is
// shown (the start-up benchmark watches the first paint through it).
int YapplicationMain(int argc, char** argv, const std::function<void(AppDelegate&)>& launched = {});
