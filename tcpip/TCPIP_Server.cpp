#include "TCPIP_Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "TCPIP_Connection.h"
#include "syscalls.h"
#include "text.h"

namespace {
bool isAnyAddress(const std::string& address) {
  return address.empty() || address == "0.0.0.0" || address == "*";
}

// A failing accept that will fail again at once (descriptor or memory exhaustion) would spin
// the accept thread at full speed; these are worth a short pause before the retry.
bool isExhaustion(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// A worker keeps SIGPIPE blocked for its whole life, so that a send on its socket to a client
// that has gone, whoever makes it and with whatever call, cannot end the process; the signal
// that such a send leaves pending for the thread is taken off here.
void blockSigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void dropPendingSigpipe() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || !sigismember(&pending, SIGPIPE)) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec none{0, 0};
  YretryOnEintr([&] { return sigtimedwait(&pipe, nullptr, &none); });
}
} // namespace

TCPIP_Server::TCPIP_Server(uint16_t port, TCPIP_ServerDelegate* delegate, const char* bindAddress)
    : _port(port), delegate(delegate), bind_address(bindAddress ? bindAddress : "") {}

TCPIP_Server::~TCPIP_Server() = default;

namespace {
constexpr YcodeText kServerTexts[] = {TCPIP_SERVER_ERRORS(TCPIP_CODE_TEXT)};
} // namespace

const char* TCPIP_Server::errorString(int32_t code) {
  const char* text = YtextOfCode(kServerTexts, code);
  return text ? text : TCPIP_Connection::errorString(code);
}

int32_t TCPIP_Server::createServerSocket(uint16_t port, const char* bindAddress, int* sysError) {
  if (sysError) *sysError = 0;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);

  const int proto = YtcpProtocol();
  if (proto < 0) return -TCPIP_Connection::kUnknownProtocol;
  // getaddrinfo is safe for concurrent callers; only the protocol table needed a lock.
  if (bindAddress && !isAnyAddress(bindAddress)) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(bindAddress, nullptr, &hints, &res) != 0 || !res) return -kHostName;
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM, proto);
  if (fd < 0) return -TCPIP_Connection::kCreateSocket;
  // Failures of the options are harmless: the socket works without them.
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A send to a client that has gone raises SIGPIPE on Linux unless the send itself asks not
  // to: every send of this library passes MSG_NOSIGNAL, and the workers block the signal too.

  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (sysError) *sysError = err;
    ::close(fd);
    std::fprintf(stderr, "%s: bind() failed, errno=%d\n", "+[TCPIP_Server createServerSocket:]",
                 err);
    return -kBind;
  }
  if (::listen(fd, 128) != 0) {
    if (sysError) *sysError = errno;
    ::close(fd);
    return -kListen;
  }
  return fd;
}

