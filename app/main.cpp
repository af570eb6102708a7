// The program entry: its own two options, the banner, a clean process-wide state, then the
// application loop.
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "AppState.h"
#include "Application.h"
#include "bundle.h"
#include "folders.h"
#include "stop.h"

namespace {

// The name the program was started by, as a shell would take it ("skyjogger"): the bundle's
// name ("Skyjogger") is not a command.
std::string commandName(const char* argv0) {
  const std::string path = argv0 && *argv0 ? argv0 : "skyjogger";
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printUsage(const char* argv0) {
  const std::string exe = commandName(argv0);
  std::printf("Usage: %s [--help] [--version] [toolkit options]\n"
              "\n"
              "The jog window of the telescope: shows elevation, parallactic angle and position\n"
              "angle, and moves the telescope by small steps in the instrument's frame through\n"
              "the ZENTA information server. The server and the instrument's geometry are set in\n"
              "the configuration window (Preferences...).\n"
              "\n"
              "  --help     show this text and exit\n"
              "  --version  show the version and exit\n"
              "\n"
              "Every other argument goes to the window toolkit (Qt), for example\n"
              "-platform offscreen, -display :1 or -style Fusion. A display is needed: DISPLAY\n"
              "(or WAYLAND_DISPLAY, or QT_QPA_PLATFORM) names it.\n",
              exe.c_str());
}

void printVersion() {
  std::printf("%s %s (build %s)\n", YbundleExecutable(), YbundleShortVersion(), YbundleVersion());
}

} // namespace

int main(int argc, char** argv) {
  // Answered before anything else, the toolkit included, so that both work without a display.
  // "--" ends the program's own options; what follows it is the toolkit's.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printUsage(argv[0]);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      printVersion();
      return 0;
    }
  }

  // Caught before anything is built, so that a signal during start-up ends the program as
  // closing its windows would (Application.cpp looks at the request once its loop runs).
  YhandleStopSignals();
#ifdef NDEBUG
  std::printf("Release build\n");
#else
  std::printf("Debug build\n");
#endif
  // The oldest run-time the program is built for: the Qt release it was compiled against,
  // as major * 10000 + minor * 100 + patch.
  std::printf("deployment target= %d\n",
              QT_VERSION_MAJOR * 10000 + QT_VERSION_MINOR * 100 + QT_VERSION_PATCH);
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  YosVersion(&major, &minor, &patch);
  std::printf("OSversion= %d.%d.%d\n", major, minor, patch);
  std::fflush(stdout);

  YclearProcessState();
  return YapplicationMain(argc, argv);
}
