// The preference store: both back-ends kept apart, the shared file's rules, the failure lines,
// the conversions of the readers, and the per-user defaults across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "NoticeRecorder.h"
#include "TestEnv.h"
#include "bundle.h"
#include "folders.h"
#include "plist.h"
#include "prefs.h"
#include "systemlog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Every test gets a shared root of its own with the Preferences folder made as the shared
// set-up makes it; tests of a missing folder remove or block it.
class Prefs : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = testenv::freshDir("shared") + "/Library";
    sharedRoot_.emplace("SKYJOGGER_SHARED_ROOT", root_);
    ASSERT_TRUE(YcreateFolder(root_ + "/Preferences", true, 0777));
    file_ = YprefSharedPath();
  }
  PlistDict fileDict() {
    auto v = YreadPlist(file_);
    if (!v || !v->dict()) return {};
    return *v->dict();
  }
  std::string root_;
  std::optional<testenv::ScopedEnv> sharedRoot_;
  std::string file_;
};

TEST_F(Prefs, SharedFileIsNamedAfterTheBundleIdentifier) {
  EXPECT_EQ(file_, root_ + "/Preferences/" + YbundleIdentifier() + ".plist");
}

TEST_F(Prefs, ReadsWithoutAnyFileGiveTheDefaults) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "per-user");
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 5555, shared), 5555);
    EXPECT_EQ(YprefGetDouble("dbe_offset", -120.5, shared), -120.5);
    char host[128];
    EXPECT_STREQ(YprefGetCString("dbe_tcs_host", "localhost", host, sizeof host, shared),
                 "localhost");
    EXPECT_EQ(YprefGetString("dbe_tcs_host", "localhost", shared), "localhost");
  }
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(YprefLoadShared().has_value());
  EXPECT_FALSE(YprefGetShared("dbe_tcs_port").has_value());
}

TEST_F(Prefs, BackEndsNeverSeeEachOthersKeys) {
  for (bool writeShared : {true, false}) {
    SCOPED_TRACE(writeShared ? "written shared" : "written per-user");
    const std::string k = writeShared ? "dbe_a" : "dbe_b";
    YprefPutInt((k + "_int").c_str(), 7, writeShared);
    YprefPutDouble((k + "_real").c_str(), 1.5, writeShared);
    YprefPutCString((k + "_text").c_str(), "zenta", writeShared);
    EXPECT_EQ(YprefGetInt((k + "_int").c_str(), -1, writeShared), 7);
    EXPECT_EQ(YprefGetInt((k + "_int").c_str(), -1, !writeShared), -1);
    EXPECT_EQ(YprefGetDouble((k + "_real").c_str(), -1, writeShared), 1.5);
    EXPECT_EQ(YprefGetDouble((k + "_real").c_str(), -1, !writeShared), -1);
    EXPECT_EQ(YprefGetString(k + "_text", "none", writeShared), "zenta");
    EXPECT_EQ(YprefGetString(k + "_text", "none", !writeShared), "none");
  }
  const PlistDict shared = fileDict();
  EXPECT_EQ(shared.count("dbe_a_int"), 1u);
  EXPECT_EQ(shared.count("dbe_b_int"), 0u);
  EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey("dbe_a_int").has_value());
}

TEST_F(Prefs, FirstSharedPutCreatesTheFile0666AndTheNextKeepsTheFirstKey) {
  const mode_t old = ::umask(077);
  YprefPutInt("dbe_tcs_port", 5555, true);
  EXPECT_EQ(modeOf(file_), 0666);
  EXPECT_EQ(modeOf(file_ + ".lock"), 0666); // every account must be able to take the lock
  PlistDict d = fileDict();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(*d.at("dbe_tcs_port").integer(), 5555);
  YprefPutCString("dbe_tcs_host", "tcs.example", true);
  ::umask(old);
  EXPECT_EQ(modeOf(file_), 0666);
  d = fileDict();
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(*d.at("dbe_tcs_port").integer(), 5555);
  EXPECT_EQ(*d.at("dbe_tcs_host").string(), "tcs.example");
}

