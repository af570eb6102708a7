// Feeds arbitrary bytes to zenta-sim's connection handler the way the server's worker does: a
// chunk of at most 511 bytes from the socket, handed over as a C string, the reply sent back,
// until the handler closes the connection. The peer is a socket pair, so the handler's own reads
// of the rest of a line come from the same stream. The telescope runs on a clock that moves
// 997 s each time it is read, so every wait finds its move finished and no input sleeps.
//
// After each input: every complete line the handler was given got exactly one reply line (an
// over-long line cut short by the end of the stream is answered too; a CR at its very end may be
// half of a CR LF and is not counted), and the replies end with a line feed.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "SimDelegate.h"
#include "SimTelescope.h"
#include "TCPIP_Server.h"

namespace {

[[noreturn]] void broken(const char* what, size_t expected, size_t got) {
  std::fprintf(stderr, "sim_fuzz: %s (expected %zu, got %zu)\n", what, expected, got);
  std::abort();
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Bytes already taken from the socket, by the worker loop or by the handler itself.
size_t consumedFrom(int fd, size_t size) {
  int left = 0;
  if (::ioctl(fd, FIONREAD, &left) != 0) left = 0;
  return size - std::min(size, static_cast<size_t>(left));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input must fit the socket pair's buffer: it is written before serving starts.
  if (size > 65536) return -1;
  auto t = std::make_shared<std::atomic<double>>(1.7e9);
  SimTelescope telescope(SimTelescope::defaultSite(), [t] { return t->fetch_add(997.0); });
  SimDelegate delegate(telescope);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const int client = pair[0];
  const int server = pair[1];
  if (!writeAll(client, data, size)) std::abort();
  ::shutdown(client, SHUT_WR);

  std::string replies;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      replies.append(buf, static_cast<size_t>(n));
    }
  });

  // What the handler was given: the stream less what the C-string chunk hides after a NUL.
  std::string seen;
  size_t consumed = 0;
  for (;;) {
    const size_t at = consumedFrom(server, size);
    seen.append(reinterpret_cast<const char*>(data) + consumed, at - consumed);
    consumed = at;
    char chunk[TCPIP_Server::kChunkSize + 1];
    ssize_t n;
    do {
      n = ::recv(server, chunk, TCPIP_Server::kChunkSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    chunk[n] = '\0';
    seen.append(chunk, std::strlen(chunk));
    consumed += static_cast<size_t>(n);
    const std::optional<std::string> reply = delegate.tcpip_handler(chunk, "127.0.0.1", server);
    if (!reply) broken("the handler kept the socket", 0, 1);
    if (reply->empty()) break;
    // As the server does: a send's failure shows at the next receive.
    (void)writeAll(server, reinterpret_cast<const uint8_t*>(reply->data()), reply->size());
  }
  const size_t at = consumedFrom(server, size);
  seen.append(reinterpret_cast<const char*>(data) + consumed, at - consumed);
  ::close(server);
  reader.join();
  ::close(client);

  size_t lines = static_cast<size_t>(std::count(seen.begin(), seen.end(), '\n'));
  const size_t lastLf = seen.rfind('\n');
  size_t tail = lastLf == std::string::npos ? seen.size() : seen.size() - lastLf - 1;
  if (tail > 0 && seen.back() == '\r') --tail;
  if (tail > SimDelegate::kMaxLine) ++lines;
  const size_t answered = static_cast<size_t>(std::count(replies.begin(), replies.end(), '\n'));
  if (answered != lines) broken("reply lines differ from command lines", lines, answered);
  if (!replies.empty() && replies.back() != '\n') broken("a reply line is cut short", 0, 1);
  return 0;
}
