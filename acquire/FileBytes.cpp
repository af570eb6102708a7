#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AcquireErrors.h"
#include "cnumbers.h"
#include "syscalls.h"

namespace acquire {

namespace {

std::string systemError(int err) {
  return strerror_l(err, YcLocale());
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something else";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

FileStamp stampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::string sizeText(int64_t bytes) {
  if (bytes >= (1LL << 20) && bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " kB";
  return std::to_string(bytes) + " bytes";
}

int32_t readFileBytes(const std::string& path, int64_t limit, FileBytes* out,
                      std::string* message) {
  // O_NONBLOCK: a named pipe planted under a frame's name must not hold the open up; it is
  // refused below and never read.
  Descriptor d;
  d.fd = YretryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (d.fd < 0) {
    const int err = errno;
    if (err == ELOOP)
      *message = path + " is a symbolic link: not opened";
    else
      *message = path + ": " + systemError(err);
    return kCannotOpen;
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) {
    *message = path + ": " + systemError(errno);
    return kCannotOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    *message = path + " is " + kindOf(st.st_mode) + ", not a regular file";
    return kCannotOpen;
  }
  if (st.st_size > limit) {
    *message = path + " is larger than " + sizeText(limit);
    return kTooLarge;
  }
  const int flags = ::fcntl(d.fd, F_GETFL);
  if (flags >= 0) ::fcntl(d.fd, F_SETFL, flags & ~O_NONBLOCK);

  // One byte more than the file had: a writer still appending shows as a size that changed.
  const size_t want = static_cast<size_t>(st.st_size);
  LargeBytes data = largeBytes(want + 1);
  size_t got = 0;
  while (got <= want) {
    const ssize_t n = YretryOnEintr([&] { return ::read(d.fd, data.get() + got, want + 1 - got); });
    if (n < 0) {
      *message = path + ": " + systemError(errno);
      return kCannotOpen;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The stamp is taken after the read, so that a frame rewritten meanwhile does not pass for
  // the version that was looked at before.
  struct stat after {};
  if (::fstat(d.fd, &after) != 0) after = st;
  out->data = std::move(data);
  out->size = std::min(got, want);
  out->stamp = stampOf(after);
  out->steady = got == want && stampOf(st) == out->stamp;
  return 0;
}

} // namespace acquire