TEST_F(Prefs, SharedFileStoresEachKindAsItsElement) {
  YprefPutInt("i", -3, true);
  YprefPutDouble("r", 0.25, true);
  YprefPutString("s", "t", true);
  const std::string xml = testenv::readFile(file_);
  EXPECT_NE(xml.find("<integer>-3</integer>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<real>0.25</real>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<string>t</string>"), std::string::npos) << xml;
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist", 0), 0u);
}

TEST_F(Prefs, PutReplacesAValueOfAnyKind) {
  YprefPutCString("dbe_parity", "odd", true);
  YprefPutInt("dbe_parity", -1, true);
  EXPECT_EQ(*fileDict().at("dbe_parity").integer(), -1);
}

TEST_F(Prefs, KeysTheProgramDoesNotUseSurviveAPut) {
  PlistDict other;
  other.emplace("observer", PlistValue::fromString("night shift"));
  other.emplace("list", PlistValue::fromArray({PlistValue::fromInteger(1)}));
  other.emplace("when", PlistValue::fromDate({1000}));
  other.emplace("flag", PlistValue::fromBool(true));
  ASSERT_TRUE(YwritePlist(file_, PlistValue::fromDict(other), 0666));
  YprefPutInt("dbe_elsign", -1, true);
  PlistDict d = fileDict();
  EXPECT_EQ(d.size(), other.size() + 1);
  for (const auto& [k, v] : other) {
    SCOPED_TRACE(k);
    ASSERT_EQ(d.count(k), 1u);
    EXPECT_EQ(d.at(k), v);
  }
}

TEST_F(Prefs, FileThatIsNotADictionaryReadsEmptyAndIsReplaced) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"garbage", std::string("\x01\x02\x03 not a list", 15)},
      {"empty", ""},
      {"array root", YplistToXml(PlistValue::fromArray({PlistValue::fromString("x")})).value()},
      {"text root", YplistToXml(PlistValue::fromString("x")).value()},
      {"truncated", YplistToXml(PlistValue::fromDict({{"dbe_port", PlistValue::fromInteger(1)}}))
                        .value()
                        .substr(0, 180)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::writeFile(file_, c.bytes);
    EXPECT_EQ(YprefGetInt("dbe_port", 42, true), 42);
    EXPECT_FALSE(YprefLoadShared().has_value());
    YprefPutInt("dbe_new", 1, true);
    PlistDict d = fileDict();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(*d.at("dbe_new").integer(), 1);
    EXPECT_EQ(modeOf(file_), 0666);
  }
}

