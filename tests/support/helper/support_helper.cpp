// Runs one support-library operation per invocation, for tests that need several processes.
//   put-shared <prefix> <count>      puts <prefix>0 .. <prefix>count-1 into the shared file
//   read-shared <stopfile>           parses the shared file in a loop until stopfile exists;
//                                    prints "reads=N missing=M failures=F"
//   put-user <key> <text>            stores a text in the per-user defaults
//   get-user <key>                   prints the text stored under key, or "(none)"
//   write-user-loop <keys>           rewrites the per-user defaults forever (to be killed);
//                                    prints "ready" after the first write
//   resource <name> <type>           prints the resource's path (empty line when none)
//   write-beyond <limit> <path> <n>  under a file-size limit of <limit> bytes (RLIMIT_FSIZE, as a
//                                    full disk), replaces path with n bytes; prints the failure
//   install-beyond <limit> <source> <target>   the same for an install copy
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bundle.h"
#include "plist.h"
#include "prefs.h"
#include "safefile.h"

namespace {

int putShared(const char* prefix, int count) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string key = std::string(prefix) + std::to_string(i);
    if (!YprefPutShared(key, PlistValue::fromInteger(i))) ++failed;
  }
  std::printf("failed=%d\n", failed);
  return failed == 0 ? 0 : 1;
}

int readShared(const char* stopFile) {
  long reads = 0;
  long missing = 0;
  long failures = 0;
  const std::string path = YprefSharedPath();
  while (::access(stopFile, F_OK) != 0) {
    if (::access(path.c_str(), F_OK) != 0) {
      ++missing;
      continue;
    }
    ++reads;
    auto root = YreadPlist(path);
    if (!root || !root->dict()) ++failures;
  }
  std::printf("reads=%ld missing=%ld failures=%ld\n", reads, missing, failures);
  return 0;
}

int writeUserLoop(int keys) {
  UserDefaults& d = UserDefaults::standardUserDefaults();
  // A dictionary of some size, so that a kill lands inside a write often.
  const std::string filler(200, 'x');
  for (int i = 0; i < keys; ++i)
    d.setString(filler + std::to_string(i), "key" + std::to_string(i));
  std::printf("ready\n");
  std::fflush(stdout);
  for (long round = 0;; ++round)
    d.setInteger(round, "round");
}

// Writes beyond a file-size limit fail with EFBIG (SIGXFSZ ignored), as on a full disk: the
// write fails after the temporary file has been made.
int beyondLimit(const char* limit, const std::function<bool(FileError*)>& write) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{static_cast<rlim_t>(std::atol(limit)), static_cast<rlim_t>(std::atol(limit))};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 3;
  FileError error;
  const bool ok = write(&error);
  std::printf("%s\n", error.text.c_str());
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "put-shared" && argc == 4) return putShared(argv[2], std::atoi(argv[3]));
  if (cmd == "read-shared" && argc == 3) return readShared(argv[2]);
  if (cmd == "put-user" && argc == 4) {
    UserDefaults::standardUserDefaults().setString(argv[3], argv[2]);
    return 0;
  }
  if (cmd == "get-user" && argc == 3) {
    auto v = UserDefaults::standardUserDefaults().stringForKey(argv[2]);
    std::printf("%s\n", v ? v->c_str() : "(none)");
    return 0;
  }
  if (cmd == "write-user-loop" && argc == 3) return writeUserLoop(std::atoi(argv[2]));
  if ((cmd == "write-beyond" || cmd == "install-beyond") && argc == 5) {
    const std::string a = argv[3];
    const std::string b = argv[4];
    if (cmd == "install-beyond")
      return beyondLimit(argv[2],
                         [&](FileError* e) { return YinstallFile(a, b, 0644, kFileSizeLimit, e); });
    return beyondLimit(argv[2], [&](FileError* e) {
      return YwriteFileAtomically(a, std::string(std::stoul(b), 'x'), 0644, e);
    });
  }
  if (cmd == "resource" && argc == 4) {
    std::printf("%s\n", YresourcePath(argv[2], argv[3]).c_str());
    return 0;
  }
  return 2;
}
