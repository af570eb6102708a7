#pragma once
// The preference store and the per-user defaults.
//
// The store has two back-ends, picked by `shared` on every call and never mixed: the per-user
// defaults (UserDefaults::standardUserDefaults) and the shared preference file
// <shared root>/Preferences/<bundle id>.plist, an XML dictionary that every account rewrites.
// The shared file is loaded afresh on every call; each put is one load-modify-write under a
// process-wide lock and an advisory lock file beside it (<file>.lock, 0666), and is written
// atomically, so concurrent writers in several processes lose no key and readers never see a
// partial file. Failed shared puts write one line to the system log. A file of either back-end
// that is there but does not read as a dictionary is kept beside it as
// <file>.unreadable-YYYYMMDD-HHMMSS (0600, copied from the descriptor it was read through)
// before the first write replaces it, and the user is told once through YnotifyUser; when no
// copy can be made, the file is not replaced. Files are opened as safefile.h says: a link, a
// named pipe, a folder, a file with another hard link or one above 4 MB at a file's (or the
// lock file's) path is neither read nor replaced, and the user is told once of each.
#include <mutex>
#include <optional>
#include <string>

#include "plist.h"
#include "safefile.h"

// The puts return whether the store now holds the value: false when the file of the chosen
// back-end could not be written (or a null key or value was given).
bool YprefPutInt(const char* key, int value, bool shared);
bool YprefPutDouble(const char* key, double value, bool shared);
bool YprefPutCString(const char* key, const char* value, bool shared);
bool YprefPutString(const std::string& key, const std::string& value, bool shared);
// A boolean element, as the per-user switches of the window are kept; a failed shared put logs
// "YprefPutBool(<key>,<0 or 1>) failed".
bool YprefPutBool(const char* key, bool value, bool shared);
int YprefGetInt(const char* key, int defaultValue, bool shared);
double YprefGetDouble(const char* key, double defaultValue, bool shared);
// Copies the stored text (or the default) into buffer by the rules of YstringToBuffer.
char* YprefGetCString(const char* key, const char* defaultValue, char* buffer, int size,
                      bool shared);
std::string YprefGetString(const std::string& key, const std::string& defaultValue, bool shared);
// The value stored under key, of whatever kind, or nothing: for readers that check what they
// read (support/setting.h).
std::optional<PlistValue> YprefGetValue(const std::string& key, bool shared);
// The file of a back-end: the shared preference file, or the per-user defaults' file.
std::string YprefPath(bool shared);

// Longest wait, in seconds, for the lock file of the shared preference file; a put that does not
// get it in that time fails (its failure line is written and the file is left alone).
inline constexpr int kPrefSharedLockSeconds = 7;

// While one is alive on a thread, that thread's reads of the shared preference file (the gets
// and YprefGetShared) use one load of the file, made by the first read: start-up reads a dozen
// settings and reads and parses the file once, and sees them as they stood together. A put on
// the thread makes the next read load the file again; other threads and processes are not
// affected. Batches nest; the load is dropped when the outermost ends.
class PrefReadBatch {
public:
  PrefReadBatch();
  ~PrefReadBatch();
  // Neither copied nor moved: each is one level of its thread's batch.
  PrefReadBatch(PrefReadBatch&&) = delete;
};

// The shared preference file's path.
std::string YprefSharedPath();
// Sets one key of the shared file (value: integer, real or text); true when the file was written.
bool YprefPutShared(const std::string& key, const PlistValue& value);
// The stored value of the shared file, or nothing.
std::optional<PlistValue> YprefGetShared(const std::string& key);
// The shared file's dictionary (a copy owned by the caller), or nothing when the file is
// missing, unreadable or not a dictionary.
std::optional<PlistDict> YprefLoadShared();

// The application's per-user defaults: an XML property list at
// $XDG_CONFIG_HOME/<bundle id>.plist, read once on first use and written atomically after each
// change. Safe to use from any thread.
class UserDefaults {
public:
  // The application's defaults (one object per process).
  static UserDefaults& standardUserDefaults();
  // Defaults kept in the given file; for tests and tools.
  explicit UserDefaults(std::string path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  std::optional<PlistValue> objectForKey(const std::string& key);
  // The text under key, or nothing when absent or not a text.
  std::optional<std::string> stringForKey(const std::string& key);
  // The boolean under key (a number counts as true when not zero); false when absent.
  bool boolForKey(const std::string& key);

  // Each set returns whether the file now holds every change.
  bool setObject(const PlistValue& value, const std::string& key);
  bool setInteger(int64_t value, const std::string& key);
  bool setDouble(double value, const std::string& key);
  bool setBool(bool value, const std::string& key);
  bool setString(const std::string& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Writes the defaults out if an earlier write failed; true when the file holds every change.
  bool synchronize();
  const std::string& path() const { return path_; }

private:
  void loadLocked();
  bool writeLocked();
  // Tells the user (YnotifyUser) of a file replaced by writeLocked; called without the lock.
  void tellPendingNotice();

  std::string path_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool dirty_ = false;
  // The file was there but did not read as a dictionary (kept aside before the first write), or
  // something stands there that is not used (writes fail while it does).
  bool notUsable_ = false;
  std::string pendingNotice_;
  FileError pendingNotUsed_;
  PlistDict values_;
};
