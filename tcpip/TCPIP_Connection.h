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
// The object owns its host copy, its lock and, while open, its socket; destroying an open
// connection closes the socket.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TCPIP_Connection {
public:
  // Error codes; 0 is success. createClientSocket returns the 1001-1004 codes negated.
  enum : int32_t {
    kError = 1000,
    kUnknownProtocol = 1001,
    kHostByName = 1002,
    kCreateSocket = 1003,
    kConnect = 1004,
    kWrite = 1005,
    kRead = 1006,
    kNoData = 1007,
    kTimeout = 1008,
    kOpen = 1009,
    kLocking = 1010,
    kSelect = 1011,
  };

  // No network activity: the connection starts closed.
  TCPIP_Connection(const char* host, int32_t port, bool online);
  virtual ~TCPIP_Connection();
  TCPIP_Connection(const TCPIP_Connection&) = delete;
  TCPIP_Connection& operator=(const TCPIP_Connection&) = delete;

  // The message of one of this class's codes, or nullptr.
  static const char* errorString(int32_t code);
  // A connected IPv4 socket (close-on-exec) or -1001..-1004. Each connection attempt is bounded
  // by kConnectTimeoutSeconds.
  static int createClientSocket(const char* host, uint16_t port);
  static constexpr int kConnectTimeoutSeconds = 9;

  // t > 0: wait up to t seconds; t < 0: wait without limit; t == 0: try once.
  bool mylock(double seconds);
  // Releases one take of mylock(). The final release also applies references whose close()
  // could not get the lock in time.
  void myunlock();

  // Adds a reference, connecting when the count was 0. 0, 1000 (after shutdown), 1009 (no
  // socket could be made) or 1010 (lock not had within `seconds`).
  virtual int32_t open(int32_t seconds);
  // open(lock_timeout). Subclasses override this pair to see every implicit open and close.
  virtual int32_t open();
  // Drops a reference; the last one closes the socket. On a closed connection nothing changes.
  virtual void close();

  // Sends `request` as given (nothing appended) and reads the reply byte by byte up to the
  // terminator into `response` (size `max`), NUL-terminated, without the terminator.
  // Opens and closes around itself through the virtual open()/close().
  int32_t request(const char* request, char* response, int32_t max);
  // Raw bytes on an already open connection: 0 or 1005. Neither opens nor locks.
  int32_t sendBytes(const void* bytes, uint64_t size);
  // Refuses every later open with 1000 and drops every reference.
  void shutdown();

  bool online() const { return _online; }
  bool up_and_running() const { return _up_and_running.load(); }
  // Why the last connection attempt failed (1001-1004), 0 after one that succeeded: open()
  // reports every such failure as 1009, which does not tell an unknown host from a refusal.
  int32_t openFailure() const { return _open_failure.load(); }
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

protected:
  // Called, with the lock held, when bytes that no request asked for were waiting on the
  // connection before a request was sent (a second line to one command, a reply that came after
  // its request had timed out); they have been thrown away so that the coming reply is the
  // answer to its own request. `bytes` holds at most the first kDiscardShown of them.
  virtual void discarded(const char* bytes, size_t shown, size_t total);
  static constexpr size_t kDiscardShown = 256;

  // Records a reference whose close() could not get the lock: the holder of the lock drops it
  // on its final release, so an exchange in progress on another thread is not disturbed.
  void deferRelease();

private:
  // Waits up to sock_timeout for the socket to become readable: 0, 1008 or 1011.
  int32_t waitReadable();
  // One reply into b (size m >= 2), NUL-terminated, without the terminator.
  int32_t readReply(char* b, int32_t m);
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
  std::mutex object_mutex;
  // Depth of the recursive lock; only its holder touches it.
  int lock_depth = 0;
  bool applying_deferred = false;
  std::atomic<int32_t> deferred_releases{0};
  std::atomic<bool> deferred_release_all{false};
};
