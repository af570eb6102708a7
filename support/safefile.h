#pragma once
// Every file the program reads or writes in its folders is opened here.
//
// The shared tree is 0777 by design, so any local account can put a symbolic link, a named
// pipe, a folder or a hard link where one of our files belongs; the per-user folders get the
// same rules so that there is one way to open a file. What these functions promise:
//   - no symbolic link is followed at a file's own name, nor at any folder below the shared
//     root (the root itself is the site's choice and is followed);
//   - only a regular file is used: a named pipe cannot block the open (O_NONBLOCK until the
//     descriptor has been checked), a folder or a device is refused;
//   - a file that we write to, change the mode of or write back elsewhere must have no other
//     hard link: such a link may have been planted to another account's file;
//   - modes are set on the descriptor (fchmod), never by path; a folder's mode is set only when
//     we have just made it;
//   - whole-file reads are bounded, so a huge file cannot exhaust memory;
//   - a file is replaced through an unguessable temporary file in its own folder (O_EXCL), and
//     the temporary file is removed on every failure.
// Every refusal comes with a short message naming the path and what was found there.
//
// Ownership: UniqueFd owns its descriptor and closes it when it ends; FileLock owns its lock
// file's descriptor (see there for a lock that timed out). Threads: every function may be called
// from any thread; nothing here keeps state between calls.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An open file descriptor, closed when its owner ends. Movable, not copyable.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes it now; false when close(2) reported an error (what was written may be lost).
  bool close() noexcept;

private:
  int fd_ = -1;
};

// Why a file could not be used.
struct FileError {
  // An errno value. Refusals: ELOOP a symbolic link, EISDIR a folder, EINVAL a named pipe, a
  // device or a socket, EMLINK another hard link, EFBIG a file above the size limit. Otherwise
  // the failed call's own (ENOENT: nothing there), or ETIMEDOUT for a lock that stayed taken.
  int code = 0;
  // "'<path>' is a symbolic link: not opened", "'<path>': Permission denied", ...
  std::string text;
  // Something stands at the path that we do not use (a link, a pipe, a folder, a device, another
  // hard link, a file too large): it is left as it is and the user must hear of it.
  bool refused = false;

  explicit operator bool() const { return code != 0; }
  // Nothing there: no file, or a folder on the way that is missing or not a folder.
  bool missing() const;
};

// Whole-file reads of our small files (the ledger, the preference files) stop here.
inline constexpr size_t kFileSizeLimit = size_t{4} << 20;

// Opens an existing regular file for reading. rewrite: its contents will be written back to a
// file that others may read, so another hard link is refused as for writing.
UniqueFd YopenForReading(const std::string& path, FileError* error, bool rewrite = false);
// Opens a regular file for writing (O_APPEND when append), creating it when missing; never
// truncates. mode >= 0: the file is given exactly this mode when it has another (a failure to
// set it, on another account's file, is ignored); mode < 0: a new file gets 0666 less the
// umask and an existing one keeps its mode.
UniqueFd YopenForWriting(const std::string& path, bool append, int mode, FileError* error);
// Reads an open file to its end into *out; more than limit bytes is refused (EFBIG) without
// reading them. path names the file in the message.
bool YreadOpenFile(int fd, const std::string& path, size_t limit, std::string* out,
                   FileError* error);
// YopenForReading and YreadOpenFile in one.
std::optional<std::string> YreadSmallFile(const std::string& path, size_t limit, FileError* error,
                                          bool rewrite = false);

// Replaces path with bytes: a temporary file ".<name>.XXXXXX" made with O_EXCL in the same
// folder is written, given exactly mode, flushed to disk and renamed over path, so a reader sees
// the old file or the new one, never a part. The temporary file is removed on every failure.
// Temporary files of this pattern (and "<name>.tmp.<digits>", the ledger's of earlier versions)
// older than a minute are removed first: a writer killed mid-write leaves them, and a writer
// that shares the file with other processes holds its lock here, so none is in use.
// durable false skips the flush to disk, for a file that matters only for a moment (a move's
// reservation in the ledger): a crash may lose it, never leave part of it.
bool YwriteFileAtomically(const std::string& path, std::string_view bytes, int mode,
                          FileError* error, bool durable = true);
// Copies the file source (a resource of the installation: links there are followed) to target
// with exactly mode, unless something stands at target already (EEXIST): never overwrites.
// The copy appears whole or not at all. Sources above limit bytes are refused.
bool YinstallFile(const std::string& source, const std::string& target, int mode, size_t limit,
                  FileError* error);
// Keeps what the open file fd holds (at most limit bytes) beside path, as
// "<path>.unreadable-YYYYMMDD-HHMMSS" (then "-2", "-3", ... when taken), mode 0600, made from
// the descriptor: the path is never opened again or linked to. The name kept, or nothing.
std::optional<std::string> YkeepUnreadableCopy(int fd, const std::string& path, size_t limit,
                                               FileError* error);
// The temporary files that YwriteFileAtomically would remove beside path, removed now when
// older than maxAge; how many were removed.
int YremoveStaleTemporaries(const std::string& path, std::chrono::seconds maxAge);

// Sets the mode of a regular file (never of one with another hard link), on its descriptor;
// false when the path holds anything else or the mode cannot be set. A folder's mode is never
// changed once it is there.
bool YsetModeOf(const std::string& path, mode_t mode, FileError* error);
// Makes a folder. intermediates: also its missing parents, and success when it exists already.
// mode >= 0: every folder made gets exactly this mode; a folder that exists keeps its mode.
// mode < 0: 0777 less the umask. Below the shared root no symbolic link is followed.
bool YmakeFolder(const std::string& path, bool intermediates, int mode, FileError* error);

// An exclusive advisory lock (flock) on a lock file, for one read-modify-write of a file that
// several processes share. The lock file is opened by YopenForWriting (mode >= 0 gives it that
// mode: 0666 in the shared tree, so that every account can lock it). The wait is bounded: a
// helper thread waits in the kernel's queue, where polling would starve behind a busy writer;
// when the time is up the helper is left to close the descriptor (so to drop the lock) once it
// gets it. The lock is released when the FileLock ends.
class FileLock {
public:
  FileLock(const std::string& path, int mode, std::chrono::milliseconds wait);
  ~FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock file could be opened.
  bool opened() const { return opened_; }
  // The lock is held.
  bool locked() const { return locked_; }
  // Why it is not held: the open's failure, or ETIMEDOUT.
  const FileError& error() const { return error_; }

private:
  void waitBounded(std::chrono::milliseconds wait);

  UniqueFd fd_;
  bool opened_ = false;
  bool locked_ = false;
  FileError error_;
  std::string path_;
};
