#pragma once
// The server half of the TCP library: listens on one IPv4 port, accepts connections on a
// background thread and serves each connection on a detached worker thread of its own. Every
// chunk a client sends (whatever one receive returns, at most 511 bytes: lines are not framed
// here) goes to the delegate, and the delegate's answer decides what happens next.
//
// Ownership: the server must be owned by a std::shared_ptr. The accept thread and every worker
// hold a reference, so the server lives at least as long as they run, whoever drops theirs.
// The delegate is only referred to; it must outlive every worker (waitForWorkers tells when).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "TCPIP_Connection.h"

class TCPIP_ServerDelegate {
public:
  virtual ~TCPIP_ServerDelegate() = default;
  // Called on worker threads, for several connections at once. `chunk` is NUL-terminated,
  // `from` is the client's IPv4 address as "%u.%u.%u.%u". The reply:
  //   a non-empty text - sent to the client, then the next chunk is awaited;
  //   an empty text    - the connection is closed;
  //   none             - the server stops serving the connection and leaves its socket open:
  //                      the socket then belongs to the delegate.
  // A send or write on `socket` inside the handler never raises SIGPIPE, however it is made;
  // outside the handler use TCPIP_Server::sendBytes, which never does either.
  virtual std::optional<std::string> tcpip_handler(const char* chunk, const char* from,
                                                   int32_t socket) = 0;
  // The same with the chunk's length, for a delegate that must see every byte: a chunk may hold
  // NUL bytes, which end the C string of the form above early. The server calls this one; by
  // default it hands the chunk on to the form above.
  virtual std::optional<std::string> tcpip_handler(const char* chunk, size_t size, const char* from,
                                                   int32_t socket) {
    (void)size;
    return tcpip_handler(chunk, from, socket);
  }
};

#define TCPIP_SERVER_ERRORS(X)                                                                     \
  X(kStartFailed, 1012, "TCPIP: starting server failed")                                           \
  X(kHostName, 1013, "TCPIP: gethostname() failed")                                                \
  X(kBind, 1014, "TCPIP: bind() failed")                                                           \
  X(kListen, 1015, "TCPIP: listen() failed")

class TCPIP_Server : public std::enable_shared_from_this<TCPIP_Server> {
public:
  enum : int32_t { TCPIP_SERVER_ERRORS(TCPIP_CODE_ENUM) };
  // Largest chunk handed to the delegate (the receive buffer is one byte larger for the NUL).
  static constexpr int kChunkSize = 511;

  // Not started; throttle 0. With a bind address (IPv4 text) the server listens on that
  // interface only; without one on every IPv4 interface. Port 0 lets the system pick a port,
  // which port() then tells once started.
  TCPIP_Server(uint16_t port, TCPIP_ServerDelegate* delegate, const char* bindAddress = nullptr);
  ~TCPIP_Server();
  TCPIP_Server(const TCPIP_Server&) = delete;
  TCPIP_Server& operator=(const TCPIP_Server&) = delete;

  // A listening socket (close-on-exec, SO_REUSEADDR, backlog 128) or -1001, -1003, -1014 or
  // -1015. A bind failure also writes a line with the system error number to standard error.
  // sysError, when given, receives the system error number of a failed bind or listen (else 0).
  static int32_t createServerSocket(uint16_t port, const char* bindAddress = nullptr,
                                    int* sysError = nullptr);
  // Sends bytes on a served socket (for a delegate that answers later or keeps the socket):
  // 0 when all were sent, else 1005. A client that has gone gives 1005, never SIGPIPE.
  static int32_t sendBytes(int32_t socket, const void* bytes, size_t size);
  // 1012-1015, else the texts of TCPIP_Connection (nullptr for codes neither knows).
  static const char* errorString(int32_t code);

  // 0 when listening with the accept loop started; 1012 when the listening socket cannot be
  // made (sock() then holds the particular negative code) or the server is still running.
  int32_t start();
  // Requests the stop and wakes the accept loop with a connection to the server's own port.
  // 0 when woken; otherwise the client's code (1009 when nothing listens there). Connections
  // still being served are woken too, so every worker ends without another handler call.
  int32_t stop();
  // The accept loop; start() runs it on a thread of its own.
  void run_server();

  // The configured port, or the one the system picked once started with port 0.
  uint16_t port() const { return _port.load(); }
  // The listening socket; after a failed start the negative code; -1 before start and after
  // the accept loop has ended.
  int32_t sock() const { return _sock.load(); }
  // The system error number of the last failed start's bind or listen (EADDRINUSE for a port
  // that another socket holds), or 0.
  int systemError() const { return _sysError.load(); }
  // Seconds of pause after each accepted connection; 0 means none.
  float throttle() const { return _throttle.load(); }
  void setThrottle(float seconds) { _throttle.store(seconds); }

  // Connection workers still running.
  int activeWorkers() const;
  // Waits until the accept loop and every worker have ended; true when they have.
  bool waitForWorkers(std::chrono::milliseconds timeout) const;

private:
  void serveConnection(int fd, const std::string& from);
  void workerEnded(int fd, bool closeIt);

  std::atomic<uint16_t> _port;
  TCPIP_ServerDelegate* delegate;
  std::string bind_address;
  std::atomic<int32_t> _sock{-1};
  std::atomic<int> _sysError{0};
  std::atomic<bool> shutdown{false};
  std::atomic<float> _throttle{0.0f};

  mutable std::mutex state_mutex;
  mutable std::condition_variable state_changed;
  bool accepting = false;
  int workers = 0;
  // Sockets the workers are serving; stop() shuts their reading side to wake the workers.
  std::set<int> served;
};
