#include "safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cnumbers.h"
#include "folders.h"
#include "syscalls.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::close() noexcept {
  if (fd_ < 0) return true;
  // Never retried: Linux has released the descriptor even when close reports EINTR.
  return ::close(release()) == 0;
}

bool FileError::missing() const {
  return code == ENOENT || code == ENOTDIR;
}

namespace {

using namespace std::chrono_literals;

FileError errnoError(const std::string& path, int err) {
  return {err, "'" + path + "': " + strerror_l(err, YcLocale()), false};
}

FileError refusal(const std::string& path, int code, const std::string& what) {
  return {code, "'" + path + "' " + what, true};
}

void report(FileError* error, FileError e) {
  if (error) *error = std::move(e);
}

// errno of a call that failed, or EIO for one that gave up without saying why (a write of 0).
int lastError() {
  return errno != 0 ? errno : EIO;
}

const char* kindName(mode_t mode) {
  switch (mode & S_IFMT) {
  case S_IFLNK:
    return "a symbolic link";
  case S_IFIFO:
    return "a named pipe";
  case S_IFCHR:
  case S_IFBLK:
    return "a device";
  case S_IFSOCK:
    return "a socket";
  case S_IFDIR:
    return "a folder";
  case S_IFREG:
    return "a regular file";
  default:
    return "an unknown kind of file";
  }
}

// The refusal of what stands at path where a regular file belongs.
FileError notARegularFile(const std::string& path, mode_t mode) {
  if (S_ISLNK(mode)) return refusal(path, ELOOP, "is a symbolic link: not opened");
  return refusal(path, S_ISDIR(mode) ? EISDIR : EINVAL,
                 std::string("is ") + kindName(mode) + ", not a regular file");
}

// Why the folder name (at path) in the folder at could not be entered. A regular file in the
// way is no refusal: the folder is simply not there.
FileError folderError(int at, const std::string& name, const std::string& path, int err) {
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (S_ISLNK(st.st_mode)) return refusal(path, ELOOP, "is a symbolic link: not followed");
    return refusal(path, EINVAL, std::string("is ") + kindName(st.st_mode) + ", not a folder");
  }
  return errnoError(path, err);
}

std::string sharedRootPath() {
  std::string root = YsharedRoot();
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root;
}

// The folder names from root down to path, when path lies below root. The root itself is the
// site's choice and may be reached through links; below it every account may write.
bool belowRoot(const std::string& path, const std::string& root, std::vector<std::string>* names) {
  if (root.size() < 2 || path.size() <= root.size() + 1 ||
      path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
    return false;
  size_t at = root.size() + 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names->push_back(std::move(name));
    at = end + 1;
  }
  return !names->empty();
}