namespace {
// The files beside `path` whose names say that they hold an unreadable file of that name.
std::vector<std::string> keptBeside(const std::string& path) {
  std::vector<std::string> out;
  const fs::path p(path);
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind(p.filename().string() + ".unreadable-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

struct UnreadableCase {
  const char* name;
  std::string bytes;
};

std::vector<UnreadableCase> unreadableCases() {
  const std::string xml =
      YplistToXml(PlistValue::fromDict({{"dbe_tcs_host", PlistValue::fromString("tcs.site")},
                                        {"dbe_offset", PlistValue::fromReal(-120.5)}}))
          .value();
  return {
      {"garbage", std::string("\x01\x02\x03 not a list at all")},
      {"xml cut in half", xml.substr(0, xml.size() / 2)},
      // A binary list's header and the start of its objects, without the trailer.
      {"binary cut short", std::string("bplist00\xd2\x01\x02\x03\x04", 13)},
      {"array root", YplistToXml(PlistValue::fromArray({PlistValue::fromString("x")})).value()}};
}
} // namespace

// A file that does not read as a dictionary may still hold every setting (a disk hiccup, an
// editor's half-written save): it is kept beside the new file, and the user is told once.
TEST_F(Prefs, AnUnreadableFileIsKeptBesideItsReplacementAndTheUserToldOnce) {
  for (bool shared : {true, false}) {
    for (const UnreadableCase& c : unreadableCases()) {
      SCOPED_TRACE(std::string(shared ? "shared: " : "per user: ") + c.name);
      const std::string dir = testenv::freshDir("unreadable");
      const std::string path = shared ? file_ : dir + "/defaults.plist";
      for (const auto& old : keptBeside(path))
        fs::remove(old);
      testenv::writeFile(path, c.bytes);
      testenv::NoticeRecorder told;
      std::unique_ptr<UserDefaults> own;
      if (!shared) own = std::make_unique<UserDefaults>(path);
      auto put = [&](const char* key, int v) {
        if (shared)
          YprefPutInt(key, v, true);
        else
          own->setInteger(v, key);
      };
      put("dbe_parity", -1);
      const auto kept = keptBeside(path);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(testenv::readFile(kept[0]), c.bytes);
      // <name>.unreadable-YYYYMMDD-HHMMSS
      const std::string suffix = kept[0].substr(path.size());
      EXPECT_TRUE(std::regex_match(suffix, std::regex(R"(\.unreadable-\d{8}-\d{6})"))) << suffix;
      auto now = YreadPlist(path);
      ASSERT_TRUE(now && now->dict());
      EXPECT_EQ(now->dict()->size(), 1u);
      ASSERT_EQ(told.all().size(), 1u);
      EXPECT_NE(told.all()[0].find(kept[0]), std::string::npos) << told.all()[0];
      EXPECT_NE(told.all()[0].find(path + "'"), std::string::npos) << told.all()[0];
      // The new file reads: the next put keeps it, makes no other copy and tells nothing more.
      put("dbe_elsign", 1);
      EXPECT_EQ(keptBeside(path).size(), 1u);
      EXPECT_EQ(told.all().size(), 1u);
      now = YreadPlist(path);
      ASSERT_TRUE(now && now->dict());
      EXPECT_EQ(now->dict()->size(), 2u);
    }
  }
}

// A file with nothing in it holds nothing to lose: replaced without a copy or a word.
TEST_F(Prefs, AnEmptyFileIsReplacedWithoutACopy) {
  testenv::writeFile(file_, "");
  testenv::NoticeRecorder told;
  YprefPutInt("dbe_parity", 1, true);
  EXPECT_TRUE(keptBeside(file_).empty());
  EXPECT_TRUE(told.all().empty());
  EXPECT_EQ(YprefGetInt("dbe_parity", 0, true), 1);
}

struct FailureCase {
  const char* name;
  void (*put)();
  const char* line;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class SharedPutFailure : public Prefs, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SharedPutFailure, WritesTheFailureLineAndChangesNothingElse) {
  const FailureCase& c = GetParam();
  for (bool regularFile : {false, true}) {
    SCOPED_TRACE(regularFile ? "a regular file instead of Preferences" : "no Preferences");
    fs::remove_all(root_ + "/Preferences");
    if (regularFile) testenv::writeFile(root_ + "/Preferences", "in the way");
    ::testing::internal::CaptureStderr();
    c.put();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(fs::is_regular_file(root_ + "/Preferences"), regularFile);
    if (regularFile) {
      EXPECT_EQ(testenv::readFile(root_ + "/Preferences"), "in the way");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()),
              regularFile ? 1 : 0);
    // Nothing went to the other back-end either.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey("dbe_k").has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SharedPutFailure,
    ::testing::Values(FailureCase{"int", [] { YprefPutInt("dbe_k", -42, true); },
                                  "YprefPutInt(dbe_k,-42) failed"},
                      FailureCase{"double", [] { YprefPutDouble("dbe_k", 2.5, true); },
                                  "YprefPutDouble(dbe_k,2.500000) failed"},
                      // The values are never used as a format: "%s%n" must come out as it went in.
                      FailureCase{"string", [] { YprefPutString("dbe_k", "%s%n%d", true); },
                                  "YprefPutString(dbe_k,%s%n%d) failed"},
                      FailureCase{"cstring", [] { YprefPutCString("dbe_k", "h%xst", true); },
                                  "YprefPutString(dbe_k,h%xst) failed"}),
    testenv::caseName);

// Another account's session that hangs while it holds the shared file's lock must not freeze
// this one: the put gives up after the connection's 7 s, says so, and writes nothing.
TEST_F(Prefs, PutGivesUpOnALockFileHeldElsewhereAfterSevenSeconds) {
  YprefPutInt("dbe_port", 5801, true);
  const std::string before = testenv::readFile(file_);
  const int other = ::open((file_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0); // its own open file: a lock of another holder
  ::testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  YprefPutInt("dbe_port", 1234, true);
  const double waited = testenv::secondsSince(t0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(waited, kPrefSharedLockSeconds - 0.1);
  EXPECT_LT(waited, kPrefSharedLockSeconds + 3.0);
  EXPECT_NE(err.find("YprefPutInt(dbe_port,1234) failed"), std::string::npos) << err;
  EXPECT_EQ(testenv::readFile(file_), before);
  // Once the other holder lets go, puts go through again.
  ::close(other);
  YprefPutInt("dbe_port", 1234, true);
  EXPECT_EQ(YprefGetInt("dbe_port", 0, true), 1234);
}

TEST_F(Prefs, PutShareReportsWhetherTheFileWasWritten) {
  EXPECT_TRUE(YprefPutShared("k", PlistValue::fromInteger(1)));
  fs::remove_all(root_ + "/Preferences");
  EXPECT_FALSE(YprefPutShared("k", PlistValue::fromInteger(2)));
}

// Readers' conversions, the same in both back-ends ---------------------------------------------

class Conversions : public Prefs, public ::testing::WithParamInterface<bool> {
protected:
  void store(const std::string& key, const PlistValue& v) {
    if (GetParam()) {
      ASSERT_TRUE(YprefPutShared(key, v));
    } else {
      UserDefaults::standardUserDefaults().setObject(v, key);
    }
  }
};

TEST_P(Conversions, IntegerFromRealIsCutTowardZero) {
  store("pos", PlistValue::fromReal(2.7));
  store("neg", PlistValue::fromReal(-2.7));
  EXPECT_EQ(YprefGetInt("pos", 99, GetParam()), 2);
  EXPECT_EQ(YprefGetInt("neg", 99, GetParam()), -2);
}

TEST_P(Conversions, NumbersFromTextsAndBack) {
  struct Case {
    const char* text;
    int asInt;
    double asDouble;
  };
  for (const Case c : {Case{"42", 42, 42.0}, Case{"  -7", -7, -7.0}, Case{"12abc", 12, 12.0},
                       Case{"2.75", 2, 2.75}, Case{"+3.5e1", 3, 35.0}, Case{"abc", 0, 0.0},
                       Case{"99999999999", 2147483647, 99999999999.0}}) {
    SCOPED_TRACE(c.text);
    store("t", PlistValue::fromString(c.text));
    EXPECT_EQ(YprefGetInt("t", 1234, GetParam()), c.asInt);
    EXPECT_DOUBLE_EQ(YprefGetDouble("t", 1234, GetParam()), c.asDouble);
  }
  store("i", PlistValue::fromInteger(5555));
  EXPECT_DOUBLE_EQ(YprefGetDouble("i", 0, GetParam()), 5555.0);
  EXPECT_EQ(YprefGetString("i", "x", GetParam()), "5555");
  store("r", PlistValue::fromReal(-120.5));
  EXPECT_EQ(YprefGetString("r", "x", GetParam()), "-120.5");
}

// "nan" typed into a stored value once reached the angle arithmetic as NaN, while the same
// text in the instrument list read as 0: a stored value that is no finite number reads as 0.
TEST_P(Conversions, ATextThatIsNoFiniteNumberReadsAsZero) {
  for (const char* text : {"nan", "-inf", "infinity", "1e400"}) {
    SCOPED_TRACE(text);
    store("t", PlistValue::fromString(text));
    EXPECT_EQ(YprefGetDouble("t", 1234, GetParam()), 0.0);
    EXPECT_EQ(YprefGetInt("t", 1234, GetParam()), text[0] == '1' ? 1 : 0);
  }
}

TEST_P(Conversions, APresentValueIsNeverReplacedByTheDefault) {
  store("zero", PlistValue::fromInteger(0));
  store("empty", PlistValue::fromString(""));
  store("blob", PlistValue::fromData({1, 2}));
  EXPECT_EQ(YprefGetInt("zero", 7, GetParam()), 0);
  EXPECT_EQ(YprefGetString("empty", "localhost", GetParam()), "");
  EXPECT_EQ(YprefGetInt("blob", 7, GetParam()), 0);
}

TEST_P(Conversions, IntegersOutsideTheIntRangeSaturate) {
  store("big", PlistValue::fromInteger(int64_t{1} << 40));
  store("small", PlistValue::fromReal(-1e300));
  EXPECT_EQ(YprefGetInt("big", 0, GetParam()), 2147483647);
  EXPECT_EQ(YprefGetInt("small", 0, GetParam()), -2147483647 - 1);
}

TEST_P(Conversions, HostTextIntoA128ByteBuffer) {
  const std::string ascii(200, 'h');
  std::string wide;
  for (int i = 0; i < 100; ++i)
    wide += "\xCE\xA9"; // 200 bytes
  struct Case {
    const char* name;
    const char* key; // nullptr: absent, the default is copied
    std::string stored;
    std::string defaultText;
    std::string expected;
  };
  const Case cases[] = {
      {"stored ascii is cut at 127", "h1", ascii, "localhost", ascii.substr(0, 127)},
      {"stored non-ascii too long is empty", "h2", wide, "localhost", ""},
      {"stored short non-ascii fits", "h3", "\xCE\xA9", "localhost", "\xCE\xA9"},
      {"absent gives the default", nullptr, "", "localhost", "localhost"},
      {"long ascii default is cut", nullptr, "", ascii, ascii.substr(0, 127)},
      {"long non-ascii default is empty", nullptr, "", wide, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* key = c.key ? c.key : "dbe_absent";
    if (c.key) store(c.key, PlistValue::fromString(c.stored));
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(YprefGetCString(key, c.defaultText.c_str(), buf, sizeof buf, GetParam()), buf);
    EXPECT_EQ(std::string(buf), c.expected);
  }
}

// The stored numbers are read by every account's session, whatever its locale.
TEST_P(Conversions, NumbersKeepTheirPointUnderACommaDecimalLocale) {
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  YprefPutDouble("dbe_offset", -120.75, GetParam());
  EXPECT_EQ(YprefGetDouble("dbe_offset", 0, GetParam()), -120.75);
  EXPECT_EQ(YprefGetString("dbe_offset", "x", GetParam()), "-120.75");
  store("t", PlistValue::fromString("2.75"));
  EXPECT_EQ(YprefGetDouble("t", 0, GetParam()), 2.75);
  EXPECT_EQ(YprefGetInt("t", 0, GetParam()), 2);
  if (GetParam()) {
    EXPECT_NE(testenv::readFile(file_).find("<real>-120.75</real>"), std::string::npos);
    fs::remove_all(root_ + "/Preferences");
    ::testing::internal::CaptureStderr();
    YprefPutDouble("dbe_k", 2.5, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("YprefPutDouble(dbe_k,2.500000) failed"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Conversions, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "shared" : "per_user"; });

// Concurrency ------------------------------------------------------------------------------

// Within a batch the thread reads the file once and keeps what it read, however the file changes
// meanwhile, except by its own puts; other threads, and the thread after the batch, read afresh.
TEST_F(Prefs, ABatchReadsTheSharedFileOnceAndSeesItsOwnPuts) {
  const auto writeElsewhere = [this](int port) {
    PlistDict d;
    d.insert_or_assign("dbe_tcs_port", PlistValue::fromInteger(port));
    ASSERT_TRUE(YwritePlist(file_, PlistValue::fromDict(std::move(d)), 0666));
  };
  writeElsewhere(1);
  {
    const PrefReadBatch batch;
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 1);
    writeElsewhere(2); // another account, meanwhile
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 1);
    int other = 0;
    std::thread([&] { other = YprefGetInt("dbe_tcs_port", 0, true); }).join();
    EXPECT_EQ(other, 2);
    {
      const PrefReadBatch inner;
      EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 1);
    }
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 1) << "the inner batch kept the load";

    // Its own put: the next read loads the file again, with the other account's key too.
    ASSERT_TRUE(YprefPutDouble("dbe_offset", 7.5, true));
    EXPECT_EQ(YprefGetDouble("dbe_offset", 0, true), 7.5);
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 2);
    writeElsewhere(3);
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 2);
  }
  EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, true), 3);
}

