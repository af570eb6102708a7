#include "TCPIP_Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "syscalls.h"
#include "text.h"
#include "ytime.h"

namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Connects within timeoutSeconds: the send time-out bounds a blocking connect on Linux, and is
// put back to "none" afterwards so that sends behave as usual. 0 on success, else an errno value.
int connectWithin(int fd, const sockaddr_in& addr, int timeoutSeconds) {
  timeval tv{timeoutSeconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // EINPROGRESS here means the time-out ran out with the attempt still pending.
    return errno == EINPROGRESS ? ETIMEDOUT : errno;
  }
  tv = timeval{0, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}
} // namespace

TCPIP_Connection::TCPIP_Connection(const char* host, int32_t port, bool online)
    : _host(host ? host : ""), _port(port), _online(online) {
  lock_name = "tcpip-lock-" + _host + "-" + std::to_string(_port);
}

TCPIP_Connection::~TCPIP_Connection() {
  // No descriptor may outlive its connection, whatever references were left open.
  int s = _sock.exchange(-1);
  if (_online && s >= 0) ::close(s);
}

namespace {
// The messages of the class's own codes.
constexpr YcodeText kConnectionTexts[] = {
    {TCPIP_Connection::kError, "TCPIP: error"},
    {TCPIP_Connection::kUnknownProtocol, "TCPIP: unknown protocol"},
    {TCPIP_Connection::kHostByName, "TCPIP: hostbyname() failed"},
    {TCPIP_Connection::kCreateSocket, "TCPIP: creating socket failed"},
    {TCPIP_Connection::kConnect, "TCPIP: connecting to socket failed"},
    {TCPIP_Connection::kWrite, "TCPIP: writing to socket failed"},
    {TCPIP_Connection::kRead, "TCPIP: reading from socket failed"},
    {TCPIP_Connection::kNoData, "TCPIP: no data on socket"},
    {TCPIP_Connection::kTimeout, "TCPIP: timeout on socket"},
    {TCPIP_Connection::kOpen, "TCPIP: opening socket failed"},
    {TCPIP_Connection::kLocking, "TCPIP: internal locking error"},
    {TCPIP_Connection::kSelect, "TCPIP: select() error"},
};
} // namespace

const char* TCPIP_Connection::errorString(int32_t code) {
  return YtextOfCode(kConnectionTexts, code);
}

int TCPIP_Connection::createClientSocket(const char* host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  bool resolved = false;
  // getaddrinfo is safe for concurrent callers; only the protocol table needed a lock.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (host && ::getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    for (addrinfo* a = res; a; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
        addr.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        resolved = true;
        break;
      }
    }
  }
  if (res) ::freeaddrinfo(res);
  const int protocol = YtcpProtocol();
  if (protocol < 0) return -kUnknownProtocol;
  if (!resolved) return -kHostByName;

  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) Ysleep(300);
    // Close-on-exec from the start: no child process, started by any thread, inherits it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) return -kCreateSocket;
    int err = connectWithin(fd, addr, kConnectTimeoutSeconds);
    if (err == 0) return fd;
    ::close(fd);
    if (err != EINTR) return -kConnect;
  }
  return -kConnect;
}

bool TCPIP_Connection::mylock(double seconds) {
  bool ok;
  if (seconds > 0) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see the monotonic-clock timed lock and then reports every
    // unlock as wrong; under it, wait against the wall clock instead.
    const auto until = std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(seconds));
    ok = lock.try_lock_until(until);
#else
    ok = lock.try_lock_for(std::chrono::duration<double>(seconds));
#endif
  } else if (seconds < 0) {
    lock.lock();
    ok = true;
  } else {
    ok = lock.try_lock();
  }
  if (ok) ++lock_depth;
  return ok;
}

void TCPIP_Connection::myunlock() {
  if (lock_depth == 1 && !applying_deferred &&
      (deferred_releases.load() > 0 || deferred_release_all.load())) {
    applyDeferredReleases();
  }
  --lock_depth;
  lock.unlock();
}

void TCPIP_Connection::applyDeferredReleases() {
  // Runs with the lock held once; close() takes it again recursively.
  applying_deferred = true;
  if (deferred_release_all.exchange(false)) {
    while (_count.load() > 0)
      close();
    deferred_releases.store(0);
  } else {
    int32_t n = deferred_releases.exchange(0);
    // A surplus (closes without opens) is dropped: a close on a closed connection changes nothing.
    while (n-- > 0 && _count.load() > 0)
      close();
  }
  applying_deferred = false;
}

void TCPIP_Connection::deferRelease() {
  deferred_releases.fetch_add(1);
  // The holder may have let go between our time-out and the line above: try once more.
  if (mylock(0)) myunlock();
}

int32_t TCPIP_Connection::open(int32_t seconds) {
  if (!_up_and_running.load()) return kError;
  if (!mylock(seconds)) return kLocking;
  if (_count.load() == 0) {
    if (_online) {
      // A failure code is the caller's answer, not a socket: a closed connection holds -1.
      const int s = createClientSocket(_host.c_str(), static_cast<uint16_t>(_port));
      _sock.store(s >= 0 ? s : -1);
      _open_failure.store(s >= 0 ? 0 : -s);
    } else {
      Ysleep(20);
      _sock.store(0);
    }
  }
  const int s = _sock.load();
  if (s >= 0) _count.fetch_add(1);
  myunlock();
  return s >= 0 ? 0 : kOpen;
}

