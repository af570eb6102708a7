#include "SimDelegate.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimCommands.h"
#include "SimTelescope.h"

namespace {
char* duplicate(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

bool sendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
} // namespace

SimDelegate::SimDelegate(SimTelescope& t, SimFaults f, bool v)
    : telescope(t), faults(std::move(f)), verbose(v) {}

SimDelegate::Outcome SimDelegate::answer(const std::string& line, const char* from,
                                         std::string* out) {
  const std::string word = simCommandWord(line);
  Outcome outcome = Outcome::Reply;
  if (faults.drop.count(word))
    outcome = Outcome::Drop;
  else if (faults.silent.count(word))
    outcome = Outcome::Silent;
  else
    *out = line.size() > kMaxLine ? std::string("ERR line too long") : simExecute(telescope, line);
  if (outcome == Outcome::Reply && faults.delay.count() > 0) telescope.pause(faults.delay);
  ++_commands;
  if (verbose) {
    const char* shown = outcome == Outcome::Drop     ? "(connection dropped)"
                        : outcome == Outcome::Silent ? "(no reply)"
                                                     : out->c_str();
    std::fprintf(stderr, "zenta-sim: %s: %.*s -> %s\n", from,
                 static_cast<int>(std::min<size_t>(line.size(), 200)), line.c_str(), shown);
  }
  return outcome;
}

char* SimDelegate::tcpip_handler(const char* chunk, const char* from, int32_t socket) {
  return tcpip_handler(chunk, chunk ? std::strlen(chunk) : 0, from, socket);
}

char* SimDelegate::tcpip_handler(const char* chunk, size_t size, const char* from, int32_t socket) {
  std::string pending(chunk ? chunk : "", chunk ? size : 0);
  std::string replies;
  // A line too long to keep is answered once and then skipped up to its line feed.
  bool skipping = false;
  for (;;) {
    size_t lf;
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      if (skipping) {
        skipping = false;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply;
      switch (answer(line, from, &reply)) {
      case Outcome::Drop:
        // What was answered before the dropped command still goes out.
        if (!replies.empty()) sendAll(socket, replies);
        return duplicate("");
      case Outcome::Silent:
        break;
      case Outcome::Reply:
        replies += reply;
        replies += '\n';
        break;
      }
    }
    if (pending.size() > kMaxLine && !skipping) {
      std::string reply;
      if (answer(pending, from, &reply) == Outcome::Drop) {
        if (!replies.empty()) sendAll(socket, replies);
        return duplicate("");
      }
      if (!reply.empty()) replies += reply + '\n';
      skipping = true;
    }
    if (skipping) pending.clear();
    if (pending.empty() && !skipping && !replies.empty()) return duplicate(replies);
    // More of a line is to come, or nothing is due yet: answer what is complete, then read on.
    if (!replies.empty()) {
      if (!sendAll(socket, replies)) return duplicate("");
      replies.clear();
    }
    char buf[TCPIP_Server::kChunkSize + 1];
    ssize_t n;
    do {
      n = ::recv(socket, buf, TCPIP_Server::kChunkSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || telescope.stopping()) return duplicate("");
    pending.append(buf, static_cast<size_t>(n));
  }
}
