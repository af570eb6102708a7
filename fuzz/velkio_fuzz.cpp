// Plays the information server to the telescope client with arbitrary bytes: every connection
// the client makes is answered with the whole input as its reply stream, followed by the end of
// the stream. Each status, wait and query operation runs against it, then the jog sequence
// (open, elevation and parallactic angle, probe drag, offset, close).
//
// After each input: the client holds no connection, the peer saw every connection closed, the
// process has the descriptors it had before, and no reply or output was written past the
// caller's buffer (each buffer and each output is a heap block of its exact size, so that
// AddressSanitizer sees the first byte beyond it).
//
// The waits for the mount and for the probes pause half a second before they ask; they are left
// out here, and the decoding of their reply runs on every line of the input instead, as they
// would receive it.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Logger.h"
#include "VelkIO.h"

namespace {

int listener = -1;
uint16_t port = 0;
std::string transcriptPath;
uint64_t inputs = 0;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "velkio_fuzz: %s\n", what);
  std::abort();
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n - 1; // the listing's own
}

// Serves connections one at a time until told to stop.
class Peer {
public:
  Peer(const uint8_t* data, size_t size) : data(data), size(size) {}
  void run() {
    while (!done.load()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }
  void stop() { done.store(true); }
  bool leftOpen() const { return _leftOpen.load(); }

private:
  void serve(int fd) {
    const uint8_t* p = data;
    size_t left = size;
    while (left > 0) {
      const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break; // the client has gone already
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Reads what the client sends until it closes. Once the operations have ended, a
    // connection the client still holds after a grace period is one it left open.
    char buf[4096];
    for (;;) {
      const bool ended = done.load();
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, ended ? 500 : 10) > 0) {
        // This side never answers, so a delayed acknowledgement would hold the client's next
        // small command back (its sends wait for the acknowledgement of the previous one).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
      } else if (ended) {
        _leftOpen.store(true);
        return;
      }
    }
  }

  const uint8_t* data;
  size_t size;
  std::atomic<bool> done{false};
  std::atomic<bool> _leftOpen{false};
};

template <class T> std::unique_ptr<T> exact() {
  return std::make_unique<T>();
}

void statusOperations(VelkIO& tcs) {
  {
    auto a = exact<double>(), d = exact<double>(), e = exact<double>();
    tcs.getAlpha(a.get(), d.get(), e.get());
  }
  {
    auto a = exact<double>(), d = exact<double>();
    auto rot = exact<float>();
    tcs.getAlpha(a.get(), d.get(), 2000.0, rot.get());
  }
  {
    auto ut = exact<int32_t>(), st = exact<int32_t>();
    tcs.getUT(ut.get(), st.get());
  }
  {
    auto t = exact<float>(), p = exact<float>(), h = exact<float>(), w = exact<float>(),
         d = exact<float>();
    tcs.getWXT(t.get(), p.get(), h.get(), w.get(), d.get());
  }
  {
    auto a = exact<float>(), c = exact<float>(), t = exact<float>(), m = exact<float>();
    tcs.getAmbient(a.get(), c.get(), t.get(), m.get());
  }
  {
    auto am = exact<float>(), ra = exact<float>(), re = exact<float>(), az = exact<float>(),
         el = exact<float>(), pa = exact<float>();
    tcs.getAirmass(am.get(), ra.get(), re.get(), az.get(), el.get(), pa.get());
  }
  for (int probe = 1; probe <= 2; ++probe) {
    auto f = exact<float>(), x = exact<float>(), y = exact<float>();
    tcs.getGprobe(probe, f.get(), x.get(), y.get());
  }
  {
    auto name = std::make_unique<char[]>(VelkIO::kReplySize);
    tcs.getCatalog(name.get());
  }
  {
    auto reply = std::make_unique<char[]>(VelkIO::kReplySize);
    tcs.request("telel", reply.get());
  }
  tcs.waitGuiding(0);
  tcs.setGuiding(1, 2, 0);
  tcs.setAlpha(12.5, -30.5, 2000.0, 45.0f);
  tcs.moveOffsetRA(1.5f, -2.5f);
  tcs.moveGprobes(1.0f, 2.0f, -1.0f, 0.5f);
  tcs.setGprobe(1, 0.25f);
}

void jogSequence(VelkIO& tcs) {
  if (tcs.open() != 0) return;
  auto el = exact<float>(), pa = exact<float>();
  tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, el.get(), pa.get());
  tcs.dragGprobes(3, -2.0f, 1.0f);
  tcs.moveOffsetAz(2.0f, -1.0f);
  tcs.close();
}

// The wait replies, one line at a time, in a buffer of the line's exact length.
void waitReplies(const uint8_t* data, size_t size) {
  size_t start = 0;
  while (start <= size) {
    size_t end = start;
    while (end < size && data[end] != '\n')
      ++end;
    auto line = std::make_unique<char[]>(end - start + 1);
    std::memcpy(line.get(), data + start, end - start);
    line[end - start] = '\0';
    VelkIO::waitStatus(line.get(), true);
    VelkIO::waitStatus(line.get(), false);
    start = end + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client's transcript grows by a few lines for every input: a regular file of its own (the
  // Logger refuses a device such as /dev/null), cut back now and then.
  char folder[] = "/tmp/velkio_fuzz.XXXXXX";
  if (!::mkdtemp(folder)) broken("no temporary folder");
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    ::setenv(var, folder, 1);
  ::setenv("SKYJOGGER_SHARED_ROOT", folder, 1);
  transcriptPath = std::string(folder) + "/transcript.log";
  VelkIO::transcript().setLogfile(transcriptPath);
  VelkIO::transcript().setMode(2);

  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    broken("no loopback listener");
  port = ntohs(a.sin_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reply stream is sent whole before the client reads: it must fit the socket's buffer.
  if (size > 16384) return -1;
  // The stream appends, so its next lines land at the start of the emptied file.
  if (++inputs % 1024 == 0) ::truncate(transcriptPath.c_str(), 0);
  const int before = openDescriptors();
  Peer peer(data, size);
  std::thread server([&] { peer.run(); });
  {
    VelkIO tcs("127.0.0.1", port, true);
    statusOperations(tcs);
    jogSequence(tcs);
    if (tcs.count() != 0 || tcs.sock() >= 0) broken("the client still holds its connection");
  }
  peer.stop();
  server.join();
  if (peer.leftOpen()) broken("a connection was left open");
  waitReplies(data, size);
  if (openDescriptors() != before) broken("descriptors differ from before the input");
  return 0;
}
