/*
 * Finds the newest frame of a folder, or one named file, waits until its writer is done, and reads
 * it. Each poll() first brings the inotify watch and its queued events up to date, then stamps the
 * files, and only then decides whether the newest is already known, still growing or ready for
 * take(). The stamps of the last frame read and of the last failure keep it from reading one
 * version twice in a row. newestFrame() repeats the same polls without inotify.
 */
#include "FrameWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>

#include "AcquireErrors.h"
#include "cnumbers.h"
#include "syscalls.h"

namespace acquire {

namespace {

bool endsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    const char a = text[text.size() - end.size() + i];
    if (std::tolower(static_cast<unsigned char>(a)) != end[i]) return false;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Equal times fall back to the name, so the choice does not depend on the order in which readdir
// lists the files.
bool newer(const FileStamp& a, const std::string& aName, const FileStamp& b,
           const std::string& bName) {
  return std::tie(a.mtimeNs, aName) > std::tie(b.mtimeNs, bName);
}

std::string systemError(int err) {
  return strerror_l(err, YcLocale());
}

} // namespace

bool isFrameName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  // The .gz goes first, so that "a.FITS.gz" is judged as "a.FITS" while a bare "a.gz" is refused.
  if (endsWithNoCase(name, ".gz")) name.remove_suffix(3);
  return endsWithNoCase(name, ".fits") || endsWithNoCase(name, ".fit") ||
         endsWithNoCase(name, ".fts");
}

int32_t loadFrame(const std::string& path, Frame* out, std::string* message, bool* steady,
                  const ReadLimits& limits) {
  Frame f;
  f.path = path;
  if (const int32_t code = readFitsFile(path, &f.image, message, &f.stamp, steady, limits))
    return code;
  WorldCoords::fromHeader(f.image.header, &f.wcs, &f.wcsMessage);
  *out = std::move(f);
  return 0;
}

FrameWatcher::FrameWatcher(std::string path) : FrameWatcher(std::move(path), Options{}) {}

FrameWatcher::FrameWatcher(std::string path, Options options)
    : path_(std::move(path)), options_(options) {
  // If this fails the descriptor stays negative, watchFolder() and drainEvents() return at once
  // and the two looks alone decide. IN_NONBLOCK lets drainEvents() read until the queue is empty
  // instead of waiting there.
  if (options_.useInotify) notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FrameWatcher::~FrameWatcher() {
  if (notifyFd_ >= 0) ::close(notifyFd_);
}

void FrameWatcher::watchFolder(const std::string& folder) {
  if (notifyFd_ < 0 || (watch_ >= 0 && watchedFolder_ == folder)) return;
  if (watch_ >= 0) ::inotify_rm_watch(notifyFd_, watch_);
  // The map is keyed by bare file names, which mean nothing in another folder.
  writing_.clear();
  // A failure leaves watch_ negative, so the next poll tries again, for instance once the folder
  // exists.
  watch_ = ::inotify_add_watch(notifyFd_, folder.c_str(),
                               IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                   IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
  watchedFolder_ = watch_ >= 0 ? folder : std::string();
}

void FrameWatcher::drainEvents() {
  if (notifyFd_ < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = YretryOnEintr([&] { return ::read(notifyFd_, buf, sizeof buf); });
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) writing_.clear(); // events lost: the two looks decide
      if (e->mask & IN_IGNORED) {
        watch_ = -1; // the folder went away; watched again when it is back
        watchedFolder_.clear();
        writing_.clear();
      }
      if (e->len == 0) continue;
      const std::string name(e->name);
      // The last event wins: create, modify, close leaves Closed, and a further modify turns the
      // file back to Open until its next close.
      if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
        writing_[name] = Writing::Closed;
      else if (e->mask & (IN_CREATE | IN_MODIFY))
        writing_[name] = Writing::Open;
      else if (e->mask & (IN_DELETE | IN_MOVED_FROM))
        writing_.erase(name);
    }
  }
}

