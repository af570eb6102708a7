#pragma once
// The small system-call helpers every layer needs, in one place: a call interrupted by a signal
// is tried again, a write or send goes on until every byte is out, and the look-ups that are
// not re-entrant are made so.
#include <cerrno>
#include <cstddef>
#include <string>

// Calls call() again for as long as it fails with EINTR (a signal arrived before it did
// anything) and returns its last result.
template <typename Call> auto YretryOnEintr(Call call) {
  for (;;) {
    const auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// write(2) until all size bytes are out; false on any error or when nothing could be written.
bool YwriteAll(int fd, const void* bytes, size_t size);
inline bool YwriteAll(int fd, const std::string& text) {
  return YwriteAll(fd, text.data(), text.size());
}
// send(2) with MSG_NOSIGNAL until all size bytes are out: a peer that has gone is an error
// here, never a SIGPIPE that ends the process.
bool YsendAll(int fd, const void* bytes, size_t size);
// Reads fd to its end and appends what it held to *out; false on a read error.
bool YreadAll(int fd, std::string* out);
// Copies what is left to read on in to out; false on a read or write error.
bool YcopyAll(int in, int out);

// Whether the path names a directory / a regular file, symbolic links followed.
bool YisDirectory(const std::string& path);
bool YisRegularFile(const std::string& path);

// The protocol number of TCP from the protocol table, or -1 when the table has no entry. The
// table is read with the re-entrant look-up, so callers need no lock of their own.
int YtcpProtocol();