// Opens a folder as the base of *at calls. Below the shared root no folder is entered through a
// symbolic link, and ".." is never taken.
UniqueFd openFolder(const std::string& folder, FileError* error) {
  const std::string root = sharedRootPath();
  std::vector<std::string> names;
  const bool below = belowRoot(folder, root, &names);
  const std::string& start = below ? root : folder;
  UniqueFd fd(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    report(error, errnoError(start, errno));
    return {};
  }
  std::string walked = root;
  for (const std::string& name : names) {
    walked += "/" + name;
    if (name == "..") {
      report(error, refusal(walked, EXDEV, "leaves the shared folder: not followed"));
      return {};
    }
    UniqueFd next(::openat(fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      report(error, folderError(fd.get(), name, walked, errno));
      return {};
    }
    fd = std::move(next);
  }
  return fd;
}

// A file as its folder (open) and its own name in it.
struct Place {
  UniqueFd dir; // none: name is the whole path, resolved from the working folder
  std::string folder;
  std::string name;
  int at() const { return dir ? dir.get() : AT_FDCWD; }
  // The path of another name in the same folder.
  std::string beside(const std::string& other) const {
    return folder == "/" ? "/" + other : folder + "/" + other;
  }
};

bool locate(const std::string& path, Place* place, FileError* error) {
  const auto slash = path.find_last_of('/');
  place->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  place->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (place->name.empty() || place->name == "." || place->name == "..") {
    report(error, errnoError(path, EISDIR));
    return false;
  }
  FileError failed;
  place->dir = openFolder(place->folder, &failed);
  if (place->dir) return true;
  // A folder on the way that is missing or not a folder: said of the file, as open(2) would.
  // A refused one (a link, a pipe) is named itself.
  report(error, failed.refused ? std::move(failed) : errnoError(path, failed.code));
  return false;
}

// Only the file itself is to be opened, and it lies outside the shared tree: the folders on its
// way are the user's (and may be links, a dot-file manager's say), so the path is opened whole,
// with O_NOFOLLOW for its last name. Saves opening the folder on every line of a log.
bool locateToOpen(const std::string& path, Place* place, FileError* error) {
  std::vector<std::string> names;
  if (belowRoot(path, sharedRootPath(), &names)) return locate(path, place, error);
  place->name = path;
  return true;
}

// Keeps fd only when it is a regular file (with no other hard link when oneLink), then lets it
// block again with the status flags it is to keep (O_APPEND): it was opened non-blocking so that
// a named pipe could not hold up the open.
UniqueFd checkRegular(UniqueFd fd, const std::string& path, bool oneLink, int keepFlags,
                      struct stat* st, FileError* error) {
  if (::fstat(fd.get(), st) != 0) {
    report(error, errnoError(path, errno));
    return {};
  }
  if (!S_ISREG(st->st_mode)) {
    report(error, notARegularFile(path, st->st_mode));
    return {};
  }
  if (oneLink && st->st_nlink > 1) {
    report(error, refusal(path, EMLINK,
                          "has another hard link: not used (it may be another account's file)"));
    return {};
  }
  if (::fcntl(fd.get(), F_SETFL, keepFlags & ~O_NONBLOCK) != 0) {
    report(error, errnoError(path, errno));
    return {};
  }
  return fd;
}

// Opens the file of place, never through a symbolic link, never blocking on a named pipe.
UniqueFd openNoFollow(const Place& place, const std::string& path, int flags, FileError* error) {
  UniqueFd fd(YretryOnEintr([&] {
    return ::openat(place.at(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    0666);
  }));
  if (fd) return fd;
  // What stands there says more than the errno: ELOOP for a link, ENXIO for a named pipe that
  // nobody reads, EISDIR for a folder.
  const int err = errno;
  struct stat there {};
  if (err != ENOENT &&
      ::fstatat(place.at(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(there.st_mode))
    report(error, notARegularFile(path, there.st_mode));
  else
    report(error, errnoError(path, err));
  return {};
}

UniqueFd openIn(const Place& place, const std::string& path, int flags, bool oneLink,
                struct stat* st, FileError* error) {
  UniqueFd fd = openNoFollow(place, path, flags, error);
  if (!fd) return {};
  return checkRegular(std::move(fd), path, oneLink, flags & O_APPEND, st, error);
}

std::string sizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

FileError tooLarge(const std::string& path, size_t limit) {
  return refusal(path, EFBIG, "is larger than " + sizeText(limit));
}

// Copies what fd holds from its start to out, at most limit bytes; an errno, or 0.
int copyBounded(int in, int out, size_t limit) {
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = YretryOnEintr([&] { return ::pread(in, buf, sizeof buf, at); });
    if (n < 0) return lastError();
    if (n == 0) return 0;
    at += n;
    if (static_cast<size_t>(at) > limit) return EFBIG;
    errno = 0;
    if (!YwriteAll(out, buf, static_cast<size_t>(n))) return lastError();
  }
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool allLettersOrDigits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return !s.empty();
}

// Whether entry is one of the temporary files of name: 1 for ours (".<name>.XXXXXX"), 2 for
// "<name>.tmp.<pid>" (the ledger's until its names were unguessable), 0 for neither.
int temporaryOf(std::string_view entry, const std::string& name) {
  if (entry.size() == name.size() + 8 && entry[0] == '.' && entry.substr(1, name.size()) == name &&
      entry[name.size() + 1] == '.' && allLettersOrDigits(entry.substr(name.size() + 2)))
    return 1;
  const std::string legacy = name + ".tmp.";
  if (entry.size() > legacy.size() && entry.substr(0, legacy.size()) == legacy &&
      allDigits(entry.substr(legacy.size())))
    return 2;
  return 0;
}

int removeStale(const Place& place, std::chrono::seconds maxAge) {
  UniqueFd listing(::openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing ? ::fdopendir(listing.get()) : nullptr;
  if (!d) return 0;
  listing.release(); // closedir's now
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  const time_t cutoff = ::time(nullptr) - static_cast<time_t>(maxAge.count());
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const int kind = temporaryOf(e->d_name, place.name);
    if (kind == 0) continue;
    struct stat st {};
    if (::fstatat(place.dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    // An old-style name is nobody's now: its writers held the file's lock, as our caller does.
    if (kind == 1 && st.st_mtime >= cutoff) continue;
    if (::unlinkat(place.dir.get(), e->d_name, 0) == 0) ++removed;
  }
  return removed;
}

// Six characters that another account cannot guess, as mkstemp's.
std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No kernel randomness yet: O_EXCL still keeps us from opening what another planted.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string out;
  for (unsigned char b : bytes)
    out += kChars[b % (sizeof kChars - 1)];
  return out;
}

UniqueFd createTemporary(const Place& place, std::string* name, FileError* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = "." + place.name + "." + randomSuffix();
    UniqueFd fd(::openat(place.dir.get(), name->c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EEXIST) {
      report(error, errnoError(place.beside(*name), errno));
      return {};
    }
  }
  report(error, errnoError(place.beside(*name), EEXIST));
  return {};
}

// The new file appears at path through a rename; without replace, never over anything there.
int putInPlace(const Place& place, const std::string& temporary, bool replace) {
  const int at = place.dir.get();
  if (replace) return ::renameat(at, temporary.c_str(), at, place.name.c_str()) == 0 ? 0 : errno;
  if (::renameat2(at, temporary.c_str(), at, place.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without RENAME_NOREPLACE: a hard link to our own new file fails just as well
  // on anything there.
  if (::linkat(at, temporary.c_str(), at, place.name.c_str(), 0) != 0) return errno;
  ::unlinkat(at, temporary.c_str(), 0);
  return 0;
}

// Writes a new file at path through a temporary file in its folder: fill writes the contents (an
// errno, or 0), then the mode, a flush to disk (when durable) and the rename. The temporary file
// never stays.
bool writeThroughTemporary(const std::string& path, int mode, bool replace,
                           const std::function<int(int fd)>& fill, FileError* error,
                           bool durable = true) {
  Place place;
  if (!locate(path, &place, error)) return false;
  removeStale(place, 60s);
  std::string temporary;
  UniqueFd fd = createTemporary(place, &temporary, error);
  if (!fd) return false;
  int err = fill(fd.get());
  if (err == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode) & 07777) != 0) err = errno;
  if (err == 0 && durable && ::fsync(fd.get()) != 0) err = errno;
  if (!fd.close() && err == 0) err = lastError();
  if (err == 0) err = putInPlace(place, temporary, replace);
  if (err == 0) return true;
  ::unlinkat(place.dir.get(), temporary.c_str(), 0);
  report(error, errnoError(path, err));
  return false;
}

std::string nowStamp() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

// Gives a folder that we have just made exactly mode, on its descriptor; a folder that another
// account put there meanwhile is not ours to change.
void setMadeFolderMode(int at, const std::string& name, int mode) {
  if (mode < 0) return;
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != static_cast<mode_t>(mode))
    ::fchmod(fd.get(), static_cast<mode_t>(mode));
}

mode_t mkdirMode(int mode) {
  return mode < 0 ? 0777 : static_cast<mode_t>(mode);
}

bool makeOneByPath(const std::string& path, int mode, FileError* error) {
  if (::mkdir(path.c_str(), mkdirMode(mode)) != 0) {
    report(error, errnoError(path, errno));
    return false;
  }
  setMadeFolderMode(AT_FDCWD, path, mode);
  return true;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Outside the shared tree the user's own folders may be links (a dot-file manager's, say).
bool makeByPath(const std::string& path, bool intermediates, int mode, FileError* error) {
  if (!intermediates) return makeOneByPath(path, mode, error);
  if (YisDirectory(path)) return true;
  // Walk down from the first missing ancestor so that every folder made here gets the mode.
  std::vector<std::string> missing;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  while (!p.empty() && !lexists(p)) {
    missing.push_back(p);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    p.erase(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    FileError failed;
    // Another process may make the same folder at the same moment: that counts as success.
    if (!makeOneByPath(*it, mode, &failed) && !(failed.code == EEXIST && YisDirectory(*it))) {
      report(error, std::move(failed));
      return false;
    }
  }
  if (YisDirectory(path)) return true;
  report(error, errnoError(path, ENOTDIR));
  return false;
}

// Below the shared root, one folder after the other from the root, none entered through a link.
bool makeBelow(const std::string& root, const std::vector<std::string>& names, bool intermediates,
               int mode, FileError* error) {
  const auto openRoot = [&root] {
    return UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  };
  UniqueFd dir = openRoot();
  if (!dir && errno == ENOENT && intermediates) {
    if (!makeByPath(root, true, mode, error)) return false;
    dir = openRoot();
  }
  if (!dir) {
    report(error, errnoError(root, errno));
    return false;
  }
  std::string walked = root;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    walked += "/" + name;
    const bool last = i + 1 == names.size();
    bool made = false;
    if (name == "..") {
      report(error, refusal(walked, EXDEV, "leaves the shared folder: not followed"));
      return false;
    }
    if (last || intermediates) {
      made = ::mkdirat(dir.get(), name.c_str(), mkdirMode(mode)) == 0;
      if (!made && (errno != EEXIST || !intermediates)) {
        report(error, errnoError(walked, errno));
        return false;
      }
    }
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      report(error, folderError(dir.get(), name, walked, errno));
      return false;
    }
    if (made) setMadeFolderMode(dir.get(), name, mode);
    dir = std::move(next);
  }
  return true;
}

} // namespace

UniqueFd YopenForReading(const std::string& path, FileError* error, bool rewrite) {
  Place place;
  if (!locateToOpen(path, &place, error)) return {};
  struct stat st {};
  return openIn(place, path, O_RDONLY, rewrite, &st, error);
}

UniqueFd YopenForWriting(const std::string& path, bool append, int mode, FileError* error) {
  Place place;
  if (!locateToOpen(path, &place, error)) return {};
  struct stat st {};
  UniqueFd fd = openIn(place, path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), true, &st, error);
  // Ignored when it fails: another account's file keeps the mode its writer gave it.
  if (fd && mode >= 0 && (st.st_mode & 07777) != static_cast<mode_t>(mode))
    ::fchmod(fd.get(), static_cast<mode_t>(mode) & 07777);
  return fd;
}

