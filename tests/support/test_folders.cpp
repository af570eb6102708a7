// The folder layout of both set-ups and the small file operations of start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "bundle.h"
#include "folders.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link reports itself and not its target. The mask 07777 keeps the
// set-id and sticky bits, so comparing with 0777 also proves those are clear: a folder with 01777
// would not match. A missing path gives -1, which equals no real mode and so fails the comparison.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// False for a missing path and, because of lstat, also for a symbolic link that leads to a folder.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
  // A null value removes the variable, while "" sets it to an empty text; the tests treat these as
  // separate cases. The old value is copied at once, since the pointer from getenv need not
  // survive the setenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Guards on the same variable nest: the inner one ends first and puts back the outer one's
  // value, so they have to be destroyed in reverse order of creation, as locals are.
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  // Tells a variable that was set to an empty text from one that was not set at all; old_ is empty
  // in both cases.
  bool had_ = false;
  std::string old_;
};

using testenv::ScopedUmask;

// A shared root of its own below a fresh folder whose parent exists (as /var/lib does).
class SharedTree : public ::testing::Test {
protected:
  // Only names the root and does not create it, so each test starts without a tree and decides
  // itself what already exists there.
  void SetUp() override {
    base_ = testenv::freshDir("shared");
    root_ = base_ + "/Library";
    env_ = std::make_unique<ScopedEnv>("SKYJOGGER_SHARED_ROOT", root_.c_str());
  }
  std::string exe() const { return YbundleExecutable(); }

