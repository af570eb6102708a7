#pragma once
// A client connection to one TCP server for a line-oriented request/reply protocol.
//
// The connection is reference-counted: the first open() connects, the last close() disconnects,
// so several requests can share one socket, while a request made without an outer open() connects
// and disconnects around itself. One recursive lock, waited for at most lock_timeout seconds,
// serialises every use of the connection, so any thread may open, request and close (a connection
// opened on one thread may be closed on another). Offline, no socket is ever made and every
// operation succeeds after a short sleep, so that everything above can run without a network.
//
// The protocol has no request numbers: a reply is known to be its request's only because it is
// the next line on the socket. A request whose reply did not arrive whole (time-out, read error,
// the peer closing, a reply cut at the buffer's size, or none read at all) leaves the byte
// stream out of step, so its socket is closed at once; the references stay, and the next request
// on them connects afresh. A late reply therefore never becomes the reply of a later request.
//
// Every wait is bounded: a connection attempt by kConnectTimeoutSeconds, a reply by sock_timeout
// of silence before each byte and by sock_timeout + kReplyGraceSeconds in all. Each wait looks in
// slices of kYstopSlice at the process-wide stop request (support/stop.h) and at the connection's
// own cut-off (cutShort), and ends as soon as either is due; a stop request is due once its grace
// (kYstopGrace) is over, so that an exchange on the wire when it came can finish.
//
// The object owns its host copy, its lock and, while open, its socket; destroying an open
// connection closes the socket.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// A class's error codes are one X-macro list of rows (name, code, message), which gives both its
// enum (with TCPIP_CODE_ENUM) and its table of messages (with TCPIP_CODE_TEXT, rows of
// YcodeText from text.h), so that a code and its message are written once, side by side.
#define TCPIP_CODE_ENUM(name, code, text) name = code,
#define TCPIP_CODE_TEXT(name, code, text) {code, text},

#define TCPIP_CONNECTION_ERRORS(X)                                                                 \
  X(kError, 1000, "TCPIP: error")                                                                  \
  X(kUnknownProtocol, 1001, "TCPIP: unknown protocol")                                             \
  X(kHostByName, 1002, "TCPIP: hostbyname() failed")                                               \
  X(kCreateSocket, 1003, "TCPIP: creating socket failed")                                          \
  X(kConnect, 1004, "TCPIP: connecting to socket failed")                                          \
  X(kWrite, 1005, "TCPIP: writing to socket failed")                                               \
  X(kRead, 1006, "TCPIP: reading from socket failed")                                              \
  X(kNoData, 1007, "TCPIP: no data on socket")                                                     \
  X(kTimeout, 1008, "TCPIP: timeout on socket")                                                    \
  X(kOpen, 1009, "TCPIP: opening socket failed")                                                   \
  X(kLocking, 1010, "TCPIP: internal locking error")                                               \
  X(kSelect, 1011, "TCPIP: select() error")

class TCPIP_Connection {
public:
  // Error codes; 0 is success. createClientSocket returns the 1001-1004 codes negated.
  enum : int32_t { TCPIP_CONNECTION_ERRORS(TCPIP_CODE_ENUM) };

  // No network activity: the connection starts closed.
  TCPIP_Connection(const char* host, int32_t port, bool online);
  virtual ~TCPIP_Connection();
  TCPIP_Connection(const TCPIP_Connection&) = delete;
  TCPIP_Connection& operator=(const TCPIP_Connection&) = delete;

  // The message of one of this class's codes, or nullptr.
  static const char* errorString(int32_t code);
  // A connected IPv4 socket (close-on-exec) or -1001..-1004. Each connection attempt is bounded
  // by kConnectTimeoutSeconds, and given up (-1004) when a process-wide stop is due.
  static int createClientSocket(const char* host, uint16_t port);
  static constexpr int kConnectTimeoutSeconds = 9;
  // A whole reply must arrive within sock_timeout plus this many seconds, however steadily it
  // drips: a per-byte limit alone would let a server hold a request for as long as it likes.
  static constexpr int kReplyGraceSeconds = 2;

  // t > 0: wait up to t seconds; t < 0: wait without limit; t == 0: try once.
  bool mylock(double seconds);
  // Releases one take of mylock(). The final release also applies references whose close()
  // could not get the lock in time.
  void myunlock();

  // Adds a reference, connecting when the count was 0 (or when a failed exchange closed the
  // socket under the references held). 0, 1000 (after shutdown), 1009 (no socket could be made;
  // the count is unchanged) or 1010 (lock not had within `seconds`).
  virtual int32_t open(int32_t seconds);
  // open(lock_timeout). Subclasses override this pair to see every implicit open and close.
  virtual int32_t open();
  // Drops a reference; the last one closes the socket. On a closed connection nothing changes.
  virtual void close();