int32_t TCPIP_Connection::open() {
  return open(lock_timeout.load());
}

void TCPIP_Connection::close() {
  if (!mylock(lock_timeout.load())) {
    deferRelease();
    return;
  }
  if (_count.load() > 0 && _count.fetch_sub(1) == 1) {
    // Online, descriptor 0 is a real socket too (a process may run with stdin closed).
    int s = _sock.exchange(-1);
    if (_online && s >= 0) ::close(s);
  }
  myunlock();
}

int32_t TCPIP_Connection::waitReadable() {
  const int s = _sock.load();
  const int64_t deadline = nowMs() + int64_t{sock_timeout.load()} * 1000;
  for (;;) {
    // poll rather than select: a descriptor number above FD_SETSIZE must not overrun an fd_set.
    pollfd p{s, POLLIN, 0};
    int64_t left = deadline - nowMs();
    if (left < 0) left = 0;
    if (left > 3600000) left = 3600000; // poll takes an int; longer waits simply loop
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kSelect;
    if (r == 0) {
      if (nowMs() < deadline) continue;
      return kTimeout;
    }
    return 0;
  }
}

int32_t TCPIP_Connection::readReply(char* b, int32_t m) {
  // Reads exactly what a byte-at-a-time reader would: up to and including the terminator, or
  // m - 1 bytes, and never a byte more, so that the rest of a cut reply stays on the socket.
  // Each wait allows sock_timeout of silence, as before every single byte; what has arrived is
  // looked at with MSG_PEEK and then taken in one receive instead of one receive per byte.
  const int s = _sock.load();
  int32_t i = 0;
  while (i < m - 1) {
    if (int32_t e = waitReadable()) {
      b[i] = '\0';
      return e;
    }
    const ssize_t n =
        YretryOnEintr([&] { return ::recv(s, b + i, static_cast<size_t>(m - 1 - i), MSG_PEEK); });
    if (n <= 0) {
      b[i] = '\0';
      return n < 0 ? kRead : kNoData;
    }
    const void* hit = std::memchr(b + i, terminator, static_cast<size_t>(n));
    const size_t want = hit ? static_cast<size_t>(static_cast<const char*>(hit) - (b + i)) + 1
                            : static_cast<size_t>(n);
    const ssize_t got = YretryOnEintr([&] { return ::recv(s, b + i, want, 0); });
    if (got <= 0) {
      b[i] = '\0';
      return got < 0 ? kRead : kNoData;
    }
    if (hit && static_cast<size_t>(got) == want) {
      b[i + got - 1] = '\0';
      return 0;
    }
    i += static_cast<int32_t>(got);
  }
  b[m - 1] = '\0';
  return 0;
}

int32_t TCPIP_Connection::request(const char* req, char* response, int32_t max) {
  int32_t rc = open();
  if (rc != 0) return rc;
  if (!mylock(lock_timeout.load())) {
    close();
    return kLocking;
  }
  rc = 0;
  if (!_online) {
    Ysleep(50);
  } else {
    discardPending();
    const size_t len = req ? std::strlen(req) : 0;
    if (::send(_sock.load(), req, len, MSG_NOSIGNAL) < 0) {
      rc = kWrite;
    } else if (max < 2) {
      // Room for the NUL only; a size of 0 has no room at all and is left alone.
      if (response && max == 1) response[0] = '\0';
    } else {
      rc = readReply(response, max);
    }
  }
  myunlock();
  close();
  return rc;
}

void TCPIP_Connection::discarded(const char*, size_t, size_t) {}

void TCPIP_Connection::discardPending() {
  // Bounded, so that a server that never stops talking cannot hold the request here.
  constexpr size_t kMaxDrain = 1 << 20;
  const int s = _sock.load();
  char shown[kDiscardShown];
  size_t kept = 0, total = 0;
  char buf[4096];
  while (total < kMaxDrain) {
    const ssize_t n = YretryOnEintr([&] { return ::recv(s, buf, sizeof buf, MSG_DONTWAIT); });
    if (n <= 0) break; // nothing waiting, or the peer has gone: the exchange will tell
    const size_t take = std::min(sizeof shown - kept, static_cast<size_t>(n));
    std::memcpy(shown + kept, buf, take);
    kept += take;
    total += static_cast<size_t>(n);
  }
  if (total > 0) discarded(shown, kept, total);
}

int32_t TCPIP_Connection::sendBytes(const void* bytes, uint64_t size) {
  if (!_online) return 0;
  const int s = _sock.load();
  if (s < 0) return kWrite;
  pollfd p{s, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return kWrite;
  ssize_t n = ::send(s, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
  return (n >= 0 && static_cast<uint64_t>(n) == size) ? 0 : kWrite;
}

void TCPIP_Connection::shutdown() {
  {
    std::lock_guard<std::mutex> g(object_mutex);
    _up_and_running.store(false);
  }
  if (!mylock(lock_timeout.load())) {
    // The holder drops every reference when it lets go.
    deferred_release_all.store(true);
    if (mylock(0)) myunlock();
    return;
  }
  while (_count.load() > 0) {
    myunlock();
    close();
    if (!mylock(lock_timeout.load())) {
      deferred_release_all.store(true);
      if (mylock(0)) myunlock();
      return;
    }
  }
  myunlock();
}
