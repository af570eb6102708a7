// zenta-sim: a simulated telescope information server, for practice, demonstrations and tests
// when no telescope is at hand.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "SimDelegate.h"
#include "SimFrameWriter.h"
#include "SimOptions.h"
#include "SimTelescope.h"
#include "TCPIP_Server.h"
#include "bundle.h"
#include "cnumbers.h"

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!simParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "zenta-sim: %s\n%s", error.c_str(), simUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(simUsage(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("zenta-sim %s (build %s)\n", YbundleShortVersion(), YbundleVersion());
    return 0;
  }

  // Block the stop signals before any thread exists, so that every thread inherits the mask
  // and only the sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  SimTelescope telescope(options.site);
  telescope.setMotionFaults(options.faults.motion);
  SimDelegate delegate(telescope, options.faults, options.verbose);
  std::unique_ptr<SimFrameWriter> frames;
  if (!options.frames.folder.empty()) {
    frames = std::make_unique<SimFrameWriter>(telescope, options.frames);
    std::string why;
    if (!frames->open(&why)) {
      std::fprintf(stderr, "zenta-sim: cannot write frames: %s\n", why.c_str());
      return 1;
    }
  }
  auto server = std::make_shared<TCPIP_Server>(options.port, &delegate, options.bind.c_str());
  if (server->start() != 0) {
    const char* code = TCPIP_Server::errorString(-server->sock());
    // The system's own words first ("address already in use"), in the "C" locale like every
    // other line of the program; the library's code text after them.
    std::string why = server->systemError() != 0
                          ? std::string(strerror_l(server->systemError(), YcLocale()))
                          : std::string(code ? code : "unknown error");
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    if (server->systemError() != 0 && code) why += std::string(" (") + code + ")";
    std::fprintf(stderr, "zenta-sim: cannot listen on %s:%u: %s\n", options.bind.c_str(),
                 static_cast<unsigned>(options.port), why.c_str());
    return 1;
  }
  std::printf("zenta-sim listening on %s:%u\n", options.bind.c_str(),
              static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  if (frames) frames->start();
  if (options.verbose) {
    const SimSite& s = telescope.site();
    YfprintfC(stderr, "zenta-sim: site latitude %.4f, longitude %.4f, altitude %.0f m\n",
              s.latitude, s.longitude, s.altitude);
  }

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  if (options.verbose) std::fprintf(stderr, "zenta-sim: signal %d, stopping\n", sig);
  // Waits and delays end first, so that the workers can see the stop at once.
  telescope.requestStop();
  if (frames) frames->stop();
  server->stop();
  if (!server->waitForWorkers(std::chrono::seconds(3)))
    std::fprintf(stderr, "zenta-sim: connections still busy at exit\n");
  return 0;
}
