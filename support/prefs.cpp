#include "prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

#include "bundle.h"
#include "cnumbers.h"
#include "folders.h"
#include "syscalls.h"
#include "systemlog.h"
#include "text.h"

namespace {

// Serialises every load and every load-modify-write of the shared file within this process.
std::mutex g_storeLock;

// The advisory lock file beside the shared file, held exclusively for one load-modify-write so
// that writers in other processes (other accounts) cannot drop each other's keys.
class SharedFileLock {
public:
  explicit SharedFileLock(const std::string& preferencePath) {
    const std::string path = preferencePath + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      missingFolder_ = errno == ENOENT || errno == ENOTDIR;
      return;
    }
    // Every account must be able to open it for the next put; fails harmlessly when another
    // account made it (it then has 0666 already).
    ::fchmod(fd_, 0666);
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return;
    }
    waitBounded();
  }
  ~SharedFileLock() {
    if (fd_ >= 0) ::close(fd_); // releases the lock
  }

  // Bounded like a connection's lock: a session that hangs while it holds the file must not
  // freeze the window of every other account. flock has no time-out and polling it starves
  // behind a busy writer, so a helper thread waits in the kernel's queue; when the time is up
  // the helper is left to close the descriptor (and so drop the lock) whenever it gets it.
  void waitBounded() {
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      bool got = false;
      bool abandoned = false;
    };
    auto w = std::make_shared<Wait>();
    const int fd = fd_;
    try {
      std::thread([w, fd] {
        const int r = YretryOnEintr([fd] { return ::flock(fd, LOCK_EX); });
        std::lock_guard<std::mutex> g(w->m);
        w->done = true;
        w->got = r == 0;
        if (w->abandoned)
          ::close(fd);
        else
          w->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return; // no thread to wait with: the put fails as on a time-out
    }
    std::unique_lock<std::mutex> g(w->m);
    if (w->cv.wait_for(g, std::chrono::seconds(kPrefSharedLockSeconds), [&] { return w->done; })) {
      locked_ = w->got;
    } else {
      w->abandoned = true;
      fd_ = -1; // the helper's now
    }
  }
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;
  // The Preferences folder is missing or is not a folder: nothing can be written there.
  bool missingFolder() const { return missingFolder_; }
  // The lock is held; false when another holder kept it past the time limit.
  bool locked() const { return locked_; }

private:
  int fd_ = -1;
  bool locked_ = false;
  bool missingFolder_ = false;
};

// A file that is there with something in it but does not read as a dictionary (garbage, a list
// cut short): replacing it would drop every key it may still hold.
bool unreadableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  auto root = YreadPlist(path);
  return !root || !root->dict();
}

// Keeps the unreadable file's bytes beside it, under a name that says so and when, before it is
// replaced: a hard link to the same bytes, else a copy. The name kept, or nothing when no copy
// could be made (the file must then not be replaced).
std::optional<std::string> keepUnreadable(const std::string& path, int mode) {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  for (int n = 1; n < 100; ++n) {
    // Built by appending: GCC 12 at -O3 misreads `"-" + std::to_string(n)` as an overlapping
    // copy (-Wrestrict), which stops the release build under -Werror.
    std::string kept = path;
    kept += ".unreadable-";
    kept += stamp;
    if (n > 1) {
      kept += '-';
      kept += std::to_string(n);
    }
    if (::link(path.c_str(), kept.c_str()) == 0) return kept;
    if (errno == EEXIST) continue;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::nullopt;
    const int out = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
      const int err = errno;
      ::close(in);
      if (err == EEXIST) continue;
      return std::nullopt;
    }
    bool ok = YcopyAll(in, out);
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (ok) return kept;
    ::unlink(kept.c_str());
    return std::nullopt;
  }
  return std::nullopt;
}

std::string replacedNotice(const std::string& path, const std::string& kept) {
  return "The preference file '" + path +
         "' could not be read and has been replaced; its old contents are kept in '" + kept + "'";
}