TEST_F(Prefs, ThreadsPuttingSharedKeysLoseNone) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kKeys; ++i)
        YprefPutInt(("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i, true);
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(fileDict().size(), static_cast<size_t>(kThreads * kKeys));
}

TEST_F(Prefs, TwoProcessesPutting1000KeysEachWhileAThirdReadsLoseNothing) {
  const std::string stop = testenv::freshDir("stop") + "/stop";
  testenv::ChildProcess reader({SUPPORT_HELPER_PATH, "read-shared", stop});
  testenv::ChildProcess a({SUPPORT_HELPER_PATH, "put-shared", "a", "1000"});
  testenv::ChildProcess b({SUPPORT_HELPER_PATH, "put-shared", "b", "1000"});
  ASSERT_TRUE(reader.started() && a.started() && b.started());
  EXPECT_EQ(a.wait(240s).code, 0) << a.out();
  EXPECT_EQ(b.wait(240s).code, 0) << b.out();
  testenv::writeFile(stop, "");
  ASSERT_EQ(reader.wait(30s).code, 0);
  const PlistDict d = fileDict();
  EXPECT_EQ(d.size(), 2000u);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 1000; ++i) {
      auto it = d.find(prefix + std::to_string(i));
      ASSERT_NE(it, d.end()) << prefix << i;
      EXPECT_EQ(*it->second.integer(), i);
    }
  }
  // The reader really read while the writers wrote, and never met a partial file.
  const std::string& out = reader.out();
  const auto readsAt = out.find("reads=");
  const auto failuresAt = out.find("failures=");
  ASSERT_TRUE(readsAt != std::string::npos && failuresAt != std::string::npos) << out;
  const long reads = std::strtol(out.c_str() + readsAt + 6, nullptr, 10);
  const long failures = std::strtol(out.c_str() + failuresAt + 9, nullptr, 10);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(modeOf(file_), 0666);
}

