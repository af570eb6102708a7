// The program entry: the banner, a clean process-wide state, then the application loop.
#include <QtGlobal>

#include <cstdint>
#include <cstdio>

#include "AppState.h"
#include "Application.h"
#include "folders.h"

int main(int argc, char** argv) {
#ifdef NDEBUG
  std::printf("Release build\n");
#else
  std::printf("Debug build\n");
#endif
  // The lowest platform the program is built for: the Qt release it was compiled against,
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