  // Sends `request` as given (nothing appended) and reads the reply byte by byte up to the
  // terminator into `response` (size `max`), NUL-terminated, without the terminator.
  // Opens and closes around itself through the virtual open()/close(). Once a stop is due or
  // past the cut-off nothing is sent and the result is 1000: the caller can tell a command that
  // never left from one that went unanswered (1006-1008).
  int32_t request(const char* request, char* response, int32_t max);
  // Raw bytes on an already open connection: 0 or 1005. Neither opens nor locks.
  int32_t sendBytes(const void* bytes, uint64_t size);
  // Refuses every later open with 1000 and drops every reference.
  void shutdown();
  // From now on every wait of this connection ends `within` from now at the latest (a reply
  // wait with 1008, a connection attempt with 1009), and once that moment has passed nothing
  // more is sent or connected. For an owner that is going away (a window being closed) and
  // cannot wait for a silent server. Any thread may call it, also during an exchange; a later
  // call can only bring the moment nearer.
  void cutShort(std::chrono::milliseconds within);

  bool online() const { return _online; }
  bool up_and_running() const { return _up_and_running.load(); }
  // Why the last connection attempt failed (1001-1004), 0 after one that succeeded: open()
  // reports every such failure as 1009, which does not tell an unknown host from a refusal.
  int32_t openFailure() const { return _open_failure.load(); }
  // The system's error number (errno) behind a failed connection attempt (1004): a refusal
  // (ECONNREFUSED) and a server that never answers (ETIMEDOUT) read differently. 0 otherwise.
  int openErrno() const { return _open_errno.load(); }
  // The number of open references.
  int32_t count() const { return _count.load(); }
  // The socket while open (0 offline), -1 when closed.
  int sock() const { return _sock.load(); }
  const std::string& host() const { return _host; }
  int32_t port() const { return _port; }
  const std::string& lockName() const { return lock_name; }

  static constexpr char terminator = '\n';
  // Longest wait for the lock in every operation, seconds. Tests shorten it.
  std::atomic<int32_t> lock_timeout{7};
  // Longest silence before each byte of a reply, seconds. Tests shorten it.
  std::atomic<int32_t> sock_timeout{5};
  // Whether the process-wide stop request cuts this connection's waits short. Only a connection
  // that has to get through during the stop itself (a server's wake-up call to its own port)
  // clears it.
  std::atomic<bool> stoppable{true};

protected:
  // Called, with the lock held, when bytes that no request asked for were waiting on the
  // connection before a request was sent (a second line to one command, a reply that came after
  // its request had timed out); they have been thrown away so that the coming reply is the
  // answer to its own request. `bytes` holds at most the first kDiscardShown of them.
  virtual void discarded(const char* bytes, size_t shown, size_t total);
  static constexpr size_t kDiscardShown = 256;

  // Called, with the lock held, right after a failed exchange closed the socket under the
  // references still held (count() > 0, sock() -1); the next request connects afresh.
  virtual void dropped();

  // Records a reference whose close() could not get the lock: the holder of the lock drops it
  // on its final release, so an exchange in progress on another thread is not disturbed.
  void deferRelease();

private:
  // Milliseconds of the monotonic clock.
  using Deadline = int64_t;
  // The cut-off of cutShort, or the far future; the stop request counts when `stoppable`.
  Deadline cutOff() const;
  bool halted() const;
  // Connects a socket for open(), with the waits bounded by the cut-off and the stop request;
  // *sysError gets the errno of a failed connection attempt.
  int connectSocket(int* sysError) const;
  // Waits for the socket to become readable until `until` (and at most sock_timeout):
  // 0, 1008 or 1011.
  int32_t waitReadable(Deadline until);
  // One reply into b (size m >= 2), NUL-terminated, without the terminator, by `until`;
  // *whole tells whether the terminator was read.
  int32_t readReply(char* b, int32_t m, Deadline until, bool* whole);
  // Sends and reads one exchange on the open socket; *inStep tells whether the stream is still
  // in step afterwards.
  int32_t exchange(const char* req, char* response, int32_t max, bool* inStep);
  // Closes the socket under the references held, after an exchange left it out of step.
  void drop();
  void applyDeferredReleases();
  // Reads and drops whatever is waiting on the socket, without waiting; tells discarded().
  void discardPending();

  std::string _host;
  int32_t _port;
  bool _online;
  std::recursive_timed_mutex lock;
  std::string lock_name;
  std::atomic<int> _sock{-1};
  std::atomic<int32_t> _count{0};
  std::atomic<bool> _up_and_running{true};
  std::atomic<int32_t> _open_failure{0};
  std::atomic<int> _open_errno{0};
  std::mutex object_mutex;
  // Depth of the recursive lock; only its holder touches it.
  int lock_depth = 0;
  bool applying_deferred = false;
  std::atomic<int32_t> deferred_releases{0};
  std::atomic<bool> deferred_release_all{false};
  std::atomic<Deadline> cut_off{INT64_MAX};
};
