// The safe opening of our files: whatever is planted at a file's path is refused by name and
// left as it is (with the file it may point to), a named pipe never blocks, reads stop at their
// limit, replacements leave no temporary file behind on any failure, the unreadable copy comes
// from the open descriptor, the lock waits a bounded time, and below the shared root no link is
// followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "folders.h"
#include "safefile.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testenv::ScopedUmask;

// A shared root of the test's own for one scope.
class ScopedSharedRoot : public testenv::ScopedEnv {
public:
  explicit ScopedSharedRoot(const std::string& root) : ScopedEnv("SKYJOGGER_SHARED_ROOT", root) {}
};

// What stands at a path, a link not followed: kind, mode, owner, links and (for a small regular
// file) the bytes. Two snapshots are equal when nothing about it changed.
struct Standing {
  bool exists = false;
  mode_t mode = 0; // type and permission bits
  uid_t uid = 0;
  nlink_t links = 0;
  std::string target; // a link's
  std::string bytes;  // a regular file's
  bool operator==(const Standing&) const = default;
};

Standing standing(const std::string& path) {
  Standing s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.links = st.st_nlink;
  if (S_ISLNK(st.st_mode)) s.target = fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) s.bytes = testenv::readFile(path);
  return s;
}

int modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Another account's private file: owned by uid 65534, mode 0600.
std::string othersFile(const std::string& dir) {
  const std::string path = dir + "/others-private";
  testenv::writeFile(path, "another account's private bytes\n");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::fchown(fd, 65534, 65534), 0);
  EXPECT_EQ(::fchmod(fd, 0600), 0);
  ::close(fd);
  return path;
}

