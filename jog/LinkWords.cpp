/*
 * Turns a failed exchange with the server into one sentence for the observer. linkFailure copies
 * what is needed out of the connection right after the failing call, so linkFailureText can run
 * later and without the connection. The sentence is chosen by the cause, and for a failed
 * connection attempt by the system's error number too; the codes follow in brackets.
 */
#include "LinkWords.h"

#include <cerrno>

#include "Errors.h"
#include "TCPIP_Connection.h"
#include "VelkIO.h"

namespace jog {

LinkFailure linkFailure(int32_t code, const TCPIP_Connection& connection) {
  LinkFailure f;
  f.code = code;
  f.cause = code;
  f.replySeconds = connection.sock_timeout.load();
  // Only a failed open has a finer cause, and only when the connection recorded one. For other
  // codes the cause stays the code and sysError stays 0, so an earlier open's error number is not
  // blamed for a later failure.
  if (code == TCPIP_Connection::kOpen && connection.openFailure() != 0) {
    f.cause = connection.openFailure();
    f.sysError = connection.openErrno();
  }
  return f;
}

namespace {

// Why a connection attempt failed, from the system's error number: a server that is not running
// refuses at once, a host that is down or filtered lets the attempt run out.
std::string connectWords(const std::string& server, int sysError) {
  switch (sysError) {
  case ECONNREFUSED:
    return server + " refused the connection \u2014 is the server running?";
  case ETIMEDOUT:
    return server + " did not accept the connection within " +
           std::to_string(TCPIP_Connection::kConnectTimeoutSeconds) + " s";
  case EHOSTUNREACH:
  case ENETUNREACH:
  case ENETDOWN:
    return server + " cannot be reached from here (no route to it)";
  default:
    break;
  }
  return "could not connect to " + server;
}

std::string words(const LinkFailure& f, const std::string& host, const std::string& server) {
  switch (f.cause) {
  case TCPIP_Connection::kError:
    return "the connection to " + server + " has been shut down";
  case TCPIP_Connection::kUnknownProtocol:
    return "this machine knows no TCP protocol: cannot reach " + server;
  case TCPIP_Connection::kHostByName:
    return "cannot find host '" + host + "'";
  case TCPIP_Connection::kCreateSocket:
    return "cannot make a network socket for " + server;
  case TCPIP_Connection::kConnect:
    return connectWords(server, f.sysError);
  case TCPIP_Connection::kWrite:
    return "could not send to " + server + ": the connection broke";
  case TCPIP_Connection::kRead:
    return "reading the reply of " + server + " failed";
  case TCPIP_Connection::kNoData:
    return server + " closed the connection without a reply";
  case TCPIP_Connection::kTimeout:
    return server + " did not answer within " + std::to_string(f.replySeconds) + " s";
  // Reached from linkFailure only when the open left no cause of its own; otherwise that cause has
  // taken the place of this code.
  case TCPIP_Connection::kOpen:
    return "could not connect to " + server;
  case TCPIP_Connection::kLocking:
    return "the connection to " + server + " stayed busy: another exchange did not end";
  case TCPIP_Connection::kSelect:
    return "waiting for the reply of " + server + " failed";
  case VelkIO::kTelError:
    return server + " sent a reply that could not be read";
  case VelkIO::kRefused:
    return server + " refused the command";
  case kNoPositionAngle:
    return server + " sent no usable elevation or parallactic angle";
  default:
    break;
  }
  // A code without a text gives null here, and a std::string must not be built from null.
  const char* text = errorString(f.cause);
  return text ? std::string(text) : "unknown error from " + server;
}

} // namespace

std::string linkFailureText(const LinkFailure& failure, const std::string& host, int32_t port) {
  const std::string server = host + ":" + std::to_string(port);
  LinkFailure f = failure;
  // A failure filled in with its code alone is worded by that code. With code 1009 and cause 1004
  // the ending is "(err=1004, reported as err=1009)"; equal codes are told once.
  if (f.cause == 0) f.cause = f.code;
  std::string codes = "err=" + std::to_string(f.cause);
  if (f.code != 0 && f.code != f.cause) codes += ", reported as err=" + std::to_string(f.code);
  return words(f, host, server) + " (" + codes + ")";
}

} // namespace jog