// Per-user defaults ------------------------------------------------------------------------

TEST(UserDefaultsFile, LivesInTheConfigFolderNamedAfterTheBundle) {
  EXPECT_EQ(UserDefaults::standardUserDefaults().path(),
            YuserConfigFolder() + "/" + YbundleIdentifier() + ".plist");
}

TEST(UserDefaultsFile, EveryChangeIsOnDiskAtOnceAndReadOnce) {
  const std::string path = testenv::freshDir("defaults") + "/sub/d.plist";
  UserDefaults d(path);
  EXPECT_FALSE(d.objectForKey("dbe_windowFrame").has_value());
  d.setString("AdnQywADAAAAAAAA", "dbe_windowFrame");
  d.setBool(true, "NSAppSleepDisabled");
  d.setDouble(0.5, "r");
  auto onDisk = YreadPlist(path);
  ASSERT_TRUE(onDisk && onDisk->dict());
  EXPECT_EQ(*onDisk->find("dbe_windowFrame")->string(), "AdnQywADAAAAAAAA");
  EXPECT_TRUE(*onDisk->find("NSAppSleepDisabled")->boolean());
  EXPECT_EQ(modeOf(path), 0600);
  // Read once: a change made behind its back is not seen by the same object, but by a new one.
  ASSERT_TRUE(YwritePlist(path, PlistValue::fromDict({{"x", PlistValue::fromInteger(1)}}), 0600));
  EXPECT_TRUE(d.boolForKey("NSAppSleepDisabled"));
  UserDefaults fresh(path);
  EXPECT_FALSE(fresh.boolForKey("NSAppSleepDisabled"));
  EXPECT_EQ(*fresh.objectForKey("x")->integer(), 1);
  d.removeObjectForKey("r");
  EXPECT_EQ(YreadPlist(path)->find("r"), nullptr);
  EXPECT_TRUE(d.synchronize());
}