  std::string base_;
  std::string root_;
  // Held by pointer because the value is known only in SetUp; it is destroyed with the fixture,
  // after the test body and the guards local to it.
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(SharedTree, SetupCreatesEveryFolderWith0777UnderARestrictiveUmask) {
  // With this mask a plain mkdir with 0777 would yield 0700, so finding 0777 below shows that the
  // setup gets its modes regardless of the umask.
  ScopedUmask mask(077);
  ASSERT_TRUE(YsharedSetup());
  for (const std::string& p :
       {root_, root_ + "/Preferences", root_ + "/Application Support",
        root_ + "/Application Support/" + exe(), root_ + "/Logs", root_ + "/Logs/" + exe()}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(isDir(p));
    EXPECT_EQ(modeOf(p), 0777);
  }
}

TEST_F(SharedTree, SetupMakesIntermediatesWhenTheRootsParentIsMissing) {
  ScopedUmask mask(077);
  // Neither Users nor Shared exists here, so the setup has to make two levels above the root, and
  // the first of them is expected to be as open as the rest.
  const std::string deeper = base_ + "/Users/Shared/Library";
  ScopedEnv env("SKYJOGGER_SHARED_ROOT", deeper.c_str());
  ASSERT_TRUE(YsharedSetup());
  EXPECT_EQ(modeOf(base_ + "/Users"), 0777);
  EXPECT_EQ(modeOf(deeper + "/Preferences"), 0777);
  EXPECT_EQ(modeOf(deeper + "/Logs/" + exe()), 0777);
}

TEST_F(SharedTree, SetupAddsMissingLogsToAnExistingTree) {
  ScopedUmask mask(077);
  // These folders are made under the mask and so start as 0700; only the modes of the newly added
  // Logs folders are checked.
  fs::create_directories(root_ + "/Preferences");
  fs::create_directories(root_ + "/Application Support/" + exe());
  ASSERT_TRUE(YsharedSetup());
  EXPECT_EQ(modeOf(root_ + "/Logs"), 0777);
  EXPECT_EQ(modeOf(root_ + "/Logs/" + exe()), 0777);
}

TEST_F(SharedTree, SetupOfAnExistingTreeIsTrueAndLeavesItsModesAlone) {
  ASSERT_TRUE(YsharedSetup());
  ::chmod((root_ + "/Preferences").c_str(), 0755);
  // The second call finds every folder present. The 0755 set in between has to survive, so a mode
  // somebody chose for an existing folder is not widened again.
  EXPECT_TRUE(YsharedSetup());
  EXPECT_EQ(modeOf(root_ + "/Preferences"), 0755);
}

// The order matters: Preferences comes before Application Support and Logs, so a failure there
// must leave both of the later ones unmade.
TEST_F(SharedTree, SetupFailsAndCreatesNothingMoreWhenPreferencesIsBlocked) {
  struct Case {
    const char* name;
    bool fileAtRoot; // else a file where Preferences belongs
  };
  for (const Case c : {Case{"file at Preferences", false}, Case{"file at the root", true}}) {
    SCOPED_TRACE(c.name);
    const std::string base = testenv::freshDir("blocked");
    const std::string root = base + "/Library";
    ScopedEnv env("SKYJOGGER_SHARED_ROOT", root.c_str());
    if (c.fileAtRoot) {
      testenv::writeFile(root, "not a folder");
    } else {
      fs::create_directories(root);
      testenv::writeFile(root + "/Preferences", "not a folder");
    }
    EXPECT_FALSE(YsharedSetup());
    // With a file at the root this path runs through a non-folder; fs::exists reports that as
    // absent and does not throw.
    EXPECT_FALSE(fs::exists(root + "/Application Support"));
    EXPECT_FALSE(fs::exists(root + "/Logs"));
  }
}

// The step after Preferences: a file blocks the innermost folder, and the setup has to stop before
// it reaches Logs.
TEST_F(SharedTree, SetupFailsWhenTheApplicationFolderIsBlockedAndMakesNoLogs) {
  fs::create_directories(root_ + "/Application Support");
  testenv::writeFile(root_ + "/Application Support/" + exe(), "file");
  EXPECT_FALSE(YsharedSetup());
  EXPECT_FALSE(fs::exists(root_ + "/Logs"));
}

TEST_F(SharedTree, SetupFailsWhenTheLogsFolderIsBlocked) {
  fs::create_directories(root_ + "/Logs");
  testenv::writeFile(root_ + "/Logs/" + exe(), "file");
  EXPECT_FALSE(YsharedSetup());
}

// The parent folder must be opened to 0777 too, not just the application's own folder, because the
// call may be the first to create either.
TEST_F(SharedTree, SharedAppSupportFolderIsMadeWith0777AndStoredThroughOut) {
  ScopedUmask mask(077);
  std::string out;
  const std::string path = YappSupportFolder(&out, true);
  EXPECT_EQ(path, root_ + "/Application Support/" + exe());
  EXPECT_EQ(out, path);
  EXPECT_EQ(modeOf(root_ + "/Application Support"), 0777);
  EXPECT_EQ(modeOf(path), 0777);
}

TEST_F(SharedTree, SharedAppSupportFolderIsReturnedEvenWhenItCannotBeMade) {
  // A file takes the place of the root, so nothing can be created below it. The path is still
  // expected in full, so a caller cannot take a non-empty result as proof that the folder exists.
  testenv::writeFile(base_ + "/Library", "file");
  EXPECT_EQ(YappSupportFolder(nullptr, true), root_ + "/Application Support/" + exe());
}

TEST_F(SharedTree, SharedLogsFolderIsTheRootsLogsAndCreatesNothing) {
  EXPECT_EQ(YsharedLogsFolder(), root_ + "/Logs");
  EXPECT_FALSE(fs::exists(root_));
}

TEST(SharedRoot, EnvironmentOverridesTheBuildSetting) {
  {
    ScopedEnv env("SKYJOGGER_SHARED_ROOT", "/srv/observers/Library");
    EXPECT_EQ(YsharedRoot(), "/srv/observers/Library");
  }
  // An empty variable counts as unset. The cast gives both list elements the type const char*; a
  // bare nullptr beside "" would leave the loop's list without a single element type.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("SKYJOGGER_SHARED_ROOT", unset);
    EXPECT_EQ(YsharedRoot(), SHARED_ROOT_BUILD_SETTING);
  }
}

// Per-user folders -----------------------------------------------------------------------------

TEST(UserFolders, XdgVariablesWithDefaults) {
  const std::string home = testenv::freshDir("home");
  // Pins the home folder, so that the expected defaults are known: with HOME=/tmp/h, the data
  // folder falls back to /tmp/h/.local/share.
  ScopedEnv h("HOME", home.c_str());
  struct Case {
    const char* variable;
    // Each row pairs a variable with the function that reads it, so one loop body covers all three
    // folders.
    std::string (*get)();
    const char* fallback;
  };
  for (const Case c : {Case{"XDG_DATA_HOME", YuserAppSupportFolder, "/.local/share"},
                       Case{"XDG_STATE_HOME", YuserLibraryFolder, "/.local/state"},
                       Case{"XDG_CONFIG_HOME", YuserConfigFolder, "/.config"}}) {
    SCOPED_TRACE(c.variable);
    {
      ScopedEnv v(c.variable, "/somewhere/else");
      EXPECT_EQ(c.get(), "/somewhere/else");
    }
    {
      ScopedEnv v(c.variable, nullptr);
      EXPECT_EQ(c.get(), home + c.fallback);
    }
    {
      // The XDG rules ignore relative paths.
      ScopedEnv v(c.variable, "relative/path");
      EXPECT_EQ(c.get(), home + c.fallback);
    }
  }
}