std::optional<PlistValue> lookup(const std::string& key, bool shared) {
  if (shared) return YprefGetShared(key);
  return UserDefaults::standardUserDefaults().objectForKey(key);
}

// The shortest text that reads back as exactly v, with a decimal point whatever the locale.
std::string shortestReal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// The value with six decimals, as "%f" writes it in the "C" locale.
std::string sixDecimals(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

} // namespace

std::string YprefSharedPath() {
  return YsharedRoot() + "/Preferences/" + YbundleIdentifier() + ".plist";
}

std::optional<PlistDict> YprefLoadShared() {
  auto root = YreadPlist(YprefSharedPath());
  if (!root || !root->dict()) return std::nullopt;
  return std::move(*root->dict());
}

bool YprefPutShared(const std::string& key, const PlistValue& value) {
  std::string notice;
  bool written = false;
  {
    std::lock_guard<std::mutex> guard(g_storeLock);
    const std::string path = YprefSharedPath();
    SharedFileLock fileLock(path);
    if (fileLock.missingFolder() || !fileLock.locked()) return false;
    std::optional<PlistDict> loaded = YprefLoadShared();
    if (!loaded && unreadableFile(path)) {
      const auto kept = keepUnreadable(path, 0666);
      if (!kept) return false; // never replaced without a copy
      notice = replacedNotice(path, *kept);
    }
    PlistDict dict = std::move(loaded).value_or(PlistDict{});
    dict.insert_or_assign(key, value);
    written = YwritePlist(path, PlistValue::fromDict(std::move(dict)), 0666);
    // The new file already has 0666; setting it again is what every writer promises.
    if (written) YsetPermissions(path.c_str(), 6, 6, 6);
  }
  // Told after the locks are released: the hook writes to a log and opens a notice.
  if (!notice.empty()) YnotifyUser(notice);
  return written;
}

std::optional<PlistValue> YprefGetShared(const std::string& key) {
  std::optional<PlistDict> dict;
  {
    std::lock_guard<std::mutex> guard(g_storeLock);
    dict = YprefLoadShared();
  }
  if (!dict) return std::nullopt;
  auto it = dict->find(key);
  if (it == dict->end()) return std::nullopt;
  return std::move(it->second);
}

namespace {
// One put: into the per-user defaults, or into the shared file, where a failure is logged as
// "<function>(<key>,<value as text>) failed".
bool putPref(const std::string& key, const PlistValue& value, bool shared, const char* function,
             const std::string& valueText) {
  if (!shared) return UserDefaults::standardUserDefaults().setObject(value, key);
  if (YprefPutShared(key, value)) return true;
  YsystemLog(std::string(function) + "(" + key + "," + valueText + ") failed");
  return false;
}
} // namespace

bool YprefPutInt(const char* key, int value, bool shared) {
  if (!key) return false;
  return putPref(key, PlistValue::fromInteger(value), shared, "YprefPutInt", std::to_string(value));
}

bool YprefPutDouble(const char* key, double value, bool shared) {
  if (!key) return false;
  return putPref(key, PlistValue::fromReal(value), shared, "YprefPutDouble", sixDecimals(value));
}

bool YprefPutString(const std::string& key, const std::string& value, bool shared) {
  return putPref(key, PlistValue::fromString(value), shared, "YprefPutString", value);
}

bool YprefPutCString(const char* key, const char* value, bool shared) {
  if (!key || !value) return false;
  return YprefPutString(key, value, shared);
}

bool YprefPutBool(const char* key, bool value, bool shared) {
  if (!key) return false;
  return putPref(key, PlistValue::fromBool(value), shared, "YprefPutBool", value ? "1" : "0");
}

int YprefGetInt(const char* key, int defaultValue, bool shared) {
  if (!key) return defaultValue;
  const auto v = lookup(key, shared);
  if (!v) return defaultValue;
  return YplistInteger(*v); // present but of another kind: 0, never replaced by the default
}

