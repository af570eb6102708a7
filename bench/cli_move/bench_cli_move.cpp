// cli_move_vs_raw: the wall time of one `skyjog move right|left --step 2` process (start to exit,
// no --hold, no confirmation: set-up decision, configuration, logs, transcript, status read,
// drag, offset, ledger) divided by that of raw_move_client, a fresh process doing the same
// connect and four exchanges with plain sockets. Paired samples, interleaved, against the same
// FakeZenta; the figure is the median ratio. Goal: at most 3.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/session.h"
#include "FakeZenta.h"

extern char** environ;

namespace {

const char* kFigure = "cli_move_vs_raw";

// Seconds from spawning the program to its exit; negative when it failed.
double timeProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

} // namespace

int main(int argc, char** argv) {
  // The program's folders, logs and ledger go to a private tree, not to the user's.
  const benchfig::Session run(argc, argv, {kFigure}, "cli");
  if (!run.ready()) return run.status();

  FakeZenta fake;
  fake.on("telel", FakeZenta::answer("30"));
  fake.on("telpa", FakeZenta::answer("50"));
  const std::string port = std::to_string(fake.port());
  // Right and left in turn: the same wire and the same work, while the ledger's total stays
  // within its limit however many samples are taken.
  auto ours = [&](bool right) {
    // The move's own four lines, as the raw client sends them: no confirmation waits after.
    return std::vector<std::string>{SKYJOG_PATH,   "move",   right ? "right" : "left",
                                    "--step",      "2",      "--host",
                                    "127.0.0.1",   "--port", port,
                                    "--no-confirm"};
  };
  const std::vector<std::string> raw{RAW_CLIENT_PATH, port};

  // The first run installs the instrument list and makes the folders: not a typical move.
  if (timeProcess(ours(true)) < 0 || timeProcess(ours(false)) < 0 || timeProcess(raw) < 0) {
    return benchfig::Reporter::noMeasurement("a warm-up run failed");
  }
  constexpr int kPairs = 41;
  std::vector<double> ratios;
  double sumOurs = 0, sumRaw = 0;
  for (int i = 0; i < kPairs; ++i) {
    // The order alternates, so that neither side always runs on a warmer machine.
    const bool rawFirst = i % 2 == 0;
    const double a = timeProcess(rawFirst ? raw : ours(i % 4 < 2));
    const double b = timeProcess(rawFirst ? ours(i % 4 < 2) : raw);
    const double r = rawFirst ? a : b;
    const double o = rawFirst ? b : a;
    if (r <= 0 || o <= 0) continue;
    ratios.push_back(o / r);
    sumOurs += o;
    sumRaw += r;
  }
  fake.stop();
  if (ratios.empty()) return benchfig::Reporter::noMeasurement();
  const double n = static_cast<double>(ratios.size());
  std::printf("skyjog move: mean %.2f ms; raw client: mean %.2f ms; %zu pairs\n",
              1000 * sumOurs / n, 1000 * sumRaw / n, ratios.size());
  run.figures.report(kFigure, benchfig::median(ratios));
  return 0;
}
