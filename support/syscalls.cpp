/*
 * Wraps raw descriptor, path and protocol calls so that each ends in one plain result, with
 * failure as false or -1. Both senders run through putAll and differ only in the system call they
 * hand it, while YcopyAll pairs its own read loop with YwriteAll. Bytes moved before a failure
 * stay moved.
 */
#include "syscalls.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {
// Writes with put(bytes, n) until every byte is out; put returns what write(2) would.
template <typename Put> bool putAll(const void* bytes, size_t size, Put put) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = YretryOnEintr([&] { return put(p, size); });
    // A result of 0 fails too, since retrying without progress could loop for ever. Size 0 never
    // gets here and succeeds.
    if (n <= 0) return false;
    p += n;
    // After a short write of 4 out of 10 bytes, the next call gets p + 4 and size 6.
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool statIs(const std::string& path, mode_t type) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}
} // namespace

bool YwriteAll(int fd, const void* bytes, size_t size) {
  return putAll(bytes, size, [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

bool YsendAll(int fd, const void* bytes, size_t size) {
  return putAll(bytes, size,
                [fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool YreadAll(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = YretryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) return false;
    if (n == 0) return true;
    // Appended chunk by chunk, so after a read error *out still holds what came before it.
    out->append(buf, static_cast<size_t>(n));
  }
}

bool YcopyAll(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = YretryOnEintr([&] { return ::read(in, buf, sizeof buf); });
    if (n < 0) return false;
    if (n == 0) return true;
    if (!YwriteAll(out, buf, static_cast<size_t>(n))) return false;
  }
}

bool YisDirectory(const std::string& path) {
  return statIs(path, S_IFDIR);
}

bool YisRegularFile(const std::string& path) {
  return statIs(path, S_IFREG);
}

int YtcpProtocol() {
  // The protocol table does not change while we run: one successful look-up is enough.
  static std::atomic<int> known{-1};
  if (const int p = known.load(); p >= 0) return p;
  protoent entry{};
  protoent* found = nullptr;
  char buf[1024];
  if (::getprotobyname_r("tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return -1;
  // Only success is remembered, so a failed look-up is tried again by the next call.
  known.store(found->p_proto);
  return found->p_proto;
}
