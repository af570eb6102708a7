#include "bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "syscalls.h"

namespace {

// The folder of the running executable, without a trailing slash; empty when unknown.
std::string executableFolder() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

// Where resources may live, most specific first: the build tree puts executables one to three
// levels below <build>, an installed tree puts them in <prefix>/bin beside <prefix>/share.
std::vector<std::string> candidateFolders() {
  std::vector<std::string> out;
  const std::string exe = executableFolder();
  if (!exe.empty()) {
    out.push_back(exe + "/../resources");
    out.push_back(exe + "/../../resources");
    out.push_back(exe + "/../../../resources");
    const std::string datadir = SKYJOGGER_INSTALL_DATADIR;
    if (!datadir.empty() && datadir[0] == '/')
      out.push_back(datadir + "/skyjogger");
    else
      out.push_back(exe + "/../" + datadir + "/skyjogger");
    if (datadir != "share") out.push_back(exe + "/../share/skyjogger");
  }
  out.push_back(SKYJOGGER_BUILD_RESOURCES);
  return out;
}

} // namespace

const char* YbundleExecutable() {
  return SKYJOGGER_EXE_NAME;
}
const char* YbundleVersion() {
  return SKYJOGGER_BUILD_NUMBER;
}
const char* YbundleShortVersion() {
  return SKYJOGGER_VERSION;
}
const char* YbundleBuildType() {
  return SKYJOGGER_BUILD_TYPE;
}
const char* YbundleIdentifier() {
  return SKYJOGGER_BUNDLE_ID;
}
const char* YhelpURL() {
  return SKYJOGGER_HELP_URL;
}

std::string YresourceFolder() {
  for (const auto& dir : candidateFolders()) {
    if (YisDirectory(dir)) return dir;
  }
  return {};
}

std::string YresourcePath(const char* name, const char* type) {
  if (!name || !*name) return {};
  std::string file = name;
  if (type && *type) {
    file += '.';
    file += type;
  }
  // A name with a slash could reach outside the resources folder.
  if (file.find('/') != std::string::npos) return {};
  for (const auto& dir : candidateFolders()) {
    if (!YisDirectory(dir)) continue;
    for (const char* sub : {"/", "/icons/"}) {
      std::string path = dir + sub + file;
      if (YisRegularFile(path)) return path;
    }
  }
  return {};
}
