#include "prefs.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "bundle.h"
#include "cnumbers.h"
#include "folders.h"
#include "safefile.h"
#include "syscalls.h"
#include "systemlog.h"
#include "text.h"

namespace {

// Serialises every load and every load-modify-write of the shared file within this process.
std::mutex g_storeLock;

// What a preference file held when it was loaded.
struct Loaded {
  // The file read as a dictionary.
  std::optional<PlistDict> dict;
  // The file is there with something in it that is no dictionary: kept open, so that its bytes
  // can be kept aside from this very descriptor before the file is replaced.
  UniqueFd unreadable;
  // Something stands at the path that is not used (a link, a named pipe, a folder, another hard
  // link, a file too large) or cannot be read: the user is told, and nothing replaces it.
  FileError error;
};

// Loads a preference file; a missing one is no error. Every put writes the file back where
// every account reads it, so a file with another hard link is refused as for writing.
Loaded loadFile(const std::string& path) {
  Loaded l;
  UniqueFd fd = YopenForReading(path, &l.error, true);
  if (!fd) {
    if (l.error.missing()) l.error = {};
    return l;
  }
  std::string bytes;
  if (!YreadOpenFile(fd.get(), path, kFileSizeLimit, &bytes, &l.error)) return l;
  auto root = YparsePlist(bytes.data(), bytes.size());
  if (root && root->dict())
    l.dict = std::move(*root->dict());
  else if (!bytes.empty())
    l.unreadable = std::move(fd);
  return l;
}

// Once a text: every later read finds the same file in the way.
void tellNotUsed(const char* what, const FileError& error) {
  YnotifyUserOnce(std::string(what) + " " + error.text +
                  "; settings are not read or saved there until this is mended");
}

std::string replacedNotice(const std::string& path, const std::string& kept) {
  return "The preference file '" + path +
         "' could not be read and has been replaced; its old contents are kept in '" + kept + "'";
}

// Keeps the bytes of the unreadable file beside it before it is replaced; the notice to give,
// or nothing when no copy could be made (the file must then not be replaced).
std::optional<std::string> keepAside(const Loaded& loaded, const std::string& path) {
  FileError error;
  const auto kept = YkeepUnreadableCopy(loaded.unreadable.get(), path, kFileSizeLimit, &error);
  if (!kept) {
    YsystemLog("cannot keep a copy of the unreadable preference file: " + error.text);
    return std::nullopt;
  }
  return replacedNotice(path, *kept);
}

// One put into the shared file, under both locks: load, keep an unreadable file aside, set the
// key, write. What to tell the user goes to *notice (a file kept aside) or *notUsed.
bool putSharedLocked(const std::string& path, const std::string& key, const PlistValue& value,
                     std::string* notice, FileError* notUsed) {
  Loaded loaded = loadFile(path);
  if (loaded.error) {
    *notUsed = loaded.error;
    return false;
  }
  if (loaded.unreadable) {
    auto told = keepAside(loaded, path);
    if (!told) return false; // never replaced without a copy
    *notice = std::move(*told);
  }
  PlistDict dict = std::move(loaded.dict).value_or(PlistDict{});
  dict.insert_or_assign(key, value);
  return YwritePlist(path, PlistValue::fromDict(std::move(dict)), 0666);
}

// The shared file as one PrefReadBatch on this thread loaded it.
struct ThreadBatch {
  int depth = 0;
  bool loaded = false;
  std::optional<PlistDict> dict;
};
thread_local ThreadBatch t_batch;

// The next read of this thread's batch loads the file again.
void forgetBatchLoad() {
  t_batch.loaded = false;
  t_batch.dict.reset();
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
  Loaded loaded;
  {
    std::lock_guard<std::mutex> guard(g_storeLock);
    loaded = loadFile(YprefSharedPath());
  }
  // Told after the lock is released: the hook writes to a log and opens a notice.
  if (loaded.error) tellNotUsed("preference file", loaded.error);
  return std::move(loaded.dict);
}

bool YprefPutShared(const std::string& key, const PlistValue& value) {
  std::string notice;
  FileError notUsed;
  const char* what = "preference file";
  bool written = false;
  {
    std::lock_guard<std::mutex> guard(g_storeLock);
    const std::string path = YprefSharedPath();
    // The advisory lock beside the file, held for one load-modify-write, so that writers in
    // other processes (other accounts) cannot drop each other's keys. 0666: every account must
    // be able to open it for the next put. A missing Preferences folder is no fault to tell:
    // there is nothing to write into.
    FileLock fileLock(path + ".lock", 0666, std::chrono::seconds(kPrefSharedLockSeconds));
    if (fileLock.locked()) {
      written = putSharedLocked(path, key, value, &notice, &notUsed);
    } else if (fileLock.error().refused) {
      notUsed = fileLock.error();
      what = "preference lock file";
    }
  }
  // This thread's reads after the put see it (and whatever else the file holds by then).
  forgetBatchLoad();
  // Told after the locks are released: the hook writes to a log and opens a notice.
  if (notUsed) tellNotUsed(what, notUsed);
  if (!notice.empty()) YnotifyUser(notice);
  return written;
}

std::optional<PlistValue> YprefGetShared(const std::string& key) {
  std::optional<PlistDict> own;
  const std::optional<PlistDict>* dict = &own;
  if (t_batch.depth > 0) {
    if (!t_batch.loaded) {
      t_batch.dict = YprefLoadShared();
      t_batch.loaded = true;
    }
    dict = &t_batch.dict;
  } else {
    own = YprefLoadShared();
  }
  if (!*dict) return std::nullopt;
  auto it = (*dict)->find(key);
  if (it == (*dict)->end()) return std::nullopt;
  return it->second;
}

PrefReadBatch::PrefReadBatch() {
  ++t_batch.depth;
}

PrefReadBatch::~PrefReadBatch() {
  if (--t_batch.depth == 0) forgetBatchLoad();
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
  Loaded loaded = loadFile(path_);
  if (loaded.dict) values_ = std::move(*loaded.dict);
  // Not kept open until the first write: that looks again, since another process may have
  // mended the file meanwhile.
  notUsable_ = loaded.unreadable || loaded.error;
  if (loaded.error) pendingNotUsed_ = loaded.error;
}

bool UserDefaults::writeLocked() {
  const auto slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) YcreateFolder(path_.substr(0, slash), true, 0700);
  if (notUsable_) {
    Loaded now = loadFile(path_);
    if (now.error) {
      pendingNotUsed_ = now.error;
      dirty_ = true;
      return false;
    }
    if (now.unreadable) {
      // Still unreadable: kept before it is replaced.
      auto told = keepAside(now, path_);
      if (!told) {
        dirty_ = true;
        return false;
      }
      pendingNotice_ = std::move(*told);
    }
    notUsable_ = false;
  }
  dirty_ = !YwritePlist(path_, PlistValue::fromDict(values_), 0600);
  return !dirty_;
}

void UserDefaults::tellPendingNotice() {
  std::string notice;
  FileError notUsed;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    notice.swap(pendingNotice_);
    std::swap(notUsed, pendingNotUsed_);
  }
  if (notUsed) tellNotUsed("preference file", notUsed);
  if (!notice.empty()) YnotifyUser(notice);
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) {
  std::optional<PlistValue> found;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    loadLocked();
    if (auto it = values_.find(key); it != values_.end()) found = it->second;
  }
  tellPendingNotice();
  return found;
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