TEST(UserFolders, HomeFallsBackToThePasswordDatabase) {
  // With HOME removed, a non-empty result has to come from somewhere other than the environment.
  ScopedEnv h("HOME", nullptr);
  EXPECT_FALSE(YhomeFolder().empty());
  EXPECT_FALSE(YloginName().empty());
}

class UserAppSupport : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = testenv::freshDir("home");
    homeEnv_ = std::make_unique<ScopedEnv>("HOME", home_.c_str());
  }
  // The application's support folder while XDG_DATA_HOME names data; *out as the call gives it.
  static std::string supportFolderIn(const std::string& data, std::string* out = nullptr) {
    // The variable is restored on return; the results are strings of their own and stay valid
    // after that.
    ScopedEnv v("XDG_DATA_HOME", data.c_str());
    return YappSupportFolder(out, false);
  }
  std::string home_;
  std::unique_ptr<ScopedEnv> homeEnv_;
};

TEST_F(UserAppSupport, ExistingFolderGetsOnlyTheLastFolderWithDefaultPermissions) {
  // Here the umask is meant to count: 0777 without 022 gives the 0755 expected below, unlike the
  // shared folders, which ignore it.
  ScopedUmask mask(022);
  const std::string data = home_ + "/data";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0700);
  std::string out;
  const std::string path = supportFolderIn(data, &out);
  EXPECT_EQ(path, data + "/" + YbundleExecutable());
  EXPECT_EQ(out, path);
  EXPECT_EQ(modeOf(path), 0755);
  EXPECT_EQ(modeOf(data), 0700);
  // The one entry is data itself, which shows that no fallback folder was made beside it in the
  // home folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1);
}

TEST_F(UserAppSupport, MissingDataFolderIsMadeFirst) {
  // None of a, b and share exists, so the whole chain must be made before the application's
  // folder.
  const std::string data = home_ + "/a/b/share";
  const std::string path = supportFolderIn(data);
  EXPECT_EQ(path, data + "/" + YbundleExecutable());
  EXPECT_TRUE(isDir(path));
}

TEST_F(UserAppSupport, FallsBackToTheHomeFolderWhenNoDataFolderCanExist) {
  // A regular file where the data folder belongs: the platform names no such folder.
  const std::string data = home_ + "/share";
  testenv::writeFile(data, "file");
  const std::string path = supportFolderIn(data);
  // The application's folder goes directly into the home folder under its plain name.
  EXPECT_EQ(path, home_ + "/" + YbundleExecutable());
  EXPECT_TRUE(isDir(path));
}

TEST_F(UserAppSupport, ExistingApplicationFolderIsKept) {
  const std::string data = home_ + "/share";
  fs::create_directories(data + "/" + YbundleExecutable());
  testenv::writeFile(data + "/" + YbundleExecutable() + "/instruments.xml", "x");
  EXPECT_EQ(supportFolderIn(data), data + "/" + YbundleExecutable());
  // The file inside shows that the folder was left in place and not emptied or made anew.
  EXPECT_EQ(testenv::readFile(data + "/" + YbundleExecutable() + "/instruments.xml"), "x");
}

// File operations ------------------------------------------------------------------------------

TEST(CopyFile, CopiesContentAndMode) {
  const std::string dir = testenv::freshDir("copy");
  testenv::writeFile(dir + "/a", "instrument list");
  ::chmod((dir + "/a").c_str(), 0640);
  ASSERT_TRUE(YcopyFile((dir + "/a").c_str(), (dir + "/b").c_str()));
  EXPECT_EQ(testenv::readFile(dir + "/b"), "instrument list");
  // A new file under the common umask 022 would get 0644, so 0640 shows that the mode was taken
  // from the source.
  EXPECT_EQ(modeOf(dir + "/b"), 0640);
}