double YprefGetDouble(const char* key, double defaultValue, bool shared) {
  if (!key) return defaultValue;
  const auto v = lookup(key, shared);
  if (!v) return defaultValue;
  return YplistNumber(*v);
}

std::string YprefGetString(const std::string& key, const std::string& defaultValue, bool shared) {
  const auto v = lookup(key, shared);
  if (!v) return defaultValue;
  if (const std::string* s = v->string()) return *s;
  if (const int64_t* i = v->integer()) return std::to_string(*i);
  if (const double* d = v->real()) return shortestReal(*d);
  if (const bool* b = v->boolean()) return *b ? "1" : "0";
  return {};
}

std::optional<PlistValue> YprefGetValue(const std::string& key, bool shared) {
  return lookup(key, shared);
}

std::string YprefPath(bool shared) {
  return shared ? YprefSharedPath() : UserDefaults::standardUserDefaults().path();
}

char* YprefGetCString(const char* key, const char* defaultValue, char* buffer, int size,
                      bool shared) {
  const std::string text = key ? YprefGetString(key, defaultValue ? defaultValue : "", shared)
                               : std::string(defaultValue ? defaultValue : "");
  return YstringToBuffer(text, buffer, size);
}

// ---------------------------------------------------------------------------------------------

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults defaults(YuserConfigFolder() + "/" + YbundleIdentifier() + ".plist");
  return defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

void UserDefaults::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  if (auto root = YreadPlist(path_); root && root->dict())
    values_ = std::move(*root->dict());
  else
    unreadable_ = unreadableFile(path_);
}

bool UserDefaults::writeLocked() {
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) YcreateFolder(path_.substr(0, slash), true, 0700);
  if (unreadable_) {
    // Still unreadable now (another process may have mended it): keep it before replacing it.
    if (unreadableFile(path_)) {
      const auto kept = keepUnreadable(path_, 0600);
      if (!kept) {
        dirty_ = true;
        return false;
      }
      pendingNotice_ = replacedNotice(path_, *kept);
    }
    unreadable_ = false;
  }
  dirty_ = !YwritePlist(path_, PlistValue::fromDict(values_), 0600);
  return !dirty_;
}

void UserDefaults::tellPendingNotice() {
  std::string notice;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    notice.swap(pendingNotice_);
  }
  if (!notice.empty()) YnotifyUser(notice);
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
  auto v = objectForKey(key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

bool UserDefaults::boolForKey(const std::string& key) {
  auto v = objectForKey(key);
  if (!v) return false;
  if (const bool* b = v->boolean()) return *b;
  if (const int64_t* i = v->integer()) return *i != 0;
  if (const double* d = v->real()) return *d != 0;
  if (const std::string* s = v->string()) {
    return *s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE" || YleadingInteger(*s) != 0;
  }
  return false;
}

bool UserDefaults::setObject(const PlistValue& value, const std::string& key) {
  bool written = true;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it != values_.end() && it->second == value && !dirty_) return true;
    values_.insert_or_assign(key, value);
    written = writeLocked();
  }
  tellPendingNotice();
  return written;
}

bool UserDefaults::setInteger(int64_t value, const std::string& key) {
  return setObject(PlistValue::fromInteger(value), key);
}
bool UserDefaults::setDouble(double value, const std::string& key) {
  return setObject(PlistValue::fromReal(value), key);
}
bool UserDefaults::setBool(bool value, const std::string& key) {
  return setObject(PlistValue::fromBool(value), key);
}
bool UserDefaults::setString(const std::string& value, const std::string& key) {
  return setObject(PlistValue::fromString(value), key);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loadLocked();
    if (values_.erase(key) == 0 && !dirty_) return;
    writeLocked();
  }
  tellPendingNotice();
}

bool UserDefaults::synchronize() {
  bool ok;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loadLocked();
    if (dirty_) writeLocked();
    ok = !dirty_;
  }
  tellPendingNotice();
  return ok;
}
