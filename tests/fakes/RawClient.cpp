/*
 * Blocking IPv4 socket calls with no layer above them. The timed readers fix one deadline on the
 * steady clock and, before each read, poll for only the time left, so bytes that trickle in cannot
 * stretch the wait. RawClient adds a reply buffer on top of connectTo and sendText: exchange
 * appends what arrives to the buffer and cuts finished replies off its front. It sets no deadline,
 * so a server that stays silent holds the caller there.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace rawclient {
namespace {
using Clock = std::chrono::steady_clock;

// Waits until fd has something to read (or its end) before the deadline; false on time-out.
bool readableBefore(int fd, Clock::time_point end) {
  // The cast drops fractions, so less than a whole millisecond left counts as time-out. The test
  // for a positive rest also keeps a negative value from poll, which would wait without limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  pollfd p{fd, POLLIN, 0};
  return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}
} // namespace

int connectTo(uint16_t port, bool noDelay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (noDelay) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool sendText(int fd, std::string_view text) {
  // A partial send gives false, although the bytes already taken may still reach the peer.
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string readLine(int fd, std::chrono::milliseconds timeout, bool* closed) {
  std::string out;
  if (closed) *closed = false;
  const auto end = Clock::now() + timeout;
  for (;;) {
    // A time-out drops the part read so far: "ab" without an LF gives an empty string, as an empty
    // line does.
    if (!readableBefore(fd, end)) return {};
    char c;
    const ssize_t k = ::read(fd, &c, 1);
    if (k <= 0) {
      if (closed) *closed = true;
      return {};
    }
    if (c == '\n') return out;
    out += c;
  }
}

std::string readBytes(int fd, size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = Clock::now() + timeout;
  while (out.size() < n) {
    if (!readableBefore(fd, end)) break;
    char buf[1024];
    // The cap leaves later bytes in the socket: for n = 1500, at most 1024 are asked for first,
    // and 476 once those have come.
    const ssize_t k = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (k <= 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  return out;
}

bool closedByPeer(int fd, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (!readableBefore(fd, end)) return false;
    char c;
    if (::recv(fd, &c, 1, 0) <= 0) return true;
  }
}

int listenOn(uint32_t address, int backlog, sockaddr_in* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  socklen_t len = sizeof a;
  // The port is still zero at bind, which lets the kernel choose; getsockname then writes the
  // chosen one into a.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  if (bound) *bound = a;
  return fd;
}

void closeWithReset(int fd) {
  // Lingering switched on with zero seconds makes close discard unsent data and reset the
  // connection.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

} // namespace rawclient

RawClient::~RawClient() {
  close();
}

// The source is left with -1 and no bytes, so its destructor closes nothing.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), have_(std::exchange(other.have_, 0)) {
  std::memcpy(buf_, other.buf_, have_);
}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    have_ = std::exchange(other.have_, 0);
    std::memcpy(buf_, other.buf_, have_);
  }
  return *this;
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left from the old connection must not answer the first exchange on the next one.
  have_ = 0;
}

bool RawClient::connect(uint16_t port, bool noDelay) {
  close();
  fd_ = rawclient::connectTo(port, noDelay);
  return fd_ >= 0;
}

bool RawClient::exchange(std::string_view line, double* value) {
  if (!rawclient::sendText(fd_, line)) return false;
  for (;;) {
    // The buffer is searched before any recv, since an earlier read may have brought this reply
    // too. With "45.2\n-12" held, the value is 45.2, five bytes are used and "-12" moves to the
    // front.
    if (char* lf = static_cast<char*>(std::memchr(buf_, '\n', have_))) {
      *lf = '\0';
      if (value) *value = std::atof(buf_);
      const size_t used = static_cast<size_t>(lf - buf_) + 1;
      std::memmove(buf_, lf + 1, have_ - used);
      have_ -= used;
      return true;
    }
    const ssize_t n = ::recv(fd_, buf_ + have_, sizeof buf_ - have_, 0);
    if (n <= 0) return false;
    have_ += static_cast<size_t>(n);
  }
}
