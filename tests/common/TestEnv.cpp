/*
 * Builds the temporary folder that a test process lives in and points the environment at it, then
 * offers helpers that work inside it or inspect the process. setUp() has to come first, because
 * g_root, which it fills, is the base of the paths that clearWorld(), freshDir() and
 * commaDecimalLocale() use. The scoped classes save a process-wide setting and put it back in
 * their destructors, so nested scopes unwind in reverse order.
 */
#include "TestEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace fs = std::filesystem;

namespace testenv {
namespace {
std::string g_root;
std::atomic<int> g_counter{0};

void removeRoot() {
  if (!g_root.empty()) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
}
} // namespace

void setUp() {
  // A second call keeps the world already made, so the folder and the exit handler exist once.
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/skyjogger-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  g_root = dir;
  const std::string home = g_root + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
  setenv("SKYJOGGER_SHARED_ROOT", (g_root + "/shared/Library").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::atexit(removeRoot);
}

const std::string& root() {
  return g_root;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The old value is copied before setenv(), which may invalidate the pointer from getenv(). An
  // unset variable leaves previous_ empty, and the destructor then unsets it again.
  if (const char* old = std::getenv(name)) previous_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Needs setUp() before it, as both paths are built from g_root. Only the home folder is made
// again; the shared tree stays absent until something creates it.
void clearWorld() {
  for (const std::string& dir : {g_root + "/home", g_root + "/shared"}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::create_directories(g_root + "/home");
}

std::string freshDir(const std::string& hint) {
  // The counter keeps folders with the same hint apart, also between threads: two calls with "log"
  // can give t0-log and t1-log.
  std::string p = g_root + "/t" + std::to_string(g_counter++) + "-" + hint;
  fs::create_directories(p);
  return p;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool runsInAChild(const char* variable, std::chrono::milliseconds limit) {
  // The variable is set in the child started below, so there this returns at once and the test
  // body runs instead of starting yet another child.
  if (std::getenv(variable)) return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const Outcome r = runProgram(selfPath(), {"--gtest_filter=" + name}, {{variable, "1"}}, limit);
  EXPECT_FALSE(r.stillRunning) << name << " did not end within its time: it hangs";
  EXPECT_TRUE(r.exited && r.code == 0) << r.out << r.err;
  // A filter that matches no test also exits with 0, so the exit code alone would not prove that
  // the test ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  return false;
}

bool makeFullFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The largest size the file system takes, found by halving; the file stays sparse.
  off_t lo = 0;
  off_t hi = std::numeric_limits<off_t>::max();
  // lo is always a size that was accepted, or 0, and hi the largest still possible. The + 1 puts
  // mid above lo, so each round narrows the range. With a limit of 2 and hi at 3, mid is 2 and
  // accepted, then 3 and refused, and both ends meet at 2.
  while (lo < hi) {
    const off_t mid = lo + (hi - lo) / 2 + 1;
    if (::ftruncate(fd, mid) == 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  const bool ok = ::ftruncate(fd, lo) == 0 && lo > 0;
  ::close(fd);
  return ok;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int openFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    --n; // the descriptor of the listing itself
  }
  return n;
}

int threadCount() {
  const std::string status = readFile("/proc/self/status");
  const size_t at = status.find("Threads:");
  // 8 is the length of "Threads:"; atoi() skips the blank space before the number.
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the limit, so a condition that came true during the final sleep still
  // counts, and even a zero limit tests it once.
  return cond();
}

std::string plistXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}
std::string commaDecimalLocale(std::string* why) {
  static std::once_flag once;
  static std::string name;
  static std::string failure;
  // The work is done once and its result kept, a failure included: later calls give the same name
  // and reason without trying again.
  std::call_once(once, [] {
    std::string dir = root().empty() ? std::string() : root() + "/locales";
    if (dir.empty()) {
      failure = "testenv::setUp() was not called";
      return;
    }
    std::error_code ec;
    if (fs::exists(std::string(SKYJOGGER_TEST_LOCPATH) + "/de_DE.UTF-8/LC_NUMERIC", ec)) {
      // Compiled once by the build.
      dir = SKYJOGGER_TEST_LOCPATH;
    } else {
      fs::create_directories(dir);
      // localedef exits 1 for warnings about the source that still give a usable locale, so
      // the result is judged by setlocale, not by the exit status alone.
      const std::string cmd =
          "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
      const int rc = std::system(cmd.c_str());
      if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) {
        failure = "localedef could not compile de_DE.UTF-8 (is the locales package installed?)";
        return;
      }
    }
    // LOCPATH must be set before setlocale() looks for the locale, and it stays set so that a
    // later ScopedLocale finds it too.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* before = std::setlocale(LC_ALL, nullptr);
    // Copied, because the next setlocale() may overwrite the string that before points to.
    const std::string saved = before ? before : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      failure = "de_DE.UTF-8 was compiled but setlocale refuses it";
      return;
    }
    const bool comma = std::localeconv()->decimal_point[0] == ',';
    std::setlocale(LC_ALL, saved.c_str());
    if (!comma) {
      failure = "de_DE.UTF-8 does not use a decimal comma";
      return;
    }
    name = "de_DE.UTF-8";
  });
  if (why) *why = failure;
  return name;
}

ScopedLocale::ScopedLocale(const std::string& name) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  previous_ = before ? before : "C";
  // An empty name is what commaDecimalLocale() gives on failure. It must not reach setlocale(),
  // which would take it as a request for the locale named by the environment.
  active_ = !name.empty() && std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

ScopedLocale::~ScopedLocale() {
  std::setlocale(LC_ALL, previous_.c_str());
}

} // namespace testenv
