#pragma once
// The client of ZENTA, the telescope's information server: one command line out, one reply line
// back. It frames commands, keeps a transcript of every exchange (one Logger shared by all
// clients, base name "velkio", made on first use and kept for the life of the process), and
// offers the telescope operations: pointing and offsets, guider probes and status queries.
//
// Share one client between threads through std::shared_ptr: every operation may run on any
// thread, and an open() on one thread may be balanced by a close() on another.
//
// Conventions of the operations: several queries travel over one connection (open ... close);
// the first failing request ends an operation and its code is returned; replies are converted
// only online (offline every output keeps the caller's value); a null output pointer means the
// value is not wanted, and its query is not sent. A reply in one of the forms of a refusal (an
// "ERR ..." line) fails its request with 1105, whatever the request, so that no operation takes
// a refused command for done.
#include <chrono>
#include <cstdint>
#include <string>

#include "TCPIP_Connection.h"

class Logger;

#define VELKIO_ERRORS(X)                                                                           \
  X(kTelError, 1100, "TelIO: error")                                                               \
  X(kTelTimeout, 1101, "TelIO: timeout")                                                           \
  X(kProbe1Rejected, 1102, "TelIO: guider probe-1 move rejected")                                  \
  X(kProbe2Rejected, 1103, "TelIO: guider probe-2 move rejected")                                  \
  X(kProbe3Rejected, 1104, "TelIO: guider probe-3 move rejected")                                  \
  X(kRefused, 1105, "TelIO: the server refused the command")

class VelkIO : public TCPIP_Connection {
public:
  enum : int32_t { VELKIO_ERRORS(TCPIP_CODE_ENUM) };
  // Longest command text; it is framed with the terminator in a 256-byte buffer. Longer
  // commands are refused with 1005 and nothing is sent.
  static constexpr int kMaxCommand = 254;
  // Size of every reply buffer handed to request().
  static constexpr int kReplySize = 512;

  VelkIO(const char* host, int32_t port, bool online);
  ~VelkIO() override;

  // The messages of 1100-1105, else those of TCPIP_Connection, else nullptr.
  static const char* errorString(int32_t code);
  // Whether a reply line is the server's refusal of its command.
  static bool isRefusal(const char* reply);
  // The reply of the calling thread's last request if the server refused it (1105), else the
  // empty text: an operation that sends a command keeps its reply to itself, and its caller
  // shows what the server said.
  static std::string lastRefusal();
  // The class-wide transcript (made on first use, with the process-wide sharedSetup flag).
  static Logger& transcript();
  // Decodes the three status characters of a wait reply (mount m, probe 1, probe 2).
  // mount: the mount character counts too. A reply cut short carries no status: 1100.
  static int32_t waitStatus(const char* reply, bool mount);

  using TCPIP_Connection::open;
  using TCPIP_Connection::request;
  int32_t open() override;
  void close() override;

  // One command and its reply (buffer of at least kReplySize bytes). On failure online the
  // reply holds "err=%d", except after a refusal (1105): then it holds the server's reply.
  int32_t request(const char* command, char* reply);
  // The same with the socket time-out borrowed for this one exchange.
  int32_t request(const char* command, char* reply, std::chrono::seconds timeout);
  // A command whose reply is read and discarded.
  int32_t command(const char* command);
  int32_t command(const char* command, std::chrono::seconds timeout);

  // Seconds since 1970 of the last successful open or of the last request.
  double last_access() const { return _last_access.load(); }

  // Pointing and offsets.
  int32_t getAlpha(double* alpha, double* delta, double* equinox);
  // alpha and delta in/out: read and carried to `equinox`; rot may be null.
  int32_t getAlpha(double* alpha, double* delta, double equinox, float* rot);
  int32_t moveOffsetRA(float ra, float dec);
  int32_t moveOffsetAz(float az, float el);
  int32_t setAlpha(double alpha, double delta, double equinox);
  int32_t setAlpha(double alpha, double delta, double equinox, float rot);
  // guider != 0: "gdrmountew", else "mountw"; timeout in seconds (the socket waits 2 s longer).
  int32_t waitMount(int32_t guider, int32_t timeout);

  // Guider probes (1, 2; selector 3 for both).
  int32_t setGuiding(int32_t g1, int32_t g2, int32_t timeout);
  int32_t waitGuiding(int32_t timeout);
  int32_t moveGprobes(float dx1, float dy1, float dx2, float dy2);
  int32_t dragGprobes(int32_t probe, float az, float el);
  int32_t waitGprobes(int32_t timeout);
  int32_t getGprobe(int32_t probe, float* f, float* x, float* y);
  int32_t setGprobe(int32_t probe, float focus);

  // Status queries; each pointer may be null.
  int32_t getUT(int32_t* ut, int32_t* st);
  int32_t getWXT(float* t, float* p, float* h, float* w, float* d);
  int32_t getAmbient(float* ambient, float* cell, float* truss, float* m2);
  int32_t getAirmass(float* airmass, float* rotangle, float* rotatore, float* azimuth,
                     float* elevation, float* para);
  // name: a buffer of at least kReplySize bytes.
  int32_t getCatalog(char* name);

protected:
  // Writes the thrown-away bytes to the transcript, so that a shifted exchange can be seen.
  void discarded(const char* bytes, size_t shown, size_t total) override;
  // The socket closed under a failed exchange: the transcript gets its close line then, and the
  // open line when the next request connects afresh.
  void dropped() override;

private:
  void writeTranscript(const char* line);

  std::atomic<double> _last_access{0.0};
};
