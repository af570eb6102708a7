#pragma once
// A failure of the link to the server in the words an observer reads: what happened, naming the
// server, with the code the log and the notices carry ("cannot find host 'tcs-x' (err=1002)",
// "tcs:5801 refused the connection — is the server running? (err=1004)"). The window's status
// line and skyjog say a failure this way; the messages of the codes themselves ("TCPIP: ...")
// stay as they are for the logs. Plain functions, any thread.
#include <cstdint>
#include <string>

class TCPIP_Connection;

namespace jog {

// What one failed exchange with the server was.
struct LinkFailure {
  // The code the operation returned: an open that found no socket gives 1009 whatever the cause.
  int32_t code = 0;
  // Why: what made an open fail (1001-1004), else the code itself.
  int32_t cause = 0;
  // The system's error number behind a failed connection attempt (1004); 0 when not known.
  int sysError = 0;
  // How long the reply was waited for, in seconds (a time-out's words name it).
  int replySeconds = 5;
  bool operator==(const LinkFailure&) const = default;
};

// The failure of `code` on `connection`, with the cause of a failed open as the connection tells
// it (read right after the failing call, on the same thread) and its reply time-out.
LinkFailure linkFailure(int32_t code, const TCPIP_Connection& connection);

// The words for a failure of the server at host:port. Ends with "(err=<cause>)", or, when the
// code told elsewhere (a notice, an exit's JSON) is another, "(err=<cause>, reported as
// err=<code>)".
std::string linkFailureText(const LinkFailure& failure, const std::string& host, int32_t port);

} // namespace jog
