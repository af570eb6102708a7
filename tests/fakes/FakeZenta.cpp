/*
 * Plays a line-based TCP server on the loopback address, whose reply to each line is scripted by
 * the test. One thread accepts connections and starts a serving thread for each; that thread
 * splits the input into lines, records each one, looks up its behaviour and carries it out. The
 * scripts, records and counters are shared under mu, and cv is notified on each change that a
 * waiting test or a pausing thread looks for. stop() ends the threads in a fixed order, and the
 * destructor calls it.
 */
#include "FakeZenta.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Shared by the serving thread and the list in conns. done is set under mu together with the close
// of fd, so whoever holds mu and sees it false may still use the descriptor.
struct FakeZenta::Conn {
  int fd = -1;
  int number = 0;
  std::atomic<bool> done{false};
};

namespace {
[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// send() may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
// other 6. MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE.
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}
} // namespace

FakeZenta::FakeZenta() {
  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) die("FakeZenta socket");
  int one = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname() then reads back, so that
  // servers in parallel tests do not collide.
  a.sin_port = 0;
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("FakeZenta bind");
  if (::listen(listen_fd, 256) != 0) die("FakeZenta listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
  _port = ntohs(a.sin_port);
  // Started last, since the loop uses listen_fd at once. A client may connect even before the
  // thread runs, because the listening socket queues it.
  acceptor = std::thread([this] { acceptLoop(); });
}

FakeZenta::~FakeZenta() {
  stop();
}

void FakeZenta::stop() {
  {
    std::lock_guard<std::mutex> g(mu);
    // Makes a repeated call, such as the destructor's after an explicit stop(), return without
    // doing anything.
    if (stopping && !acceptor.joinable()) return;
    stopping = true;
    // Wakes the blocked reads of every connection; each server thread then closes its socket.
    for (auto& c : conns)
      if (!c->done) ::shutdown(c->fd, SHUT_RDWR);
  }
  cv.notify_all();
  if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
  // Only the acceptor adds to threads, so once it has been joined the list taken below is
  // complete.
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> all;
  {
    std::lock_guard<std::mutex> g(mu);
    all.swap(threads);
  }
  // Joined without holding mu, because each serving thread needs that lock to close its socket and
  // finish.
  for (auto& t : all)
    t.join();
  if (listen_fd >= 0) {
    ::close(listen_fd);
    listen_fd = -1;
  }
}

void FakeZenta::acceptLoop() {
  for (;;) {
    // The time-out makes the loop look at stopping at least about every 200 ms, even if no event
    // wakes the poll.
    pollfd p{listen_fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    {
      std::lock_guard<std::mutex> g(mu);
      if (stopping) return;
    }
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard<std::mutex> g(mu);
      if (stopping) return;
      continue;
    }
    // Without TCP_NODELAY the system could hold back small writes and join them, which would blur
    // the pauses of a dripped answer.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> g(mu);
      // A connection accepted while stop() was running is not in conns and so was not shut down
      // there; it is closed here instead of being served.
      if (stopping) {
        ::close(fd);
        return;
      }
      c->number = ++accepted;
      ++open_now;
      // Reap the threads of connections that have ended, so that long runs stay small.
      std::vector<std::shared_ptr<Conn>> keep;
      std::vector<std::thread> keepThreads;
      // conns[i] and threads[i] belong together, so both lists are filtered in step. With
      // connections 1 and 3 done and 2 open, 2 is kept in both, and the threads of 1 and 3 are
      // joined after the lock is released.
      for (size_t i = 0; i < conns.size(); ++i) {
        if (conns[i]->done) {
          finished.push_back(std::move(threads[i]));
        } else {
          keep.push_back(conns[i]);
          keepThreads.push_back(std::move(threads[i]));
        }
      }
      conns.swap(keep);
      threads.swap(keepThreads);
      conns.push_back(c);
      threads.emplace_back([this, c] { serve(c); });
    }
    for (auto& t : finished)
      t.join();
  }
}

bool FakeZenta::pause(int ms) {
  if (ms <= 0) return true;
  std::unique_lock<std::mutex> g(mu);
  // The wait gives true when stopping was set, so the result is false for an interrupted pause and
  // true for one that ran its full time. The condition is needed because cv is also notified for
  // every line received.
  return !cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping; });
}

FakeZenta::Behaviour FakeZenta::behaviourFor(const std::string& line) {
  std::lock_guard<std::mutex> g(mu);
  // Takes the next behaviour of a sequence but leaves the last one in place: for A, B the replies
  // are A, B, B and so on. The sequence advances for all connections together, not for each one
  // separately.
  auto pick = [](std::vector<Behaviour>& seq) {
    Behaviour b = seq.front();
    if (seq.size() > 1) seq.erase(seq.begin());
    return b;
  };
  // The whole line is tried first, then its first word, then the fallback. So "get x" can have a
  // script of its own while other lines that begin with "get" share another.
  auto it = scripts.find(line);
  if (it != scripts.end()) return pick(it->second);
  std::string word = line.substr(0, line.find(' '));
  it = scripts.find(word);
  if (it != scripts.end()) return pick(it->second);
  return fallback;
}

