#pragma once
// The server delegate of zenta-sim. TCP hands over whatever one receive returns, so this
// delegate frames lines itself: a chunk may hold part of a line or several lines. Every
// complete line gets exactly one reply line, in the order received. When a chunk ends inside
// a line, the replies so far are sent at once and the rest of the line is read from the socket
// within the same call, so no partial line is ever kept between calls (a socket number can be
// reused by a later connection).
//
// The fault modes serve tests and training: a command named "silent" gets no reply at all,
// one named "drop" closes the connection, a delay holds every reply back, and after a number
// of commands the server may fall silent altogether. The faults of the machinery (a stuck mount
// or probe, a probe that refuses its moves) belong to the telescope; they travel here so that
// one command line sets all of them.
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "SimTelescope.h"
#include "TCPIP_Server.h"

struct SimFaults {
  std::set<std::string> silent; // command words answered with nothing
  std::set<std::string> drop;   // command words that close the connection
  std::chrono::milliseconds delay{0};
  // Commands answered (on all connections together) before every later one gets no reply;
  // below 0: never silent.
  long silentAfter = -1;
  SimMotionFaults motion; // for SimTelescope::setMotionFaults
};

class SimDelegate : public TCPIP_ServerDelegate {
public:
  // Longest command line, counted without its terminator (LF or CR LF); a longer one is
  // answered with one error line and skipped.
  static constexpr size_t kMaxLine = 1024;

  // `telescope` is only referred to and must outlive the server's workers. With `verbose`
  // every command and its reply are written to standard error.
  SimDelegate(SimTelescope& telescope, SimFaults faults = {}, bool verbose = false);

  // Every byte of the chunk counts, NUL bytes too: each line gets its one reply line.
  std::optional<std::string> tcpip_handler(const char* chunk, size_t size, const char* from,
                                           int32_t socket) override;
  std::optional<std::string> tcpip_handler(const char* chunk, const char* from,
                                           int32_t socket) override;

  // Commands answered so far (all connections).
  long commands() const { return _commands.load(); }

private:
  enum class Outcome { Reply, Silent, Drop };
  Outcome answer(const std::string& line, const char* from, std::string* out);
  // What one call of tcpip_handler has received and not yet answered, and the replies due.
  struct Exchange {
    std::string pending;
    std::string replies;
    bool skipping = false; // inside a line too long to keep, up to its line feed
    const char* from;
    int32_t socket;
  };
  // Answer the complete lines, then a line grown too long; false once a command has dropped
  // the connection (the replies before it have gone out then).
  bool answerLines(Exchange& x);
  bool answerOverlong(Exchange& x);

  SimTelescope& telescope;
  SimFaults faults;
  bool verbose;
  std::atomic<long> _commands{0};
  std::atomic<long> _received{0}; // numbers the commands for silentAfter
};
