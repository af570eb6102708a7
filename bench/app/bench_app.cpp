// startup_vs_bare_qt and rss_vs_bare_qt: the program's start, from the moment its process is
// made to the first paint of the jog window, and its peak resident memory at that moment,
// against a bare Qt window (a QMainWindow with one label) started and painted the same way.
// Each start is a fresh process: this program runs itself with --child=app or --child=bare, the
// child reports the time and memory at its first paint and ends. The two kinds alternate in one
// run; each figure is the median of the program over the median of the bare window.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/console.h"
#include "../common/figures.h"
#include "AppDelegate.h"
#include "AppState.h"
#include "Application.h"

namespace {

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reports at the first paint of the watched window, then ends the loop.
class FirstPaint : public QObject {
public:
  FirstPaint(QWidget* window, int64_t t0) : window_(window), t0_(t0) {}

protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!done_ && ev->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(obj);
      if (w && w->window() == window_) {
        done_ = true;
        const int64_t elapsed = monotonicNs() - t0_;
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("RESULT %lld %ld\n", static_cast<long long>(elapsed), ru.ru_maxrss);
        std::fflush(stdout);
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
      }
    }
    return false;
  }

private:
  QWidget* window_;
  int64_t t0_;
  bool done_ = false;
};

int runChild(const std::string& kind, int64_t t0, int argc, char** argv) {
  if (kind == "app") {
    YclearProcessState();
    FirstPaint* watcher = nullptr;
    const int rc = YapplicationMain(argc, argv, [&](AppDelegate& d) {
      watcher = new FirstPaint(d.controls().gpWindow, t0);
      qApp->installEventFilter(watcher);
    });
    delete watcher;
    return rc;
  }
  QApplication app(argc, argv);
  QMainWindow w;
  w.setWindowTitle("bare");
  w.setCentralWidget(new QLabel("bare"));
  w.resize(420, 330);
  FirstPaint watcher(&w, t0);
  app.installEventFilter(&watcher);
  w.show();
  return QApplication::exec();
}

struct Sample {
  double seconds;
  double maxRssKb;
};

std::vector<Sample> g_app;
std::vector<Sample> g_bare;

// Starts this program as a child of the given kind; its report, or nothing.
bool spawn(const char* kind, Sample* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const int64_t t0 = monotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    const std::string childArg = std::string("--child=") + kind;
    const std::string t0Arg = "--t0=" + std::to_string(t0);
    execl("/proc/self/exe", "bench_app", childArg.c_str(), t0Arg.c_str(), nullptr);
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto at = text.find("RESULT ");
  if (at == std::string::npos) return false;
  long long ns = 0;
  long kb = 0;
  if (std::sscanf(text.c_str() + at, "RESULT %lld %ld", &ns, &kb) != 2) return false;
  out->seconds = ns / 1e9;
  out->maxRssKb = static_cast<double>(kb);
  return true;
}

void BM_StartAlternately(benchmark::State& state) {
  for (auto _ : state) {
    Sample bare{};
    Sample app{};
    if (!spawn("bare", &bare) || !spawn("app", &app)) {
      state.SkipWithError("a child did not report its first paint");
      return;
    }
    g_bare.push_back(bare);
    g_app.push_back(app);
    state.SetIterationTime(app.seconds);
  }
}

const char* kStartup = "startup_vs_bare_qt";
const char* kRss = "rss_vs_bare_qt";

} // namespace

int main(int argc, char** argv) {
  std::string child;
  int64_t t0 = 0;
  benchfig::Reporter figures{kStartup, kRss};
  std::vector<char*> rest;
  if (!figures.takeArgs(argc, argv, &rest)) return figures.exitStatus();
  std::vector<char*> args{argv[0]};
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string a = rest[i];
    if (a.rfind("--child=", 0) == 0)
      child = a.substr(8);
    else if (a.rfind("--t0=", 0) == 0)
      t0 = std::atoll(a.c_str() + 5);
    else
      args.push_back(rest[i]);
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!child.empty()) {
    int qargc = 1;
    return runChild(child, t0, qargc, argv);
  }

  // The children's folders, logs and preferences go to a private world, kept across the runs as
  // an observer's machine keeps them (so every start after the first finds its files).
  char tmpl[] = "/tmp/bench-app-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 1;
  const std::string world = dir;
  ::setenv("HOME", world.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (world + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (world + "/.local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (world + "/.local/state").c_str(), 1);
  ::setenv("SKYJOGGER_SHARED_ROOT", (world + "/shared/Library").c_str(), 1);

  // One start of each, unmeasured, so that both find the files on disk in the page cache.
  Sample warm{};
  spawn("bare", &warm);
  spawn("app", &warm);

  benchmark::RegisterBenchmark("start_bare_then_app", BM_StartAlternately)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchfig::runPlain(std::move(args));

  std::error_code ec;
  std::filesystem::remove_all(world, ec);
  const double appT = benchfig::medianOf(g_app, &Sample::seconds);
  const double bareT = benchfig::medianOf(g_bare, &Sample::seconds);
  const double appM = benchfig::medianOf(g_app, &Sample::maxRssKb);
  const double bareM = benchfig::medianOf(g_bare, &Sample::maxRssKb);
  if (appT <= 0 || bareT <= 0 || appM <= 0 || bareM <= 0)
    return benchfig::Reporter::noMeasurement();
  std::printf("median of %zu starts: bare %.1f ms %.0f kB, program %.1f ms %.0f kB\n", g_app.size(),
              bareT * 1e3, bareM, appT * 1e3, appM);
  std::printf("\n");
  figures.report(kStartup, appT / bareT);
  figures.report(kRss, appM / bareM);
  return 0;
}
