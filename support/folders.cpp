#include "folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bundle.h"
#include "syscalls.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Password-database entry of the effective user, copied out (getpwuid is not thread-safe).
bool passwdEntry(std::string* name, std::string* home) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return false;
  if (name && pw.pw_name) *name = pw.pw_name;
  if (home && pw.pw_dir) *home = pw.pw_dir;
  return true;
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string xdgFolder(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  const std::string home = YhomeFolder();
  if (home.empty()) return {};
  return home + fallback;
}

// mkdir with the exact mode, whatever the umask; a negative mode keeps the default (0777 less
// the umask).
bool makeOne(const std::string& path, int mode) {
  if (::mkdir(path.c_str(), mode < 0 ? 0777 : static_cast<mode_t>(mode)) != 0) return false;
  if (mode >= 0) ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return true;
}

} // namespace

std::string YsharedRoot() {
  const char* v = std::getenv("SKYJOGGER_SHARED_ROOT");
  if (v && *v) return v;
  return SKYJOGGER_SHARED_ROOT_DEFAULT;
}

std::string YhomeFolder() {
  const char* v = std::getenv("HOME");
  if (v && *v) return v;
  std::string home;
  passwdEntry(nullptr, &home);
  return home;
}

std::string YloginName() {
  std::string name;
  if (passwdEntry(&name, nullptr) && !name.empty()) return name;
  const char* v = std::getenv("LOGNAME");
  if (!v || !*v) v = std::getenv("USER");
  return v ? v : "";
}

std::string YuserAppSupportFolder() {
  return xdgFolder("XDG_DATA_HOME", "/.local/share");
}
std::string YuserLibraryFolder() {
  return xdgFolder("XDG_STATE_HOME", "/.local/state");
}
std::string YuserConfigFolder() {
  return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

bool YcreateFolder(const std::string& path, bool intermediates, int mode) {
  if (path.empty()) return false;
  if (!intermediates) return makeOne(path, mode);
  if (YisDirectory(path)) return true;
  // Walk down from the first missing ancestor so that every folder made here gets the mode.
  std::vector<std::string> missing;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  while (!p.empty() && !exists(p)) {
    missing.push_back(p);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    p.erase(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may make the same folder at the same moment: that counts as success.
    if (!makeOne(*it, mode) && !(errno == EEXIST && YisDirectory(*it))) return false;
  }
  return YisDirectory(path);
}

bool YsharedSetup() {
  const std::string root = YsharedRoot();
  const std::string exe = YbundleExecutable();
  YcreateFolder(root, false, 0777); // normally exists already
  if (!YcreateFolder(root + "/Preferences", true, 0777)) return false;
  YcreateFolder(root + "/Application Support", false, 0777);
  if (!YcreateFolder(root + "/Application Support/" + exe, true, 0777)) return false;
  YcreateFolder(root + "/Logs", false, 0777);
  return YcreateFolder(root + "/Logs/" + exe, true, 0777);
}

std::string YappSupportFolder(std::string* out, bool shared) {
  const std::string exe = YbundleExecutable();
  std::string path;
  if (shared) {
    path = YsharedRoot() + "/Application Support/" + exe;
    if (!exists(path)) YcreateFolder(path, true, 0777);
  } else {
    // The per-user application folder lives in the XDG data folder ($XDG_DATA_HOME, default
    // ~/.local/share) when that is, or can be made, a folder (the XDG rules ask for 0700);
    // otherwise in the home folder.
    std::string base = YuserAppSupportFolder();
    if (base.empty() || !YcreateFolder(base, true, 0700)) base = YhomeFolder();
    path = base + "/" + exe;
    if (!exists(path)) YcreateFolder(path, false, -1);
  }
  if (out) *out = path;
  return path;
}

std::string YsharedLogsFolder() {
  return YsharedRoot() + "/Logs";
}

bool YfileReadable(const char* path) {
  if (!path || !*path) return false;
  return ::access(path, R_OK) == 0;
}

namespace {

bool copyRegularFile(const std::string& source, const std::string& target, mode_t mode) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL: an item that appears at the target meanwhile is never overwritten.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = YcopyAll(in, out);
  if (ok) ok = ::fchmod(out, mode & 07777) == 0;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(target.c_str()); // never leave half a copy behind
  return ok;
}

} // namespace

bool YcopyFile(const char* source, const char* target) {
  if (!source || !target || !*source || !*target) return false;
  struct stat st {};
  if (::lstat(source, &st) != 0) return false;
  if (exists(target)) return false;
  if (S_ISREG(st.st_mode)) return copyRegularFile(source, target, st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::copy_symlink(source, target, ec);
    return !ec;
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(target, st.st_mode & 07777) != 0) return false;
    std::error_code ec;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
  }
  return false;
}

bool YsetPermissions(const char* path, unsigned owner, unsigned group, unsigned others) {
  if (!path || !*path) return false;
  // Each digit is octal; a larger one would spill into the set-id and sticky bits.
  if (owner > 7 || group > 7 || others > 7) return false;
  const mode_t mode = static_cast<mode_t>(owner * 64 + group * 8 + others);
  return ::chmod(path, mode) == 0;
}

void YosVersion(int32_t* major, int32_t* minor, int32_t* patch) {
  int32_t parts[3] = {0, 0, 0};
  utsname u{};
  if (::uname(&u) == 0) {
    const char* p = u.release;
    for (int i = 0; i < 3; ++i) {
      if (*p < '0' || *p > '9') break;
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      parts[i] = static_cast<int32_t>(v);
      p = end;
      if (*p != '.') break;
      ++p;
    }
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (patch) *patch = parts[2];
}

bool YdisableAppNap() {
  return true;
}