bool YreadOpenFile(int fd, const std::string& path, size_t limit, std::string* out,
                   FileError* error) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) > limit) {
    report(error, tooLarge(path, limit));
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = YretryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      report(error, errnoError(path, errno));
      return false;
    }
    if (n == 0) return true;
    // A file that grows while it is read, or one whose size says nothing (/proc), is bounded
    // here.
    if (out->size() + static_cast<size_t>(n) > limit) {
      report(error, tooLarge(path, limit));
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> YreadSmallFile(const std::string& path, size_t limit, FileError* error,
                                          bool rewrite) {
  UniqueFd fd = YopenForReading(path, error, rewrite);
  if (!fd) return std::nullopt;
  std::string bytes;
  if (!YreadOpenFile(fd.get(), path, limit, &bytes, error)) return std::nullopt;
  return bytes;
}

bool YwriteFileAtomically(const std::string& path, std::string_view bytes, int mode,
                          FileError* error, bool durable) {
  return writeThroughTemporary(
      path, mode, true,
      [bytes](int fd) {
        errno = 0;
        return YwriteAll(fd, bytes.data(), bytes.size()) ? 0 : lastError();
      },
      error, durable);
}

bool YinstallFile(const std::string& source, const std::string& target, int mode, size_t limit,
                  FileError* error) {
  UniqueFd in(
      YretryOnEintr([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!in) {
    report(error, errnoError(source, errno));
    return false;
  }
  struct stat st {};
  in = checkRegular(std::move(in), source, false, 0, &st, error);
  if (!in) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) {
    report(error, tooLarge(source, limit));
    return false;
  }
  const int fd = in.get();
  return writeThroughTemporary(
      target, mode < 0 ? static_cast<int>(st.st_mode & 07777) : mode, false,
      [fd, limit](int out) { return copyBounded(fd, out, limit); }, error);
}

std::optional<std::string> YkeepUnreadableCopy(int fd, const std::string& path, size_t limit,
                                               FileError* error) {
  Place place;
  if (!locate(path, &place, error)) return std::nullopt;
  const std::string stamp = nowStamp();
  for (int n = 1; n < 100; ++n) {
    // Built by appending: GCC 12 at -O3 misreads `"-" + std::to_string(n)` as an overlapping
    // copy (-Wrestrict), which stops the release build under -Werror.
    std::string name = place.name;
    name += ".unreadable-";
    name += stamp;
    if (n > 1) {
      name += '-';
      name += std::to_string(n);
    }
    UniqueFd out(::openat(place.dir.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
      if (errno == EEXIST) continue;
      report(error, errnoError(place.beside(name), errno));
      return std::nullopt;
    }
    int err = copyBounded(fd, out.get(), limit);
    // Exactly 0600 whatever the umask: it may hold what was meant for one account only.
    if (err == 0 && ::fchmod(out.get(), 0600) != 0) err = errno;
    if (!out.close() && err == 0) err = lastError();
    if (err == 0) return path + name.substr(place.name.size());
    ::unlinkat(place.dir.get(), name.c_str(), 0);
    report(error, err == EFBIG ? tooLarge(path, limit) : errnoError(place.beside(name), err));
    return std::nullopt;
  }
  report(error, errnoError(path + ".unreadable-" + stamp, EEXIST));
  return std::nullopt;
}

int YremoveStaleTemporaries(const std::string& path, std::chrono::seconds maxAge) {
  Place place;
  if (!locate(path, &place, nullptr)) return 0;
  return removeStale(place, maxAge);
}

bool YsetModeOf(const std::string& path, mode_t mode, FileError* error) {
  Place place;
  if (!locateToOpen(path, &place, error)) return false;
  struct stat st {};
  UniqueFd fd = openIn(place, path, O_RDONLY, true, &st, error);
  if (!fd) return false;
  if (::fchmod(fd.get(), mode & 07777) != 0) {
    report(error, errnoError(path, errno));
    return false;
  }
  return true;
}

bool YmakeFolder(const std::string& path, bool intermediates, int mode, FileError* error) {
  if (path.empty()) {
    report(error, errnoError(path, ENOENT));
    return false;
  }
  const std::string root = sharedRootPath();
  std::vector<std::string> names;
  if (belowRoot(path, root, &names)) return makeBelow(root, names, intermediates, mode, error);
  return makeByPath(path, intermediates, mode, error);
}

// ---------------------------------------------------------------------------------------------

FileLock::FileLock(const std::string& path, int mode, std::chrono::milliseconds wait)
    : path_(path) {
  fd_ = YopenForWriting(path, false, mode, &error_);
  if (!fd_) return;
  opened_ = true;
  if (YretryOnEintr([this] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) == 0) {
    locked_ = true;
    return;
  }
  if (errno != EWOULDBLOCK) {
    error_ = errnoError(path, errno);
    return;
  }
  waitBounded(wait);
}

void FileLock::waitBounded(std::chrono::milliseconds wait) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool got = false;
    int err = 0;
    bool abandoned = false;
  };
  auto w = std::make_shared<Wait>();
  const int fd = fd_.get();
  try {
    std::thread([w, fd] {
      const int r = YretryOnEintr([fd] { return ::flock(fd, LOCK_EX); });
      const int err = r == 0 ? 0 : errno;
      std::lock_guard<std::mutex> g(w->m);
      w->done = true;
      w->got = r == 0;
      w->err = err;
      if (w->abandoned)
        ::close(fd);
      else
        w->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    error_ = errnoError(path_, EAGAIN); // no thread to wait with: as on a time-out
    return;
  }
  std::unique_lock<std::mutex> g(w->m);
  if (w->cv.wait_for(g, wait, [&] { return w->done; })) {
    locked_ = w->got;
    if (!locked_) error_ = errnoError(path_, w->err);
    return;
  }
  w->abandoned = true;
  fd_.release(); // the helper's now
  error_ = {ETIMEDOUT,
            "'" + path_ + "' stayed locked by another process for " + std::to_string(wait.count()) +
                " ms",
            false};
}