int32_t TCPIP_Server::start() {
  std::shared_ptr<TCPIP_Server> self = weak_from_this().lock();
  if (!self) {
    // Without an owning shared_ptr nothing could keep the server alive for its threads.
    std::fprintf(stderr, "TCPIP_Server: start() on a server not owned by a std::shared_ptr\n");
    return kStartFailed;
  }
  {
    std::unique_lock<std::mutex> lk(state_mutex);
    // A stop may still be on its way to the previous accept loop: give it a moment to end.
    state_changed.wait_for(lk, std::chrono::seconds(2), [&] { return !accepting || !shutdown; });
    if (accepting) return kStartFailed;
    shutdown = false;
    int sysError = 0;
    const int32_t fd = createServerSocket(_port.load(), bind_address.c_str(), &sysError);
    _sysError = sysError;
    _sock = fd;
    if (fd < 0) return kStartFailed;
    if (_port.load() == 0) {
      sockaddr_in bound;
      socklen_t len = sizeof bound;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        _port = ntohs(bound.sin_port);
    }
    accepting = true;
  }
  try {
    std::thread([self] { self->run_server(); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(state_mutex);
    ::close(_sock.load());
    _sock = -1;
    accepting = false;
    state_changed.notify_all();
    return kStartFailed;
  }
  return 0;
}

void TCPIP_Server::run_server() {
  const int listener = _sock.load();
  std::shared_ptr<TCPIP_Server> self = weak_from_this().lock();
  while (self && !shutdown.load() && listener >= 0) {
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (shutdown.load()) break;
      if (isExhaustion(errno)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (shutdown.load()) {
      // The wake-up connection of stop(): not served.
      ::close(fd);
      break;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    char from[16];
    std::snprintf(from, sizeof from, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);

    {
      std::lock_guard<std::mutex> guard(state_mutex);
      ++workers;
      served.insert(fd);
    }
    try {
      std::thread([self, fd, address = std::string(from)] {
        self->serveConnection(fd, address);
      }).detach();
    } catch (const std::system_error&) {
      workerEnded(fd, true);
    }

    if (shutdown.load()) break;
    const float pause = _throttle.load();
    if (pause > 0) {
      std::unique_lock<std::mutex> lk(state_mutex);
      state_changed.wait_for(lk, std::chrono::duration<double>(pause),
                             [&] { return shutdown.load(); });
    }
  }
  // Closing the listener here frees the port for the next start and keeps descriptor counts flat.
  std::lock_guard<std::mutex> guard(state_mutex);
  if (listener >= 0) ::close(listener);
  if (_sock.load() == listener) _sock = -1;
  accepting = false;
  state_changed.notify_all();
}

int32_t TCPIP_Server::sendBytes(int32_t socket, const void* bytes, size_t size) {
  return YsendAll(socket, bytes, size) ? 0 : TCPIP_Connection::kWrite;
}

void TCPIP_Server::serveConnection(int fd, const std::string& from) {
  blockSigpipe();
  char buffer[kChunkSize + 1];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, kChunkSize, 0);
    while (n < 0 && errno == EINTR && !shutdown.load())
      n = ::recv(fd, buffer, kChunkSize, 0);
    if (shutdown.load() || n <= 0) {
      workerEnded(fd, true);
      return;
    }
    buffer[n] = '\0';
    const std::optional<std::string> reply =
        delegate ? delegate->tcpip_handler(buffer, static_cast<size_t>(n), from.c_str(), fd)
                 : std::nullopt;
    dropPendingSigpipe();
    if (!reply) {
      // The socket now belongs to the delegate, unless the server is stopping meanwhile.
      workerEnded(fd, shutdown.load());
      return;
    }
    if (reply->empty()) {
      workerEnded(fd, true);
      return;
    }
    // A client that has gone shows at the next receive; the send's own result changes nothing.
    (void)YsendAll(fd, reply->data(), reply->size());
    if (shutdown.load()) {
      workerEnded(fd, true);
      return;
    }
  }
}

void TCPIP_Server::workerEnded(int fd, bool closeIt) {
  {
    // Out of the served set before the number can be reused, so stop() never touches a
    // descriptor that belongs to someone else by then.
    std::lock_guard<std::mutex> guard(state_mutex);
    served.erase(fd);
  }
  if (closeIt) ::close(fd);
  std::lock_guard<std::mutex> guard(state_mutex);
  --workers;
  state_changed.notify_all();
}

int32_t TCPIP_Server::stop() {
  shutdown = true;
  {
    std::lock_guard<std::mutex> guard(state_mutex);
    // A worker waits in recv for its client; shutting the reading side ends that wait now
    // instead of whenever the client next sends or closes.
    for (int fd : served)
      ::shutdown(fd, SHUT_RD);
    state_changed.notify_all();
  }
  const std::string host = isAnyAddress(bind_address) ? "localhost" : bind_address;
  TCPIP_Connection wake(host.c_str(), _port.load(), true);
  // The stop of a program that is ending (support/stop.h) must not keep its server awake.
  wake.stoppable = false;
  int32_t rc = wake.open();
  if (rc == 0) {
    rc = wake.sendBytes("shutdown\n", 9);
    wake.close();
  }
  return rc;
}

int TCPIP_Server::activeWorkers() const {
  std::lock_guard<std::mutex> guard(state_mutex);
  return workers;
}

bool TCPIP_Server::waitForWorkers(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(state_mutex);
  return state_changed.wait_for(lk, timeout, [&] { return workers == 0 && !accepting; });
}
