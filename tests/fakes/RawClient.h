#pragma once
// The raw loopback client of the tests and benchmarks: plain sockets and system calls with none
// of the program's own networking in between, so that a test controls exactly what reaches the
// server, and a benchmark's baseline costs only the calls it makes.
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rawclient {

// A connection to 127.0.0.1:port; -1 when refused. With noDelay, Nagle's algorithm is off, so
// that each small write leaves at once (one setsockopt more than a plain connect).
int connectTo(uint16_t port, bool noDelay = true);

// One send of the whole text (never raising SIGPIPE); true when all of it was taken.
bool sendText(int fd, std::string_view text);

// One line without its LF, read a byte at a time so that nothing after it is taken from fd (a
// socket or a pipe); empty when the time-out passes or the peer closes first (then *closed, if
// given, tells which).
std::string readLine(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                     bool* closed = nullptr);

// Exactly n bytes, or fewer if the peer closes or nothing comes within the time-out.
std::string readBytes(int fd, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// True when the peer closes the connection (end of file or reset) within the time-out; what
// arrives before that is read and dropped.
bool closedByPeer(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// A listening TCP socket on address (host order: INADDR_LOOPBACK, INADDR_ANY) and a port the
// kernel picks, with the given accept backlog; -1 on failure. *bound, if given, receives the
// address and port it is bound to.
int listenOn(uint32_t address, int backlog, sockaddr_in* bound = nullptr);

// Closes fd so that the peer meets a reset (RST) rather than an orderly end of file: a client
// that vanished, as a crash or a pulled cable leaves it.
void closeWithReset(int fd);

} // namespace rawclient

// One connection of the line protocol at its plainest: each exchange is one send of a command
// line and blocking reads into a fixed buffer until the reply's LF, whatever follows it kept for
// the next exchange. Owns its socket and closes it when destroyed. A cache line of its own keeps
// clients of neighbouring threads (kept side by side in a vector) from sharing one.
class alignas(64) RawClient {
public:
  RawClient() = default;
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to 127.0.0.1:port (see rawclient::connectTo); false when refused.
  bool connect(uint16_t port, bool noDelay);
  // Sends line (which carries its own LF) and reads the reply line; its leading number goes to
  // *value (atof) when value is given. False when the send fails, the peer closes first or the
  // reply does not fit the buffer.
  bool exchange(std::string_view line, double* value = nullptr);
  int fd() const { return fd_; }

private:
  void close();

  int fd_ = -1;
  char buf_[512];
  size_t have_ = 0; // bytes in buf_, the start of the next reply
};
