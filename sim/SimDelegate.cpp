#include "SimDelegate.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SimCommands.h"
#include "SimTelescope.h"
#include "syscalls.h"

namespace {
bool sendAll(int fd, const std::string& s) {
  return YsendAll(fd, s.data(), s.size());
}
} // namespace

SimDelegate::SimDelegate(SimTelescope& t, SimFaults f, bool v)
    : telescope(t), faults(std::move(f)), verbose(v) {}

SimDelegate::Outcome SimDelegate::answer(const std::string& line, const char* from,
                                         std::string* out) {
  const std::string word = simCommandWord(line);
  const long number = _received++;
  Outcome outcome = Outcome::Reply;
  if (faults.drop.count(word))
    outcome = Outcome::Drop;
  else if (faults.silent.count(word) || (faults.silentAfter >= 0 && number >= faults.silentAfter))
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

std::optional<std::string> SimDelegate::tcpip_handler(const char* chunk, const char* from,
                                                      int32_t socket) {
  return tcpip_handler(chunk, chunk ? std::strlen(chunk) : 0, from, socket);
}

bool SimDelegate::answerLines(Exchange& x) {
  size_t lf;
  while ((lf = x.pending.find('\n')) != std::string::npos) {
    std::string line = x.pending.substr(0, lf);
    x.pending.erase(0, lf + 1);
    if (x.skipping) {
      x.skipping = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    const Outcome outcome = answer(line, x.from, &reply);
    if (outcome == Outcome::Drop) {
      // What was answered before the dropped command still goes out.
      if (!x.replies.empty()) sendAll(x.socket, x.replies);
      return false;
    }
    if (outcome == Outcome::Reply) {
      x.replies += reply;
      x.replies += '\n';
    }
  }
  return true;
}

// A line too long to keep is answered once and then skipped up to its line feed. The rest of a
// line is still to come here, so a CR at its end may be half of its CR LF: it is not counted,
// and the line is measured as it will be once its LF arrives, however the bytes were split.
bool SimDelegate::answerOverlong(Exchange& x) {
  if (x.skipping) return true;
  const bool crLast = !x.pending.empty() && x.pending.back() == '\r';
  if (x.pending.size() - (crLast ? 1 : 0) <= kMaxLine) return true;
  std::string reply;
  if (answer(x.pending, x.from, &reply) == Outcome::Drop) {
    if (!x.replies.empty()) sendAll(x.socket, x.replies);
    return false;
  }
  if (!reply.empty()) x.replies += reply + '\n';
  x.skipping = true;
  return true;
}

std::optional<std::string> SimDelegate::tcpip_handler(const char* chunk, size_t size,
                                                      const char* from, int32_t socket) {
  Exchange x{std::string(chunk ? chunk : "", chunk ? size : 0), {}, false, from, socket};
  for (;;) {
    if (!answerLines(x) || !answerOverlong(x)) return std::string();
    if (x.skipping) x.pending.clear();
    if (x.pending.empty() && !x.skipping && !x.replies.empty()) return x.replies;
    // More of a line is to come, or nothing is due yet: answer what is complete, then read on.
    if (!x.replies.empty()) {
      if (!sendAll(socket, x.replies)) return std::string();
      x.replies.clear();
    }
    char buf[TCPIP_Server::kChunkSize + 1];
    const ssize_t n =
        YretryOnEintr([&] { return ::recv(socket, buf, TCPIP_Server::kChunkSize, 0); });
    if (n <= 0 || telescope.stopping()) return std::string();
    x.pending.append(buf, static_cast<size_t>(n));
  }
}
