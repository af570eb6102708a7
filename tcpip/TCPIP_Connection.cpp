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

#include "stop.h"
#include "syscalls.h"
#include "text.h"
#include "ytime.h"

namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for `events` on fd until `until` (monotonic milliseconds), in slices of at most
// kYstopSlice so that halted() is looked at often; a signal (EINTR) only makes it look sooner.
// What is there already is taken even when halted. >0: ready; 0: time up or halted; -1: failed.
template <typename Halted> int pollUntil(int fd, short events, int64_t until, Halted halted) {
  for (;;) {
    const bool stop = halted();
    const int64_t left = std::max<int64_t>(0, until - nowMs());
    const int slice = stop ? 0 : static_cast<int>(std::min<int64_t>(left, kYstopSlice.count()));
    // poll rather than select: a descriptor number above FD_SETSIZE must not overrun an fd_set.
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, slice);
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && (stop || nowMs() >= until)) return 0;
  }
}

// Connects within timeoutSeconds. The socket is non-blocking for the attempt, so that the wait
// is a poll of our own (bounded, in slices, given up when halted), and blocking again after it.
// 0 on success, else an errno value.
template <typename Halted>
int connectWithin(int fd, const sockaddr_in& addr, int timeoutSeconds, Halted halted) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return errno;
    const int r = pollUntil(fd, POLLOUT, nowMs() + int64_t{timeoutSeconds} * 1000, halted);
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// The IPv4 address of host, or false when it has none.
bool resolve(const char* host, in_addr* out) {
  // getaddrinfo is safe for concurrent callers; only the protocol table needed a lock.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  bool resolved = false;
  if (host && ::getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    for (addrinfo* a = res; a; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
        *out = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        resolved = true;
        break;
      }
    }
  }
  if (res) ::freeaddrinfo(res);
  return resolved;
}

// createClientSocket, with the attempts given up as soon as halted() says so. *sysError (when
// given) gets the system's error number of a failed connection attempt, 0 for any other result.
template <typename Halted>
int clientSocket(const char* host, uint16_t port, Halted halted, int* sysError) {
  if (sysError) *sysError = 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const bool resolved = resolve(host, &addr.sin_addr);
  const int protocol = YtcpProtocol();
  if (protocol < 0) return -TCPIP_Connection::kUnknownProtocol;
  if (!resolved) return -TCPIP_Connection::kHostByName;

  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) Ysleep(300);
    // After a stop nothing new starts on the wire.
    if (halted()) return -TCPIP_Connection::kConnect;
    // Close-on-exec from the start: no child process, started by any thread, inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0) return -TCPIP_Connection::kCreateSocket;
    const int err = connectWithin(fd, addr, TCPIP_Connection::kConnectTimeoutSeconds, halted);
    if (err == 0) return fd;
    ::close(fd);
    if (sysError) *sysError = err;
    if (err != EINTR) return -TCPIP_Connection::kConnect;
  }
  return -TCPIP_Connection::kConnect;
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
constexpr YcodeText kConnectionTexts[] = {TCPIP_CONNECTION_ERRORS(TCPIP_CODE_TEXT)};
} // namespace

const char* TCPIP_Connection::errorString(int32_t code) {
  return YtextOfCode(kConnectionTexts, code);
}

int TCPIP_Connection::createClientSocket(const char* host, uint16_t port) {
  return clientSocket(
      host, port, [] { return YstopDue(); }, nullptr);
}

int TCPIP_Connection::connectSocket(int* sysError) const {
  return clientSocket(
      _host.c_str(), static_cast<uint16_t>(_port), [this] { return halted(); }, sysError);
}

TCPIP_Connection::Deadline TCPIP_Connection::cutOff() const {
  return cut_off.load();
}

bool TCPIP_Connection::halted() const {
  return (stoppable.load() && YstopDue()) || nowMs() >= cutOff();
}