TEST(CopyFile, NeverOverwritesAndFailsWithoutSource) {
  const std::string dir = testenv::freshDir("copy");
  testenv::writeFile(dir + "/src", "new");
  testenv::writeFile(dir + "/existing", "old");
  ::symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str());
  fs::create_directories(dir + "/folder");
  struct Case {
    const char* source;
    const char* target;
  };
  // A dangling link counts as an existing target, and a folder as target does not mean "copy into
  // it". The last two rows fail for want of a source and of a parent folder.
  for (const Case c : {Case{"src", "existing"}, Case{"src", "dangling"}, Case{"src", "folder"},
                       Case{"missing", "fresh"}, Case{"src", "no/such/dir/file"}}) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    EXPECT_FALSE(YcopyFile((dir + "/" + c.source).c_str(), (dir + "/" + c.target).c_str()));
  }
  EXPECT_EQ(testenv::readFile(dir + "/existing"), "old");
  EXPECT_FALSE(fs::exists(dir + "/fresh"));
  // A copy that followed the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
  EXPECT_TRUE(fs::is_empty(dir + "/folder"));
  EXPECT_FALSE(YcopyFile(nullptr, (dir + "/x").c_str()));
  EXPECT_FALSE(YcopyFile((dir + "/src").c_str(), nullptr));
}

TEST(CopyFile, CopiesAFolderTree) {
  const std::string dir = testenv::freshDir("copy");
  fs::create_directories(dir + "/tree/sub");
  testenv::writeFile(dir + "/tree/sub/f", "deep");
  // The same function takes a folder as source and copies its nested content to a target that does
  // not exist yet.
  ASSERT_TRUE(YcopyFile((dir + "/tree").c_str(), (dir + "/copy").c_str()));
  EXPECT_EQ(testenv::readFile(dir + "/copy/sub/f"), "deep");
}

struct PermissionCase {
  unsigned owner, group, others;
  int mode; // -1: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PermissionCase. It prints the digits, such as 755, in place of raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) {
  *os << c.owner << c.group << c.others;
}

class SetPermissions : public ::testing::TestWithParam<PermissionCase> {};

// The digits combine as octal places: 7, 5, 5 is 7*64 + 5*8 + 5 = 493, or 0755. The file starts at
// 0604, a mode that no row expects, so a refused call can be seen to have changed nothing. The
// mask of 077 must have no influence.
TEST_P(SetPermissions, FormsTheModeFromOctalDigits) {
  const PermissionCase c = GetParam();
  const std::string file = testenv::freshDir("perm") + "/f";
  testenv::writeFile(file, "x");
  ::chmod(file.c_str(), 0604);
  ScopedUmask mask(077);
  EXPECT_EQ(YsetPermissions(file.c_str(), c.owner, c.group, c.others), c.mode >= 0);
  EXPECT_EQ(modeOf(file), c.mode >= 0 ? c.mode : 0604);
}

// Mode 0 is a valid result and distinct from -1. An owner digit of 8 is octal 10 and, moved up six
// bits, gives 01000, beyond the nine permission bits; a 9 for the others is octal 11 and would
// spill into the group's place.
INSTANTIATE_TEST_SUITE_P(
    Digits, SetPermissions,
    ::testing::Values(PermissionCase{6, 6, 6, 0666}, PermissionCase{7, 7, 7, 0777},
                      PermissionCase{7, 5, 5, 0755}, PermissionCase{6, 4, 0, 0640},
                      PermissionCase{0, 0, 0, 0},
                      // A digit above 7 would reach the set-id bits.
                      PermissionCase{8, 6, 6, -1}, PermissionCase{6, 6, 9, -1}));

TEST(SetPermissionsPath, MissingPathFails) {
  const std::string dir = testenv::freshDir("perm");
  EXPECT_FALSE(YsetPermissions((dir + "/missing").c_str(), 6, 6, 6));
  EXPECT_FALSE(YsetPermissions(nullptr, 6, 6, 6));
}

TEST(FileReadable, ExistingMissingAndNull) {
  const std::string dir = testenv::freshDir("readable");
  testenv::writeFile(dir + "/f", "x");
  EXPECT_TRUE(YfileReadable((dir + "/f").c_str()));
  EXPECT_FALSE(YfileReadable((dir + "/missing").c_str()));
  EXPECT_FALSE(YfileReadable(nullptr));
  EXPECT_FALSE(YfileReadable(""));
}

TEST(CreateFolder, WithoutIntermediatesFailsOnAnExistingFolder) {
  const std::string dir = testenv::freshDir("create");
  EXPECT_TRUE(YcreateFolder(dir + "/a", false, 0777));
  EXPECT_FALSE(YcreateFolder(dir + "/a", false, 0777));
  // With intermediates allowed, an existing folder counts as success; without them the same folder
  // is a failure, as with plain mkdir.
  EXPECT_TRUE(YcreateFolder(dir + "/a", true, 0777));
  EXPECT_FALSE(YcreateFolder(dir + "/x/y", false, 0777));
}

