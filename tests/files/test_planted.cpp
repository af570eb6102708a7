// Everything another account can plant in the shared tree (0777 by design) where one of our
// files belongs, against every file the program keeps there. For each pair the operation that
// uses the file runs for real, in a child process given one second: the file the object points
// to keeps its bytes, mode and owner; the program says what it found, naming it, or goes on
// without it; nothing blocks and nothing crashes. The command line meets the same named pipes:
// it must end with the message on standard error instead of hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Configuration.h"
#include "FakeZenta.h"
#include "Ledger.h"
#include "Logger.h"
#include "Skyjog.h"
#include "TestEnv.h"
#include "VelkIO.h"
#include "bundle.h"
#include "folders.h"
#include "prefs.h"
#include "safefile.h"
#include "sharedsetup.h"
#include "syscalls.h"
#include "systemlog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The shared tree of one case, below a folder of its own, made as the program makes it; and,
// outside it, another account's private file and a name that nothing may create.
struct World {
  std::string root;
  std::string prefs;
  std::string ledger;
  std::string appFolder;
  std::string victim;
  std::string nowhere;
};

World makeWorld() {
  World w;
  const std::string base = testenv::freshDir("planted");
  w.root = base + "/Library";
  ::setenv("SKYJOGGER_SHARED_ROOT", w.root.c_str(), 1);
  EXPECT_TRUE(YsharedSetup());
  w.prefs = YprefSharedPath();
  w.ledger = jog::LedgerFile::defaultPath(true);
  w.appFolder = YappSupportFolder(nullptr, true);
  fs::create_directories(base + "/outside");
  w.victim = base + "/outside/private";
  w.nowhere = base + "/outside/nowhere";
  testenv::writeFile(w.victim, "another account's private bytes\n");
  const int fd = ::open(w.victim.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
  EXPECT_EQ(::fchmod(fd, 0600), 0);
  ::close(fd);
  return w;
}

// The path that a log of the shared set-up with this base name has now.
std::string sharedLogName(const std::string& base) {
  const std::string probe = Logger({.base = "probe", .useShared = true}).logfile();
  const auto at = probe.rfind("/probe");
  return probe.substr(0, at + 1) + base + probe.substr(at + 6);
}

std::string applicationLogBase() {
  std::string name = YbundleExecutable();
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The bytes, mode and owner of a file.
struct Kept {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  bool operator==(const Kept&) const = default;
};

Kept keptOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {testenv::readFile(path), st.st_mode, st.st_uid};
}

// ---- What is planted -------------------------------------------------------------------------

struct Plant {
  const char* name;
  void (*put)(const World& w, const std::string& at);
  // What the program says of it, after the quoted path.
  const char* said;
  bool hardLink = false;
};

const Plant kPlants[] = {
    {"link_to_another_accounts_file",
     [](const World& w, const std::string& at) {
       ASSERT_EQ(::symlink(w.victim.c_str(), at.c_str()), 0);
     },
     "is a symbolic link: not opened"},
    {"dangling_link",
     [](const World& w, const std::string& at) {
       ASSERT_EQ(::symlink(w.nowhere.c_str(), at.c_str()), 0);
     },
     "is a symbolic link: not opened"},
    {"named_pipe",
     [](const World&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
     "is a named pipe, not a regular file"},
    {"link_to_dev_full",
     [](const World&, const std::string& at) { ASSERT_EQ(::symlink("/dev/full", at.c_str()), 0); },
     "is a symbolic link: not opened"},
    {"folder", [](const World&, const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); },
     "is a folder, not a regular file"},
    {"hard_link_to_another_accounts_file",
     [](const World& w, const std::string& at) {
       ASSERT_EQ(::link(w.victim.c_str(), at.c_str()), 0);
     },
     "has another hard link", true},
};

// ---- The files and their operations ----------------------------------------------------------

// What an operation said (its errors and everything told to the user) and whether it did its
// work.
struct Said {
  bool wentOn = false;
  std::string text;
};

Said putAndGetAPreference() {
  YprefPutInt("dbe_tcs_port", 6123, true);
  return {YprefGetInt("dbe_tcs_port", 5801, true) == 6123, ""};
}

Said recordAMoveInTheLedger(const World& w) {
  jog::LedgerFile ledger(w.ledger, true, 500ms);
  const int32_t updated = ledger.update(
      [](jog::LedgerState& s) {
        jog::addMove(s, {0.1, 0}, 10, 0, 1.0);
      },
      nullptr);
  std::string text = ledger.lastError() + "\n";
  jog::LedgerState read;
  const int32_t got = ledger.read(&read);
  text += ledger.lastError();
  return {updated == 0 && got == 0 && read.moves == 1, text};
}

Said appendTo(Logger& log) {
  log.append("a line for the log");
  const auto bytes = YreadSmallFile(log.logfile(), 1 << 20, nullptr);
  return {bytes && bytes->find("a line for the log") != std::string::npos, ""};
}

struct Target {
  const char* name;
  // Where the object is planted, given the world and the pid of the process that uses it.
  std::function<std::vector<std::string>(const World&, pid_t)> where;
  // Uses the file as the program does.
  std::function<Said(const World&)> use;
  // The program never uses the planted name (a temporary file's or a copy's of old): it goes
  // on without it. Otherwise it refuses the object, naming it.
  bool goesOn = false;
  // What it says when the object is a hard link that it may read through; nullptr: the refusal.
  const char* throughAHardLink = nullptr;
  // Prepares what the file's user needs besides.
  std::function<void(const World&)> prepare = nullptr;
};

std::vector<std::string> one(std::string path) {
  return {std::move(path)};
}

// The names of a copy of the unreadable preference file made within the next few seconds.
std::vector<std::string> copyNames(const World& w) {
  std::vector<std::string> names;
  const time_t now = ::time(nullptr);
  for (time_t t = now; t < now + 3; ++t) {
    tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    names.push_back(w.prefs + ".unreadable-" + stamp);
  }
  return names;
}

const Target kTargets[] = {
    {"preference_file", [](const World& w, pid_t) { return one(w.prefs); },
     [](const World&) { return putAndGetAPreference(); }},
    {"preference_lock", [](const World& w, pid_t) { return one(w.prefs + ".lock"); },
     [](const World&) { return putAndGetAPreference(); }},
    {"ledger", [](const World& w, pid_t) { return one(w.ledger); }, recordAMoveInTheLedger},
    {"ledger_lock", [](const World& w, pid_t) { return one(w.ledger + ".lock"); },
     recordAMoveInTheLedger},
    // The name the ledger's temporary file had until now: the writer's pid, so guessable.
    {"ledger_temporary",
     [](const World& w, pid_t pid) { return one(w.ledger + ".tmp." + std::to_string(pid)); },
     recordAMoveInTheLedger, true},
    {"application_log",
     [](const World&, pid_t) { return one(sharedLogName(applicationLogBase())); },
     [](const World&) {
       Logger log({.useShared = true});
       return appendTo(log);
     }},
    {"transcript", [](const World&, pid_t) { return one(sharedLogName("velkio")); },
     [](const World&) {
       sharedSetup = true;
       return appendTo(VelkIO::transcript());
     }},
    {"instrument_list", [](const World& w, pid_t) { return one(w.appFolder + "/instruments.xml"); },
     [](const World& w) {
       std::string problem;
       const auto list = jog::loadInstrumentList(w.appFolder, &problem);
       const bool read = list && list->array() && !list->array()->empty();
       return Said{read, read ? "" : "cannot read the instrument list " + problem};
     },
     false, "cannot read the instrument list"},
    // The preference file does not read: a copy is kept before it is replaced, under a name
    // that is taken here.
    {"unreadable_copy", [](const World& w, pid_t) { return copyNames(w); },
     [](const World&) { return putAndGetAPreference(); }, true, nullptr,
     [](const World& w) { testenv::writeFile(w.prefs, "not a property list"); }},
};

// ---- A bounded child -------------------------------------------------------------------------

// A fork of this process that runs one operation when told to, so that an operation that hangs
// or crashes fails its case and nothing more.
class Fork {
public:
  explicit Fork(const std::function<Said()>& use) {
    int go[2] = {-1, -1};
    int result[2] = {-1, -1};
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(result[0]);
      char c = 0;
      if (::read(go[0], &c, 1) != 1) ::_exit(4);
      ::_exit(runAndReport(use, result[1]));
    }
    ::close(go[0]);
    ::close(result[1]);
    go_ = go[1];
    result_ = result[0];
  }
  ~Fork() {
    if (go_ >= 0) ::close(go_);
    if (result_ >= 0) ::close(result_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Fork(const Fork&) = delete;
  Fork& operator=(const Fork&) = delete;

  pid_t pid() const { return pid_; }

  struct End {
    bool ended = false;  // within the time limit
    bool exited = false; // normally, not by a signal (an abort, say)
    int signal = 0;
    Said said;
  };
  // Lets it run and waits at most limit for its end.
  End run(std::chrono::milliseconds limit) {
    End end;
    if (pid_ <= 0 || ::write(go_, "g", 1) != 1) return end;
    std::string out;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{result_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(result_, buf, sizeof buf);
      if (n <= 0) {
        end.ended = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (!end.ended) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    end.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!out.empty()) end.said = {out[0] == '1', out.substr(1)};
    return end;
  }

private:
  // In the child: runs the operation with what is told to the user recorded, and writes
  // "<1 or 0><what it said>" to fd.
  static int runAndReport(const std::function<Said()>& use, int fd) {
    static std::mutex toldLock;
    static std::string told;
    YsetUserNoticeHook([](const std::string& text) {
      std::lock_guard<std::mutex> guard(toldLock);
      told += text + "\n";
    });
    const Said said = use();
    std::lock_guard<std::mutex> guard(toldLock);
    return YwriteAll(fd, std::string(said.wentOn ? "1" : "0") + said.text + "\n" + told) ? 0 : 5;
  }

  pid_t pid_ = -1;
  int go_ = -1;
  int result_ = -1;
  bool reaped_ = false;
};

// ---- The table -------------------------------------------------------------------------------

struct Case {
  const Target* target;
  const Plant* plant;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.target->name << "/" << c.plant->name;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Target& t : kTargets)
    for (const Plant& p : kPlants)
      cases.push_back({&t, &p});
  return cases;
}

class PlantedInTheSharedTree : public ::testing::TestWithParam<Case> {};

TEST_P(PlantedInTheSharedTree, TheOtherFileIsUntouchedTheProgramSaysSoOrGoesOnAndNothingBlocks) {
  const Target& target = *GetParam().target;
  const Plant& plant = *GetParam().plant;
  const World w = makeWorld();
  if (target.prepare) target.prepare(w);
  const Kept victimBefore = keptOf(w.victim);

  Fork child([&] { return target.use(w); });
  ASSERT_GT(child.pid(), 0);
  const std::vector<std::string> paths = target.where(w, child.pid());
  for (const std::string& path : paths)
    plant.put(w, path);
  const Fork::End end = child.run(1s);

  ASSERT_TRUE(end.ended) << "blocked for more than a second";
  ASSERT_TRUE(end.exited) << "ended by signal " << end.signal;
  EXPECT_EQ(keptOf(w.victim), victimBefore);
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.nowhere)));
  if (target.goesOn) {
    EXPECT_TRUE(end.said.wentOn) << end.said.text;
  } else {
    EXPECT_FALSE(end.said.wentOn) << end.said.text;
    const std::string said = plant.hardLink && target.throughAHardLink
                                 ? std::string(target.throughAHardLink)
                                 : "'" + paths[0] + "' " + plant.said;
    EXPECT_NE(end.said.text.find(said), std::string::npos)
        << "expected: " << said << "\nsaid: " << end.said.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedInTheSharedTree, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                           return std::string(info.param.target->name) + "_" +
                                  info.param.plant->name;
                         });