// Runs op on a thread of its own and waits at most limit for it; false when it did not end (the
// thread is then left where it blocks, so that a regression fails instead of hanging).
bool endsWithin(std::function<void()> op, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([op = std::move(op), done] {
    op();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- What is planted at a file's path ----------------------------------------------------

struct PlantCase {
  const char* name;
  // Puts the object at path; victim is another account's file, nowhere a path nothing uses.
  std::function<void(const std::string& path, const std::string& victim,
                     const std::string& nowhere)>
      plant;
  // The refusal's words, after the quoted path.
  const char* said;
  int code;
  bool isHardLink = false;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

const PlantCase kPlants[] = {
    {"link_to_another_accounts_file",
     [](const std::string& p, const std::string& victim, const std::string&) {
       ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
     },
     "is a symbolic link: not opened", ELOOP},
    {"dangling_link",
     [](const std::string& p, const std::string&, const std::string& nowhere) {
       ASSERT_EQ(::symlink(nowhere.c_str(), p.c_str()), 0);
     },
     "is a symbolic link: not opened", ELOOP},
    {"named_pipe",
     [](const std::string& p, const std::string&, const std::string&) {
       ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
     },
     "is a named pipe, not a regular file", EINVAL},
    {"link_to_dev_full",
     [](const std::string& p, const std::string&, const std::string&) {
       ASSERT_EQ(::symlink("/dev/full", p.c_str()), 0);
     },
     "is a symbolic link: not opened", ELOOP},
    {"folder",
     [](const std::string& p, const std::string&, const std::string&) {
       ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
     },
     "is a folder, not a regular file", EISDIR},
    {"hard_link_to_another_accounts_file",
     [](const std::string& p, const std::string& victim, const std::string&) {
       ASSERT_EQ(::link(victim.c_str(), p.c_str()), 0);
     },
     "has another hard link: not used (it may be another account's file)", EMLINK, true},
};

// Every way of opening one of our files. A plain read may go through another hard link: it
// neither writes nor publishes what it reads.
struct Opener {
  const char* name;
  std::function<bool(const std::string& path, FileError* error)> open;
  bool readsThroughAHardLink = false;
};

const Opener kOpeners[] = {
    {"read", [](const std::string& p, FileError* e) { return bool(YopenForReading(p, e)); }, true},
    {"read to write back",
     [](const std::string& p, FileError* e) { return bool(YopenForReading(p, e, true)); }},
    {"whole read",
     [](const std::string& p, FileError* e) {
       return YreadSmallFile(p, kFileSizeLimit, e).has_value();
     },
     true},
    {"append, shared mode",
     [](const std::string& p, FileError* e) { return bool(YopenForWriting(p, true, 0666, e)); }},
    {"write, own mode",
     [](const std::string& p, FileError* e) { return bool(YopenForWriting(p, false, -1, e)); }},
    {"lock",
     [](const std::string& p, FileError* e) {
       FileLock lock(p, 0666, 500ms);
       *e = lock.error();
       return lock.locked();
     }},
    {"set mode", [](const std::string& p, FileError* e) { return YsetModeOf(p, 0666, e); }},
};

class Planted : public ::testing::TestWithParam<PlantCase> {};

TEST_P(Planted, IsRefusedByNameWithinASecondAndLeftAsItIsWithWhatItPointsTo) {
  const PlantCase& c = GetParam();
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    const std::string dir = testenv::freshDir("planted");
    const std::string victim = othersFile(dir);
    const std::string nowhere = dir + "/nowhere";
    const std::string path = dir + "/ours";
    c.plant(path, victim, nowhere);
    const Standing victimBefore = standing(victim);
    const Standing plantedBefore = standing(path);

    auto opened = std::make_shared<bool>(false);
    auto error = std::make_shared<FileError>();
    ASSERT_TRUE(endsWithin([&o, path, opened, error] { *opened = o.open(path, error.get()); }, 1s))
        << "blocked";
    if (c.isHardLink && o.readsThroughAHardLink) {
      EXPECT_TRUE(*opened) << error->text;
    } else {
      EXPECT_FALSE(*opened);
      EXPECT_EQ(error->text, "'" + path + "' " + c.said);
      EXPECT_EQ(error->code, c.code);
      EXPECT_TRUE(error->refused);
    }
    EXPECT_EQ(standing(victim), victimBefore);
    EXPECT_EQ(standing(path), plantedBefore);
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, Planted, ::testing::ValuesIn(kPlants), testenv::caseName);

// Only root makes device nodes; a container without the right to says so and skips.
TEST(PlantedDevice, IsRefusedAsADevice) {
  const std::string path = testenv::freshDir("device") + "/ours";
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) // /dev/full's numbers
    GTEST_SKIP() << "cannot make a device node here";
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    FileError error;
    EXPECT_FALSE(o.open(path, &error));
    EXPECT_EQ(error.text, "'" + path + "' is a device, not a regular file");
  }
}

// A missing file is no refusal: reads say so (ENOENT), writes create it.
TEST(SafeOpen, NothingThereIsMissingNotRefused) {
  const std::string dir = testenv::freshDir("missing");
  FileError error;
  EXPECT_FALSE(YopenForReading(dir + "/none", &error));
  EXPECT_TRUE(error.missing());
  EXPECT_FALSE(error.refused);
  EXPECT_EQ(error.text, "'" + dir + "/none': No such file or directory");
  // A regular file where a folder belongs: missing too, as open(2) has it.
  testenv::writeFile(dir + "/file", "x");
  EXPECT_FALSE(YopenForReading(dir + "/file/none", &error));
  EXPECT_TRUE(error.missing());
  EXPECT_EQ(error.text, "'" + dir + "/file/none': Not a directory");
}

// The mode a writer asks for is set on the descriptor of the file it opened: exactly, whatever
// the umask, and on an own file that has another; without one, the umask and the file decide.
TEST(SafeOpen, WritersGetTheirModeOnTheDescriptor) {
  const std::string dir = testenv::freshDir("modes");
  ScopedUmask mask(077);
  struct Case {
    const char* name;
    int existing; // -1: no file yet
    int asked;
    int expected;
  } cases[] = {
      {"new, shared", -1, 0666, 0666},
      {"own file with another mode, shared", 0600, 0666, 0666},
      {"new, own mode", -1, -1, 0600},
      {"own file keeps its mode", 0640, -1, 0640},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/f" + std::to_string(n++);
    if (c.existing >= 0) {
      testenv::writeFile(path, "old\n");
      ::chmod(path.c_str(), static_cast<mode_t>(c.existing));
    }
    FileError error;
    UniqueFd fd = YopenForWriting(path, true, c.asked, &error);
    ASSERT_TRUE(fd) << error.text;
    EXPECT_EQ(modeOf(path), c.expected);
    ASSERT_EQ(::write(fd.get(), "new\n", 4), 4);
    EXPECT_TRUE(fd.close());
    EXPECT_EQ(testenv::readFile(path), c.existing >= 0 ? "old\nnew\n" : "new\n");
  }
}

// ---- Bounded reads ---------------------------------------------------------------------------

TEST(BoundedRead, StopsAtTheLimitWhateverTheFileSaysOfItsSize) {
  const std::string dir = testenv::freshDir("bounded");
  testenv::writeFile(dir + "/exact", std::string(1024, 'a'));
  testenv::writeFile(dir + "/over", std::string(1025, 'a'));
  {
    const int fd = ::open((dir + "/big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFileSizeLimit) + 1), 0); // sparse
    ::close(fd);
  }
  struct Case {
    std::string path;
    size_t limit;
    bool read;
    std::string said;
  } cases[] = {
      {dir + "/exact", 1024, true, ""},
      {dir + "/over", 1024, false, "'" + dir + "/over' is larger than 1024 bytes"},
      {dir + "/big", kFileSizeLimit, false, "'" + dir + "/big' is larger than 4 MB"},
      // Its size says 0, yet it holds more than the limit.
      {"/proc/self/status", 64, false, "'/proc/self/status' is larger than 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileError error;
    const auto bytes = YreadSmallFile(c.path, c.limit, &error);
    EXPECT_EQ(bytes.has_value(), c.read);
    EXPECT_EQ(bytes.value_or(""), c.read ? std::string(1024, 'a') : "");
    EXPECT_EQ(error.text, c.said);
    EXPECT_EQ(error.code, c.read ? 0 : EFBIG);
  }
}

// ---- Replacing a file ------------------------------------------------------------------------

TEST(AtomicWrite, TheNewFileHasExactlyItsModeAndNoTemporaryFileStays) {
  const std::string dir = testenv::freshDir("atomic");
  ScopedUmask mask(077);
  for (int mode : {0666, 0600, 0644}) {
    SCOPED_TRACE(mode);
    FileError error;
    ASSERT_TRUE(YwriteFileAtomically(dir + "/f", "v" + std::to_string(mode), mode, &error))
        << error.text;
    EXPECT_EQ(testenv::readFile(dir + "/f"), "v" + std::to_string(mode));
    EXPECT_EQ(modeOf(dir + "/f"), mode);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"f"});
  }
}

// A link planted at the path is replaced as a name: what it points to is never written.
TEST(AtomicWrite, ALinkAtThePathIsReplacedNotWrittenThrough) {
  const std::string dir = testenv::freshDir("atomic");
  const std::string victim = othersFile(dir);
  const Standing before = standing(victim);
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/f").c_str()), 0);
  ASSERT_TRUE(YwriteFileAtomically(dir + "/f", "ours", 0666, nullptr));
  EXPECT_EQ(standing(victim), before);
  EXPECT_FALSE(fs::is_symlink(dir + "/f"));
  EXPECT_EQ(testenv::readFile(dir + "/f"), "ours");
}

TEST(AtomicWrite, TheTemporaryFileIsRemovedOnEveryFailure) {
  struct Case {
    const char* name;
    // Sets the failure up in dir; returns the path to write and what must be left unchanged.
    std::function<std::string(const std::string& dir)> setUp;
    std::function<bool(const std::string& path, std::string* said)> write;
    const char* said; // after the quoted path
  };
  const auto replace = [](const std::string& path, std::string* said) {
    FileError error;
    const bool ok = YwriteFileAtomically(path, "new", 0666, &error);
    *said = error.text;
    return ok;
  };
  // In a process of its own that may write 1000 bytes, as to a disk that fills up meanwhile.
  const auto beyond = [](const char* command) {
    return [command](const std::string& path, std::string* said) {
      const std::string dir = fs::path(path).parent_path().string();
      const bool install = std::string(command) == "install-beyond";
      const testenv::Outcome r = testenv::runProgram(
          SUPPORT_HELPER_PATH,
          {command, "1000", install ? dir + "/source" : path, install ? path : "4000"});
      *said = r.out;
      return r.exited && r.code == 0;
    };
  };
  const Case cases[] = {
      {"the rename meets a folder",
       [](const std::string& dir) {
         fs::create_directories(dir + "/f/inside");
         return dir + "/f";
       },
       replace, ": Is a directory"},
      {"the disk fills up during the write",
       [](const std::string& dir) {
         testenv::writeFile(dir + "/f", "old");
         return dir + "/f";
       },
       beyond("write-beyond"), ": File too large"},
      {"the disk fills up during an install copy",
       [](const std::string& dir) {
         testenv::writeFile(dir + "/source", std::string(4000, 's'));
         return dir + "/f";
       },
       beyond("install-beyond"), ": File too large"},
      {"an install never replaces",
       [](const std::string& dir) {
         testenv::writeFile(dir + "/source", "new");
         testenv::writeFile(dir + "/f", "old");
         return dir + "/f";
       },
       [](const std::string& path, std::string* said) {
         FileError error;
         const std::string source = fs::path(path).parent_path().string() + "/source";
         const bool ok = YinstallFile(source, path, 0666, 1 << 20, &error);
         *said = error.text;
         return ok;
       },
       ": File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testenv::freshDir("failing");
    const std::string path = c.setUp(dir);
    const std::vector<std::string> entries = entriesOf(dir);
    const Standing before = standing(path);
    std::string said;
    EXPECT_FALSE(c.write(path, &said));
    EXPECT_NE(said.find("'" + path + "'" + c.said), std::string::npos) << said;
    EXPECT_EQ(entriesOf(dir), entries);
    EXPECT_EQ(standing(path), before);
  }
}

TEST(AtomicWrite, AFolderThatIsNotThereMakesNothing) {
  const std::string dir = testenv::freshDir("nofolder");
  FileError error;
  EXPECT_FALSE(YwriteFileAtomically(dir + "/missing/f", "x", 0666, &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_TRUE(entriesOf(dir).empty());
}

// A writer killed mid-write leaves its temporary file; the next writer removes those of its own
// pattern that are a minute old, every one of the pattern of earlier versions, and nothing else.
TEST(AtomicWrite, StaleTemporaryFilesOfOursGoAndEverythingElseStays) {
  const std::string dir = testenv::freshDir("stale");
  const auto make = [&](const std::string& name, bool old) {
    testenv::writeFile(dir + "/" + name, "left");
    if (old) {
      const timeval then[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
      ASSERT_EQ(::utimes((dir + "/" + name).c_str(), then), 0);
    }
  };
  make(".f.Ab3xZ9", true);    // ours, stale
  make("f.tmp.12345", false); // the ledger's of earlier versions: its writers held the lock
  make(".f.Qq1234", false);   // ours, but still being written
  make(".f.toolong1", true);  // not the pattern
  make(".g.Ab3xZ9", true);    // another file's
  make("f.tmp.12x45", true);  // not the pattern
  ASSERT_EQ(::symlink("/nowhere", (dir + "/.f.Lk0000").c_str()), 0); // no regular file
  ASSERT_TRUE(YwriteFileAtomically(dir + "/f", "new", 0666, nullptr));
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{".f.Lk0000", ".f.Qq1234", ".f.toolong1",
                                                      ".g.Ab3xZ9", "f", "f.tmp.12x45"}));
}

TEST(InstallFile, CopiesWithExactlyItsModeAndRefusesASourceAboveTheLimit) {
  const std::string dir = testenv::freshDir("install");
  ScopedUmask mask(077);
  testenv::writeFile(dir + "/source", "list");
  FileError error;
  ASSERT_TRUE(YinstallFile(dir + "/source", dir + "/copy", 0666, 4, &error)) << error.text;
  EXPECT_EQ(testenv::readFile(dir + "/copy"), "list");
  EXPECT_EQ(modeOf(dir + "/copy"), 0666);
  EXPECT_FALSE(YinstallFile(dir + "/source", dir + "/small", 0666, 3, &error));
  EXPECT_EQ(error.text, "'" + dir + "/source' is larger than 3 bytes");
  EXPECT_FALSE(fs::exists(dir + "/small"));
  // Not through a link at the target either, dangling or not.
  ASSERT_EQ(::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_FALSE(YinstallFile(dir + "/source", dir + "/dangling", 0666, 4, &error));
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
  EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"copy", "dangling", "source"}));
}

// ---- The copy of an unreadable file ----------------------------------------------------------

// Made from the descriptor the file was read through: a link put at the path afterwards (to
// another account's file) is never followed, and the copy is 0600 whatever the umask.
TEST(UnreadableCopy, ComesFromTheOpenDescriptorWith0600) {
  const std::string dir = testenv::freshDir("kept");
  const std::string victim = othersFile(dir);
  const Standing victimBefore = standing(victim);
  const std::string path = dir + "/prefs.plist";
  testenv::writeFile(path, "not a property list");
  FileError error;
  UniqueFd fd = YopenForReading(path, &error);
  ASSERT_TRUE(fd);
  std::string bytes;
  ASSERT_TRUE(YreadOpenFile(fd.get(), path, 1024, &bytes, &error));
  fs::remove(path);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  ScopedUmask mask(0);
  const auto first = YkeepUnreadableCopy(fd.get(), path, 1024, &error);
  ASSERT_TRUE(first) << error.text;
  const auto second = YkeepUnreadableCopy(fd.get(), path, 1024, &error);
  ASSERT_TRUE(second) << error.text;
  for (const std::string& kept : {*first, *second}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(kept.rfind(path + ".unreadable-", 0), 0u);
    EXPECT_EQ(testenv::readFile(kept), "not a property list");
    EXPECT_EQ(modeOf(kept), 0600);
    EXPECT_FALSE(fs::is_symlink(kept));
  }
  // Taken names get "-2", "-3", ... (unless the second ticked over in between).
  EXPECT_NE(*first, *second);
  EXPECT_EQ(standing(victim), victimBefore);

  // No copy of more than the limit, and nothing left of one.
  const size_t before = entriesOf(dir).size();
  EXPECT_FALSE(YkeepUnreadableCopy(fd.get(), path, 5, &error));
  EXPECT_EQ(error.text, "'" + path + "' is larger than 5 bytes");
  EXPECT_EQ(entriesOf(dir).size(), before);
}

// ---- The lock --------------------------------------------------------------------------------

TEST(FileLockTest, AHeldLockIsWaitedForABoundedTimeAndTakenOnceFree) {
  const std::string path = testenv::freshDir("lock") + "/f.lock";
  {
    ScopedUmask mask(077);
    FileLock first(path, 0666, 100ms);
    ASSERT_TRUE(first.locked()) << first.error().text;
    EXPECT_EQ(modeOf(path), 0666);
  }
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0); // another holder's own open file

  auto t0 = std::chrono::steady_clock::now();
  {
    FileLock busy(path, 0666, 300ms);
    const double waited = testenv::secondsSince(t0);
    EXPECT_TRUE(busy.opened());
    EXPECT_FALSE(busy.locked());
    EXPECT_EQ(busy.error().code, ETIMEDOUT);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 1.5);
  }
  // Let go while another waits: it gets the lock at once, not at its time limit.
  std::thread release([other] {
    std::this_thread::sleep_for(200ms);
    ::close(other);
  });
  t0 = std::chrono::steady_clock::now();
  {
    FileLock waiting(path, 0666, 5s);
    EXPECT_TRUE(waiting.locked()) << waiting.error().text;
    EXPECT_LT(testenv::secondsSince(t0), 2.5);
  }
  release.join();
  // The helper left behind by the time-out took the lock when it came free and let it go.
  EXPECT_TRUE(testenv::eventually([&] { return FileLock(path, 0666, 50ms).locked(); }));
}

// ---- Folders below the shared root -----------------------------------------------------------

// Another account can put a link where one of the shared tree's folders belongs: nothing is
// made, opened or created through it.
TEST(SharedTreeFolders, NoLinkBelowTheRootIsFollowed) {
  const std::string base = testenv::freshDir("tree");
  const std::string root = base + "/root";
  const std::string elsewhere = base + "/elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/Logs").c_str()), 0);
  ScopedSharedRoot shared(root);
  ScopedUmask mask(077);

  FileError error;
  EXPECT_FALSE(YmakeFolder(root + "/Logs/Skyjogger", true, 0777, &error));
  EXPECT_EQ(error.text, "'" + root + "/Logs' is a symbolic link: not followed");
  EXPECT_FALSE(YopenForWriting(root + "/Logs/app.log", true, 0666, &error));
  EXPECT_EQ(error.text, "'" + root + "/Logs' is a symbolic link: not followed");
  EXPECT_FALSE(YwriteFileAtomically(root + "/Logs/app.plist", "x", 0666, &error));
  EXPECT_TRUE(entriesOf(elsewhere).empty());

  // The root itself is the site's to choose, link or not; below a real folder all goes well,
  // new folders get the mode and one that is there keeps its own.
  ASSERT_EQ(::symlink(root.c_str(), (base + "/site").c_str()), 0);
  ScopedSharedRoot site(base + "/site");
  fs::create_directories(base + "/site/Preferences");
  ::chmod((base + "/site/Preferences").c_str(), 0755);
  EXPECT_TRUE(YmakeFolder(base + "/site/Preferences/a/b", true, 0777, &error)) << error.text;
  EXPECT_EQ(modeOf(root + "/Preferences"), 0755);
  EXPECT_EQ(modeOf(root + "/Preferences/a"), 0777);
  EXPECT_EQ(modeOf(root + "/Preferences/a/b"), 0777);
  EXPECT_TRUE(YopenForWriting(base + "/site/Preferences/a/b/f", true, 0666, &error));
  EXPECT_TRUE(fs::is_regular_file(root + "/Preferences/a/b/f"));
}

} // namespace
