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
#include <limits>
#include <vector>

#include "bundle.h"
#include "safefile.h"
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
  return YmakeFolder(path, intermediates, mode, nullptr);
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

bool YcopyFile(const char* source, const char* target) {
  if (!source || !target || !*source || !*target) return false;
  struct stat st {};
  if (::lstat(source, &st) != 0) return false;
  if (exists(target)) return false;
  if (S_ISREG(st.st_mode))
    return YinstallFile(source, target, -1, std::numeric_limits<size_t>::max(), nullptr);
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // A link is copied as a link and a folder with what it holds, as the item at the source is.
  std::error_code ec;
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

bool YsetPermissions(const char* path, unsigned owner, unsigned group, unsigned others) {
  if (!path || !*path) return false;
  // Each digit is octal; a larger one would spill into the set-id and sticky bits.
  if (owner > 7 || group > 7 || others > 7) return false;
  return YsetModeOf(path, static_cast<mode_t>(owner * 64 + group * 8 + others), nullptr);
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