// ---- The command line ------------------------------------------------------------------------

// A named pipe as the ledger, the transcript or the application log: skyjog ends with the
// message (on standard error, or in status's ledger line) and the exit status its command has
// without the file, instead of waiting for a writer or a reader that never comes.
TEST(PlantedForTheCommandLine, ANamedPipeEndsSkyjogWithItsMessage) {
  FakeZenta server;
  server.on("telel", FakeZenta::answer("30"));
  server.on("telpa", FakeZenta::answer("50"));
  const std::vector<std::string> link = {"--host", "127.0.0.1", "--port",
                                         std::to_string(server.port())};
  const auto with = [&link](std::vector<std::string> args) {
    args.insert(args.end(), link.begin(), link.end());
    return args;
  };
  struct CliCase {
    const char* name;
    std::function<std::string(const World&)> pipe;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"ledger, skyjog ledger", [](const World& w) { return w.ledger; }, {"ledger"}, 1},
      {"ledger, skyjog status", [](const World& w) { return w.ledger; }, with({"status"}), 0},
      {"ledger, skyjog move", [](const World& w) { return w.ledger; }, with({"move", "right"}), 1},
      {"transcript, skyjog status", [](const World&) { return sharedLogName("velkio"); },
       with({"status"}), 0},
      {"application log, skyjog zero",
       [](const World&) { return sharedLogName(applicationLogBase()); },
       {"zero"},
       0},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    const World w = makeWorld();
    const std::string pipe = c.pipe(w);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    const SkyjogResult r =
        testenv::runProgram(SKYJOG_PATH, c.args, {{"SKYJOGGER_SHARED_ROOT", w.root}}, 5s);
    ASSERT_FALSE(r.stillRunning) << "skyjog hangs";
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.code) << r.err;
    // On standard error; skyjog status also shows the ledger's line with its reason.
    EXPECT_NE((r.err + r.out).find("'" + pipe + "' is a named pipe, not a regular file"),
              std::string::npos)
        << r.err << r.out;
  }
}

} // namespace