void TCPIP_Connection::cutShort(std::chrono::milliseconds within) {
  const Deadline at = nowMs() + within.count();
  Deadline now = cut_off.load();
  while (at < now && !cut_off.compare_exchange_weak(now, at)) {
  }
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
  // No socket: the connection is closed, or a failed exchange dropped it under the references.
  if (_sock.load() < 0) {
    if (_online) {
      // A failure code is the caller's answer, not a socket: a closed connection holds -1.
      int sysError = 0;
      const int s = connectSocket(&sysError);
      _sock.store(s >= 0 ? s : -1);
      _open_failure.store(s >= 0 ? 0 : -s);
      _open_errno.store(s >= 0 ? 0 : sysError);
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

int32_t TCPIP_Connection::waitReadable(Deadline until) {
  const Deadline own = nowMs() + int64_t{sock_timeout.load()} * 1000;
  const int r = pollUntil(_sock.load(), POLLIN, std::min(own, until), [this] { return halted(); });
  return r > 0 ? 0 : r == 0 ? kTimeout : kSelect;
}

int32_t TCPIP_Connection::readReply(char* b, int32_t m, Deadline until, bool* whole) {
  // Reads exactly what a byte-at-a-time reader would: up to and including the terminator, or
  // m - 1 bytes, and never a byte more. Each wait allows sock_timeout of silence, as before
  // every single byte; what has arrived is looked at with MSG_PEEK and then taken in one
  // receive instead of one receive per byte.
  const int s = _sock.load();
  *whole = false;
  int32_t i = 0;
  while (i < m - 1) {
    if (int32_t e = waitReadable(until)) {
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
      *whole = true;
      return 0;
    }
    i += static_cast<int32_t>(got);
  }
  b[m - 1] = '\0';
  return 0;
}

int32_t TCPIP_Connection::exchange(const char* req, char* response, int32_t max, bool* inStep) {
  *inStep = true;
  // A stopping program sends nothing more once the grace is over: a command sent now would act
  // with nobody waiting for its reply. 1000, so that the caller knows it never left.
  if (halted()) return kError;
  discardPending();
  *inStep = false;
  const size_t len = req ? std::strlen(req) : 0;
  if (!YsendAll(_sock.load(), req, len)) return kWrite;
  if (max < 2) {
    // Room for the NUL only; a size of 0 has no room at all and is left alone.
    if (response && max == 1) response[0] = '\0';
    return 0;
  }
  // One deadline for the whole reply, beside the silence allowed before each of its bytes.
  const Deadline until = nowMs() + (int64_t{sock_timeout.load()} + kReplyGraceSeconds) * 1000;
  bool whole = false;
  const int32_t rc = readReply(response, max, until, &whole);
  *inStep = rc == 0 && whole;
  return rc;
}

void TCPIP_Connection::drop() {
  // Whatever of the reply is still to come (the rest of a cut line, a reply later than its
  // time-out) would be read as the reply of the next request: the protocol has no request
  // numbers to tell them apart, so the socket goes, and the next request connects afresh. The
  // references stay with their holders, who still close them.
  const int s = _sock.exchange(-1);
  if (s >= 0) ::close(s);
  dropped();
}

void TCPIP_Connection::dropped() {}

int32_t TCPIP_Connection::request(const char* req, char* response, int32_t max) {
  int32_t rc = open();
  if (rc != 0) return rc;
  if (!mylock(lock_timeout.load())) {
    close();
    return kLocking;
  }
  int references = 1;
  if (_online && _sock.load() < 0) {
    // Another thread's failed exchange dropped the socket between our open and now: connect
    // again as the next open would (through open(), so that a subclass sees it).
    rc = open();
    if (rc == 0) ++references;
  }
  if (rc != 0) {
    // Nothing sent.
  } else if (!_online) {
    Ysleep(50);
  } else {
    bool inStep = true;
    rc = exchange(req, response, max, &inStep);
    if (!inStep) drop();
  }
  myunlock();
  while (references-- > 0)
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
  return YsendAll(s, bytes, static_cast<size_t>(size)) ? 0 : kWrite;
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