bool FrameWatcher::newestCandidate(Candidate* out, bool* folderMissing) {
  *folderMissing = false;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // One named file (which may appear later).
    watchFolder(folderOf(path_));
    drainEvents();
    struct stat fs {};
    if (::lstat(path_.c_str(), &fs) != 0) {
      message_ = path_ + ": " + systemError(errno);
      *folderMissing = true;
      return false;
    }
    *out = {path_, nameOf(path_), stampOf(fs)};
    return true;
  }
  watchFolder(path_);
  drainEvents();
  DIR* dir = ::opendir(path_.c_str());
  if (!dir) {
    message_ = path_ + ": " + systemError(errno);
    *folderMissing = true;
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    if (!isFrameName(e->d_name)) continue;
    struct stat fs {};
    // A link is stamped as itself and so fails S_ISREG; a file deleted since readdir listed it
    // fails the call.
    if (::fstatat(::dirfd(dir), e->d_name, &fs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fs.st_mode))
      continue;
    const FileStamp stamp = stampOf(fs);
    if (!found || newer(stamp, e->d_name, out->stamp, out->name)) {
      *out = {path_ + "/" + e->d_name, e->d_name, stamp};
      found = true;
    }
  }
  ::closedir(dir);
  if (!found) message_ = path_ + " holds no frame (*.fits, *.fit, *.fts) yet";
  return found;
}

FrameWatcher::Result FrameWatcher::take(const Candidate& c) {
  Frame f;
  std::string why;
  bool steady = false;
  ReadLimits limits;
  limits.codes = options_.codes;
  const int32_t code = loadFrame(c.path, &f, &why, &steady, limits);
  // The stamp read must be the one poll() judged complete. Otherwise the stamp just read becomes
  // the last look, against which the next poll compares the file.
  if (code == 0 && (!steady || !(f.stamp == c.stamp))) {
    // It changed between the look and the read: look again.
    lastLook_ = {c.path, c.name, f.stamp};
    message_ = c.path + " is still being written";
    return Result::Pending;
  }
  if (code != 0) {
    // Until the file's stamp changes, poll() answers Unchanged for it instead of reading it and
    // failing again.
    failedPath_ = c.path;
    failedStamp_ = c.stamp;
    message_ = why;
    return Result::Failed;
  }
  // Copied before f is moved from, and kept apart from frame_ so that poll() still knows the
  // version after takeFrame() has emptied it.
  framePath_ = f.path;
  frameStamp_ = f.stamp;
  frame_ = std::make_shared<Frame>(std::move(f));
  message_.clear();
  // What inotify said of the files before this one is of no more use: an older file becomes
  // the newest again only through a change that it reports afresh.
  std::erase_if(writing_, [](const auto& kv) { return kv.second == Writing::Closed; });
  return Result::NewFrame;
}

FrameWatcher::Result FrameWatcher::poll() {
  Candidate c;
  bool missing = false;
  if (!newestCandidate(&c, &missing)) {
    lastLook_ = {};
    // A folder that has merely run empty is a failure only while no frame has been read yet.
    return missing || framePath_.empty() ? Result::Failed : Result::Unchanged;
  }
  // Compared for equality, not age: if the newest file is deleted, the older one left becomes a
  // new frame after passing the same checks.
  if (framePath_ == c.path && frameStamp_ == c.stamp) return Result::Unchanged;
  if (failedPath_ == c.path && failedStamp_ == c.stamp) return Result::Unchanged;

  const auto seen = writing_.find(c.name);
  const bool sameAsLastLook = lastLook_.path == c.path && lastLook_.stamp == c.stamp;
  lastLook_ = c;
  // Open outweighs two equal looks, since a writer may pause for longer than the time between
  // polls.
  if (seen != writing_.end() && seen->second == Writing::Open) {
    message_ = c.path + " is still being written";
    return Result::Pending;
  }
  const bool closed = seen != writing_.end() && seen->second == Writing::Closed;
  if (!closed && !sameAsLastLook) {
    message_ = c.path + " is new: taken when it holds still";
    return Result::Pending;
  }
  return take(c);
}

int32_t newestFrame(const std::string& path, Frame* out, std::string* message,
                    std::chrono::milliseconds limit) {
  // A fresh watcher without inotify has no earlier look to compare with, so its first poll never
  // takes a file. One that holds still is returned by the second poll, about 100 ms later; a limit
  // of zero ends in kNoFrame before that.
  FrameWatcher watcher(path, FrameWatcher::Options{false});
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    switch (watcher.poll()) {
    case FrameWatcher::Result::NewFrame:
      *out = std::move(*watcher.takeFrame());
      return 0;
    case FrameWatcher::Result::Failed:
    case FrameWatcher::Result::Unchanged:
      *message = watcher.message();
      return kNoFrame;
    case FrameWatcher::Result::Pending:
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      *message = watcher.message();
      return kNoFrame;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace acquire