void FakeZenta::serve(std::shared_ptr<Conn> c) {
  std::string pending;
  char buf[4096];
  bool open = true;
  while (open) {
    ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t lf;
    // One read may hold several lines or part of one. After "ab\ncd" the line "ab" is handled and
    // "cd" waits in pending for its newline; if the connection ends first, that rest is never
    // recorded.
    while (open && (lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      {
        std::lock_guard<std::mutex> g(mu);
        // Recorded before the delay and the reply, so waitForLines() sees a line even while its
        // answer is held back or never comes.
        received.push_back({c->number, line});
      }
      cv.notify_all();
      Behaviour b = behaviourFor(line);
      if (!pause(b.delay_ms)) {
        open = false;
        break;
      }
      switch (b.action) {
      case Action::Answer:
        sendAll(c->fd, (b.text + "\n").data(), b.text.size() + 1);
        break;
      case Action::Raw:
        sendAll(c->fd, b.text.data(), b.text.size());
        break;
      case Action::Echo:
        sendAll(c->fd, (line + "\n").data(), line.size() + 1);
        break;
      // Nothing is sent but the connection stays open, so the client is left waiting, and its
      // further lines are still read.
      case Action::Silent:
        break;
      case Action::PartThenSilent:
        sendAll(c->fd, b.text.data(), b.text.size());
        break;
      case Action::PartThenClose:
        sendAll(c->fd, b.text.data(), b.text.size());
        open = false;
        break;
      case Action::Close:
        open = false;
        break;
      case Action::PartThenReset: {
        sendAll(c->fd, b.text.data(), b.text.size());
        // A zero linger time makes the close below abort the connection with a reset.
        const linger hard{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        open = false;
        break;
      }
      case Action::Drip: {
        std::string all = b.text + "\n";
        for (size_t i = 0; i < all.size() && open; ++i) {
          // No pause before the first byte: "ok" with its newline is 3 bytes and takes 2 pauses.
          if (i > 0 && !pause(b.drip_ms)) open = false;
          if (open && !sendAll(c->fd, &all[i], 1)) open = false;
        }
        break;
      }
      case Action::Oversized: {
        std::string all(b.size, '0');
        // The digit at position i is i % 10, so a size of 12 gives 012345678901, followed by a
        // newline that size does not count.
        for (size_t i = 0; i < b.size; ++i)
          all[i] = static_cast<char>('0' + i % 10);
        all += '\n';
        sendAll(c->fd, all.data(), all.size());
        break;
      }
      }
      {
        std::lock_guard<std::mutex> g(mu);
        // Counted once the behaviour has been carried out. A line whose delay stop() cut short is
        // not counted, and one that ends the connection is counted before the socket closes.
        ++handled_lines;
      }
      cv.notify_all();
    }
  }
  {
    // Closed under the lock so that stop() never shuts down a descriptor number reused since.
    std::lock_guard<std::mutex> g(mu);
    ::close(c->fd);
    // Lowered after the close and under the same lock, so a zero count means that the accepted
    // sockets are really closed.
    --open_now;
    c->done = true;
  }
  cv.notify_all();
}

void FakeZenta::on(const std::string& key, Behaviour b) {
  std::lock_guard<std::mutex> g(mu);
  scripts[key] = {std::move(b)};
}

void FakeZenta::on(const std::string& key, std::initializer_list<Behaviour> sequence) {
  std::lock_guard<std::mutex> g(mu);
  scripts[key] = std::vector<Behaviour>(sequence);
  // An empty sequence removes the key, which keeps each stored list non-empty, as behaviourFor()
  // requires when it takes the front element.
  if (scripts[key].empty()) scripts.erase(key);
}

void FakeZenta::answers(std::initializer_list<std::pair<std::string, std::string>> keyAndText) {
  std::lock_guard<std::mutex> g(mu);
  for (const auto& [key, text] : keyAndText)
    scripts[key] = {answer(text)};
}

void FakeZenta::setDefault(Behaviour b) {
  std::lock_guard<std::mutex> g(mu);
  fallback = std::move(b);
}

std::vector<std::string> FakeZenta::lines() const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<std::string> out;
  out.reserve(received.size());
  for (const auto& r : received)
    out.push_back(r.line);
  return out;
}

std::vector<FakeZenta::Record> FakeZenta::records() const {
  std::lock_guard<std::mutex> g(mu);
  return received;
}

std::vector<std::string> FakeZenta::linesOf(int connection) const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<std::string> out;
  for (const auto& r : received)
    if (r.connection == connection) out.push_back(r.line);
  return out;
}

void FakeZenta::clearLines() {
  std::lock_guard<std::mutex> g(mu);
  // Only the records go: waitForLines() counts afresh from here, while handled() and the
  // connection numbers carry on.
  received.clear();
}

int FakeZenta::connections() const {
  std::lock_guard<std::mutex> g(mu);
  return accepted;
}

int FakeZenta::openConnections() const {
  std::lock_guard<std::mutex> g(mu);
  return open_now;
}

bool FakeZenta::waitForLines(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu);
  return cv.wait_for(g, timeout, [&] { return received.size() >= n; });
}

bool FakeZenta::waitForNoOpenConnections(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu);
  // True at once if no connection has been accepted yet, so a test that expects one must first
  // wait for a sign of it, such as a line.
  return cv.wait_for(g, timeout, [&] { return open_now == 0; });
}

// The socket is bound but never listens, so a connection to the port is refused, and holding it
// open keeps the system from giving the port to another socket.
RefusedPort::RefusedPort() {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("RefusedPort socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("RefusedPort bind");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  _port = ntohs(a.sin_port);
}

RefusedPort::~RefusedPort() {
  if (fd >= 0) ::close(fd);
}

size_t FakeZenta::handled() const {
  std::lock_guard<std::mutex> g(mu);
  return handled_lines;
}

bool FakeZenta::waitForHandled(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu);
  return cv.wait_for(g, timeout, [&] { return handled_lines >= n; });
}