TEST(System, OsVersionComesFromTheKernelRelease) {
  // Starting from -1 lets the checks below notice an output that was never written, since zero is
  // a valid minor or patch number.
  int32_t major = -1, minor = -1, patch = -1;
  YosVersion(&major, &minor, &patch);
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
  EXPECT_GE(patch, 0);
  YosVersion(nullptr, nullptr, nullptr); // every output may be left out
}

TEST(System, AppNapNeverNeedsARestart) {
  EXPECT_TRUE(YdisableAppNap());
  EXPECT_TRUE(YdisableAppNap());
}

// Resources, found relative to the running executable -----------------------------------------

class ResourceLookup : public ::testing::Test {
protected:
  // Copies the helper program to dir/relativeExe and asks it for a resource.
  std::string lookUp(const std::string& dir, const std::string& relativeExe, const char* name,
                     const char* type) {
    // The lookup starts from the location of the running program, so the helper really has to run
    // from inside the tree under test.
    const std::string exe = dir + "/" + relativeExe;
    fs::create_directories(fs::path(exe).parent_path());
    // Overwriting allows several lookups in one tree with the same program path, as the test of
    // missing names does.
    fs::copy_file(SUPPORT_HELPER_PATH, exe, fs::copy_options::overwrite_existing);
    testenv::ChildProcess child({exe, "resource", name, type});
    EXPECT_EQ(child.wait(std::chrono::seconds(20)).code, 0);
    std::string out = child.out();
    // The helper ends its answer with a newline and prints an empty line for a resource it did not
    // find, so that case becomes an empty string here.
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
};

TEST_F(ResourceLookup, BuildTreeInstalledTreeAndIconsSubfolder) {
  struct Case {
    const char* exe;
    const char* file; // relative to the tree
    const char* name;
    const char* type;
  };
  // The first three rows are build trees with the program one to three folders deep, so the search
  // must climb a varying number of levels. The last two are installed trees. Icons are asked for
  // by bare name, although they lie in a subfolder.
  for (const Case c :
       {Case{"tests/support/prog", "resources/instruments.xml", "instruments", "xml"},
        Case{"app/prog", "resources/instruments.xml", "instruments", "xml"},
        Case{"bench/x/y/prog", "resources/icons/AlertNoteIcon.png", "AlertNoteIcon", "png"},
        Case{"bin/prog", "share/skyjogger/instruments.xml", "instruments", "xml"},
        Case{"bin/prog", "share/skyjogger/icons/Skyjogger.png", "Skyjogger", "png"}}) {
    SCOPED_TRACE(std::string(c.exe) + " finds " + c.file);
    const std::string tree = testenv::freshDir("tree");
    fs::create_directories(fs::path(tree + "/" + c.file).parent_path());
    testenv::writeFile(tree + "/" + c.file, "resource");
    const std::string found = lookUp(tree, c.exe, c.name, c.type);
    // Must stop the test here, because fs::equivalent throws for a path that does not exist.
    ASSERT_FALSE(found.empty());
    // Compares the files themselves and not their spelling, since the path found may contain ".."
    // or links.
    EXPECT_TRUE(fs::equivalent(found, tree + "/" + c.file)) << found;
  }
}

TEST_F(ResourceLookup, MissingOrEscapingNamesFindNothing) {
  const std::string tree = testenv::freshDir("tree");
  fs::create_directories(tree + "/resources");
  // The file really exists at resources/../secret.xml, so the empty answer for "../secret" shows
  // that the name was refused and not merely that nothing was there.
  testenv::writeFile(tree + "/secret.xml", "outside");
  EXPECT_EQ(lookUp(tree, "app/prog", "no-such-resource", "xml"), "");
  EXPECT_EQ(lookUp(tree, "app/prog", "../secret", "xml"), "");
}

TEST(Bundle, InformationFromTheBuildSettings) {
  EXPECT_STRNE(YbundleExecutable(), "");
  EXPECT_STRNE(YbundleIdentifier(), "");
  EXPECT_STRNE(YbundleShortVersion(), "");
  EXPECT_STRNE(YbundleVersion(), "");
  // Checks only a part of the path, so the rest of the address may change without breaking the
  // test.
  EXPECT_NE(std::string(YhelpURL()).find("/Software/Skyjog"), std::string::npos);
}

} // namespace