TEST(UserDefaultsFile, AFailedWriteIsRetriedBySynchronize) {
  const std::string dir = testenv::freshDir("defaults");
  testenv::writeFile(dir + "/blocked", "file"); // the folder cannot be made yet
  UserDefaults d(dir + "/blocked/d.plist");
  d.setString("frame", "dbe_windowFrame");
  EXPECT_FALSE(d.synchronize());
  fs::remove(dir + "/blocked");
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(*YreadPlist(dir + "/blocked/d.plist")->find("dbe_windowFrame")->string(), "frame");
}

TEST(UserDefaultsFile, ThreadsSettingKeysLoseNone) {
  const std::string path = testenv::freshDir("defaults") + "/d.plist";
  UserDefaults d(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 50; ++i)
        d.setInteger(i, "k" + std::to_string(t) + "_" + std::to_string(i));
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(YreadPlist(path)->dict()->size(), 200u);
}

namespace {
// The helper processes get a per-user config folder of their own, so that what other tests of
// this process stored in its defaults (loaded once, and kept) neither shows in their file nor
// hides theirs: the tests pass alike run one by one or all in one process.
class OwnConfigFolder {
public:
  OwnConfigFolder() : dir_(testenv::freshDir("config")) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~OwnConfigFolder() {
    if (had_)
      ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Where the standard defaults of a process started now keep their file.
  std::string defaultsPath() const { return dir_ + "/" + YbundleIdentifier() + ".plist"; }

private:
  std::string dir_;
  std::string old_;
  bool had_ = false;
};
} // namespace

TEST(UserDefaultsFile, SurviveANewProcess) {
  OwnConfigFolder config;
  testenv::ChildProcess put(
      {SUPPORT_HELPER_PATH, "put-user", "dbe_windowFrame", "AdnQyw== 0 0 640 480"});
  ASSERT_EQ(put.wait(30s).code, 0);
  testenv::ChildProcess get({SUPPORT_HELPER_PATH, "get-user", "dbe_windowFrame"});
  ASSERT_EQ(get.wait(30s).code, 0);
  EXPECT_EQ(get.out(), "AdnQyw== 0 0 640 480\n");
  // And a process that reads the file afresh finds it where the standard defaults look.
  UserDefaults again(config.defaultsPath());
  EXPECT_EQ(again.stringForKey("dbe_windowFrame").value_or(""), "AdnQyw== 0 0 640 480");
}

TEST(UserDefaultsFile, AProcessKilledWhileWritingLeavesAFileThatParses) {
  OwnConfigFolder config;
  const std::string path = config.defaultsPath();
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    testenv::ChildProcess writer({SUPPORT_HELPER_PATH, "write-user-loop", "300"});
    ASSERT_TRUE(writer.waitForOutput("ready", 60s));
    // Let it rewrite for a varying while, then kill it wherever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 7));
    writer.kill();
    auto v = YreadPlist(path);
    ASSERT_TRUE(v.has_value());
    ASSERT_NE(v->dict(), nullptr);
    // The old file or the new one: every key written before "ready", and perhaps the round.
    EXPECT_GE(v->dict()->size(), 300u);
    EXPECT_LE(v->dict()->size(), 301u);
    EXPECT_NE(v->find("key299"), nullptr);
  }
}

} // namespace
