#include "VelkIO.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Logger.h"
#include "cnumbers.h"
#include "coords.h"
#include "sharedsetup.h"
#include "text.h"
#include "ytime.h"

namespace {
// A socket time-out of t + 2 seconds, kept within what the field can hold.
std::chrono::seconds waitTimeout(int32_t t) {
  int64_t s = int64_t{t} + 2;
  s = std::clamp<int64_t>(s, 0, std::numeric_limits<int32_t>::max());
  return std::chrono::seconds(s);
}

// Three numbers separated by colons, read as sscanf's "%lf:%lf:%lf" reads them but in the "C"
// locale; fields missing from the reply read as 0.
void threeNumbers(const char* reply, double* a, double* b, double* c) {
  double* out[3] = {a, b, c};
  *a = *b = *c = 0.0;
  const char* p = reply;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != ':') return;
      ++p;
    }
    char* end = nullptr;
    const double v = YstrtodC(p, &end);
    if (end == p) return;
    *out[i] = v;
    p = end;
  }
}

// The same for "%d:%d:%d" (whole numbers, decimal); the number of fields read.
int threeIntegers(const char* reply, int* a, int* b, int* c) {
  int* out[3] = {a, b, c};
  const char* p = reply;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*p != ':') return i;
      ++p;
    }
    char* end = nullptr;
    const long v = YstrtolC(p, &end, 10);
    if (end == p) return i;
    *out[i] = static_cast<int>(
        std::clamp<long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    p = end;
  }
  return 3;
}

// atof in the "C" locale.
double atofC(const char* reply) {
  return YstrtodC(reply, nullptr);
}

// A status reply character as a number: 0 done, 1 busy, 2 rejected. A character missing from a
// short reply is no status at all and reads as an error value.
int statusValue(const char* reply, int i) {
  for (int k = 0; k <= i; ++k)
    if (reply[k] == '\0') return 3;
  return static_cast<signed char>(reply[i] - '0');
}

// Holds the connection open for one operation, so that several requests travel over one
// connection and every way out of the operation closes it again. Opens nest: an operation
// may call another that holds the connection too.
class Hold {
public:
  explicit Hold(VelkIO& io) : _io(io), _rc(io.open()) {}
  ~Hold() {
    if (_rc == 0) _io.close();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // 0 when the connection is held, else the code of the failed open.
  int32_t rc() const { return _rc; }

private:
  VelkIO& _io;
  const int32_t _rc;
};

// Sends each query whose output is wanted over one held connection and converts its reply
// online with read(reply, output); a reply read() refuses ends the operation with 1100.
template <typename T, typename Read>
int32_t queryEach(VelkIO& io, const char* const* queries, T* const* outputs, int n, Read read) {
  const Hold hold(io);
  if (hold.rc() != 0) return hold.rc();
  for (int i = 0; i < n; ++i) {
    if (!outputs[i]) continue;
    char reply[VelkIO::kReplySize];
    if (int32_t rc = io.request(queries[i], reply)) return rc;
    if (io.online() && !read(reply, outputs[i])) return VelkIO::kTelError;
  }
  return 0;
}

// A status value: a reply without a number (an HTTP status line, an empty line; a refusal has
// failed with 1105 before it gets here) or with no measured value in it ("nan", "inf", beyond a
// float) is a failed read: taken as 0 it would be shown as a real angle.
bool statusFloat(const char* reply, float* out) {
  double v = 0;
  if (!YleadingNumber(reply, &v) || !std::isfinite(static_cast<float>(v))) return false;
  *out = static_cast<float>(v);
  return true;
}

// A time of day in seconds: fields missing from the reply count as 0; a reply without even
// the hours is no time.
bool timeOfDay(const char* reply, int32_t* out) {
  int h = 0, m = 0, s = 0;
  if (threeIntegers(reply, &h, &m, &s) == 0) return false;
  *out = static_cast<int32_t>(3600LL * h + 60LL * m + s);
  return true;
}

// A probe reading, read leniently as atof reads it: a reply without a number reads as 0.
bool lenientFloat(const char* reply, float* out) {
  *out = static_cast<float>(atofC(reply));
  return true;
}
} // namespace

VelkIO::VelkIO(const char* host, int32_t port, bool online) : TCPIP_Connection(host, port, online) {
  transcript();
  _last_access.store(YcurrentTime());
}

VelkIO::~VelkIO() = default;

Logger& VelkIO::transcript() {
  // Made once on first use and never destroyed: background exchanges may still write to it
  // while the process ends.
  static Logger* log = [] {
    auto* l = new Logger({.base = "velkio", .useShared = sharedSetup.load()});
    l->setMode(1);
    return l;
  }();
  return *log;
}

namespace {
constexpr YcodeText kTelTexts[] = {VELKIO_ERRORS(TCPIP_CODE_TEXT)};

// The forms of a refusal: a reply line that begins with one of these words, followed by a blank,
// a colon or the end of the line (a CR of a CR LF ending counts as the end). "ERR" is what
// zenta-sim answers ("ERR unknown command: X", "ERR bad arguments: aeg", "ERR line too long");
// "ERROR" is the long form of the same word, the usual one of line-protocol servers. The words
// are upper case only and must stand alone, so that no reading (a number, a time, a catalogue
// name such as "ERRAI 12") is ever taken for one.
constexpr const char* kRefusalWords[] = {"ERR", "ERROR"};

// The calling thread's last refused reply (see lastRefusal).
thread_local std::string lastRefused;
} // namespace

bool VelkIO::isRefusal(const char* reply) {
  if (!reply) return false;
  for (const char* word : kRefusalWords) {
    const size_t n = std::strlen(word);
    if (std::strncmp(reply, word, n) != 0) continue;
    const char next = reply[n];
    if (next == '\0' || next == ' ' || next == '\t' || next == ':' || next == '\r') return true;
  }
  return false;
}

std::string VelkIO::lastRefusal() {
  return lastRefused;
}

const char* VelkIO::errorString(int32_t code) {
  const char* text = YtextOfCode(kTelTexts, code);
  return text ? text : TCPIP_Connection::errorString(code);
}

int32_t VelkIO::waitStatus(const char* reply, bool mount) {
  const int m = statusValue(reply, 0);
  int p1 = statusValue(reply, 1);
  const int p2 = statusValue(reply, 2);
  if (p1 == 4) p1 = 0;
  int32_t code = 0;
  if (p1 == 1 || p2 == 1 || (mount && m == 1)) code = kTelTimeout;
  if (p1 == 2 && p2 == 2)
    code = kProbe3Rejected;
  else if (p1 == 2)
    code = kProbe1Rejected;
  else if (p2 == 2)
    code = kProbe2Rejected;
  if (p1 > 2 || p2 > 2 || (mount && m > 1)) code = kTelError;
  return code;
}

void VelkIO::writeTranscript(const char* line) {
  transcript().append(line);
}

void VelkIO::discarded(const char* bytes, size_t shown, size_t total) {
  std::string text(bytes, shown);
  // Line ends inside become blanks in the log; a trailing one carries nothing.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  writeTranscript(YformatC("discarded %zu unrequested byte%s before the request: %s%s", total,
                           total == 1 ? "" : "s", text.c_str(), shown < total ? " ..." : "")
                      .c_str());
}

void VelkIO::dropped() {
  writeTranscript(YformatC("%s (%d)", "-[VelkIO close]", port()).c_str());
}

int32_t VelkIO::open() {
  if (!mylock(lock_timeout.load())) return kLocking;
  // No socket: this open connects (the first one, or the next after a dropped socket).
  if (sock() < 0) writeTranscript(YformatC("%s (%d)", "-[VelkIO open]", port()).c_str());
  int32_t rc = TCPIP_Connection::open();
  if (rc == 0) _last_access.store(YcurrentTime());
  myunlock();
  return rc;
}

void VelkIO::close() {
  if (!mylock(lock_timeout.load())) {
    deferRelease();
    return;
  }
  // The last reference of a socket that a failed exchange dropped: its close line was written
  // when the socket went.
  const bool droppedBefore = count() > 0 && sock() < 0;
  TCPIP_Connection::close();
  if (count() == 0 && !droppedBefore)
    writeTranscript(YformatC("%s (%d)", "-[VelkIO close]", port()).c_str());
  myunlock();
}

int32_t VelkIO::request(const char* command, char* reply) {
  lastRefused.clear();
  if (!mylock(lock_timeout.load())) return kLocking;
  char own[kReplySize];
  if (!reply) reply = own;
  if (!command) command = "";
  writeTranscript(command);
  int32_t rc;
  const size_t len = std::strlen(command);
  if (len > static_cast<size_t>(kMaxCommand)) {
    // Too long for the framing buffer: refused whole, never cut, nothing sent.
    rc = kWrite;
  } else {
    char framed[kMaxCommand + 2];
    std::memcpy(framed, command, len);
    framed[len] = terminator;
    framed[len + 1] = '\0';
    rc = TCPIP_Connection::request(framed, reply, kReplySize);
  }
  _last_access.store(YcurrentTime());
  if (online()) {
    // A refusal keeps the server's words for the caller; the transcript shows them as they came.
    if (rc == 0 && isRefusal(reply)) {
      rc = kRefused;
      lastRefused = reply;
    }
    if (rc != 0 && rc != kRefused) std::snprintf(reply, kReplySize, "err=%d", rc);
    writeTranscript(reply);
  }
  myunlock();
  return rc;
}

int32_t VelkIO::request(const char* command, char* reply, std::chrono::seconds timeout) {
  lastRefused.clear();
  if (!mylock(lock_timeout.load())) return kLocking;
  const int32_t saved = sock_timeout.load();
  const int64_t t = std::clamp<int64_t>(timeout.count(), 0, std::numeric_limits<int32_t>::max());
  sock_timeout.store(static_cast<int32_t>(t));
  int32_t rc = request(command, reply);
  sock_timeout.store(saved);
  myunlock();
  return rc;
}

int32_t VelkIO::command(const char* command) {
  char reply[kReplySize];
  return request(command, reply);
}

int32_t VelkIO::command(const char* command, std::chrono::seconds timeout) {
  char reply[kReplySize];
  return request(command, reply, timeout);
}

// ---- Pointing and offsets ----

int32_t VelkIO::getAlpha(double* alpha, double* delta, double* equinox) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  char reply[kReplySize];
  double a, b, c;
  if (int32_t rc = request("ra", reply)) return rc;
  if (online() && alpha) {
    threeNumbers(reply, &a, &b, &c);
    *alpha = a + b / 60.0 + c / 3600.0;
  }
  if (int32_t rc = request("dec", reply)) return rc;
  if (online() && delta) {
    threeNumbers(reply, &a, &b, &c);
    const double x = std::fabs(a) + std::fabs(b) / 60.0 + std::fabs(c) / 3600.0;
    // The sign comes from the text: "-00:30:00" is south although its degrees read as 0.
    *delta = std::strchr(reply, '-') ? -x : x;
  }
  if (int32_t rc = request("epoch", reply)) return rc;
  if (online() && equinox) *equinox = atofC(reply);
  return 0;
}

int32_t VelkIO::getAlpha(double* alpha, double* delta, double equinox, float* rot) {
  double a = alpha ? *alpha : 0.0;
  double d = delta ? *delta : 0.0;
  double e = equinox;
  {
    const Hold hold(*this);
    if (hold.rc() != 0) return hold.rc();
    if (int32_t rc = getAlpha(&a, &d, &e)) return rc;
    if (rot) {
      char reply[kReplySize];
      if (int32_t rc = request("rotangle", reply)) return rc;
      if (online()) *rot = static_cast<float>(atofC(reply));
    }
  }
  double outA, outD;
  Yprecess(&outA, &outD, a, d, e, equinox);
  if (alpha) *alpha = outA;
  if (delta) *delta = outD;
  return 0;
}

int32_t VelkIO::moveOffsetRA(float ra, float dec) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  if (int32_t rc = command(YformatC("ofra %.2f", ra).c_str())) return rc;
  if (int32_t rc = command(YformatC("ofdc %.2f", dec).c_str())) return rc;
  return command("offp");
}

int32_t VelkIO::moveOffsetAz(float az, float el) {
  return command(YformatC("aeg %.2f %.2f", az, el).c_str());
}

int32_t VelkIO::setAlpha(double alpha, double delta, double equinox) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  char text[64];
  std::string ra = YformatC("ra %s", YalphaToText(text, sizeof text, alpha));
  std::string dc = YformatC("dc %s", YdeltaToText(text, sizeof text, delta));
  std::replace(ra.begin(), ra.end(), ':', ' ');
  std::replace(dc.begin(), dc.end(), ':', ' ');
  if (int32_t rc = command(ra.c_str())) return rc;
  if (int32_t rc = command(dc.c_str())) return rc;
  if (int32_t rc = command(YformatC("mp %.3f", equinox).c_str())) return rc;
  return command("opslew ");
}

int32_t VelkIO::setAlpha(double alpha, double delta, double equinox, float rot) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  if (int32_t rc = command(YformatC("nro %.1f", rot).c_str())) return rc;
  return setAlpha(alpha, delta, equinox);
}

int32_t VelkIO::waitMount(int32_t guider, int32_t timeout) {
  char reply[kReplySize] = {};
  std::memcpy(reply, "000", 3);
  Ysleep(500);
  const std::string cmd =
      guider != 0 ? YformatC("gdrmountew %d", timeout) : YformatC("mountw %d", timeout);
  int32_t rc = request(cmd.c_str(), reply, waitTimeout(timeout));
  if (rc != 0) return rc;
  if (guider != 0) {
    rc = waitStatus(reply, true);
  } else {
    const auto v = static_cast<signed char>(std::atoi(reply) & 0xff);
    rc = v == 1 ? kTelTimeout : v >= 2 ? kTelError : 0;
  }
  if (!online()) Ysleep(1000);
  return rc;
}

// ---- Guider probes ----

int32_t VelkIO::setGuiding(int32_t g1, int32_t g2, int32_t timeout) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  if (int32_t rc = command(g1 == 0 ? "gafone 0" : g1 == 2 ? "gaffiv 0" : "gafthr 0")) return rc;
  if (int32_t rc = command(g2 == 0 ? "gbfone 0" : g2 == 2 ? "gbffiv 0" : "gbfthr 0")) return rc;
  if (g1 == 0 && g2 == 0) return 0;
  // The wait only lets the guiders settle; its verdict is not the caller's concern.
  waitGuiding(timeout);
  return 0;
}

int32_t VelkIO::waitGuiding(int32_t timeout) {
  char reply[kReplySize] = {};
  reply[0] = '0';
  int32_t rc = request(YformatC("gdrlockw %d", timeout).c_str(), reply, waitTimeout(timeout));
  if (rc != 0) return rc;
  rc = std::atoi(reply) == 0 ? 0 : kTelTimeout;
  if (!online()) Ysleep(1000);
  return rc;
}

int32_t VelkIO::moveGprobes(float dx1, float dy1, float dx2, float dy2) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  // Guiding is switched off first on a best-effort basis: the moves' own replies decide.
  command("gafone 0");
  command("gbfone 0");
  if (dx1 == dx2 && dy1 == dy2) return command(YformatC("gprdr3 %.1f %.1f", dx1, dy1).c_str());
  if (!(dx1 == 0 && dy1 == 0))
    if (int32_t rc = command(YformatC("gprdr1 %.1f %.1f", dx1, dy1).c_str())) return rc;
  if (!(dx2 == 0 && dy2 == 0)) return command(YformatC("gprdr2 %.1f %.1f", dx2, dy2).c_str());
  return 0;
}

int32_t VelkIO::dragGprobes(int32_t probe, float az, float el) {
  return command(YformatC("gpaer%d %.2f %.2f", probe, az, el).c_str());
}

int32_t VelkIO::waitGprobes(int32_t timeout) {
  char reply[kReplySize] = {};
  std::memcpy(reply, "000", 3);
  Ysleep(500);
  int32_t rc = request(YformatC("gdrew %d", timeout).c_str(), reply, waitTimeout(timeout));
  if (rc != 0) return rc;
  rc = waitStatus(reply, false);
  if (!online()) Ysleep(2000);
  return rc;
}

int32_t VelkIO::getGprobe(int32_t probe, float* f, float* x, float* y) {
  const std::string words[3] = {YformatC("guiderf%d", probe), YformatC("guiderx%d", probe),
                                YformatC("guidery%d", probe)};
  const char* queries[3] = {words[0].c_str(), words[1].c_str(), words[2].c_str()};
  float* outputs[3] = {f, x, y};
  return queryEach(*this, queries, outputs, 3, lenientFloat);
}

int32_t VelkIO::setGprobe(int32_t probe, float focus) {
  return command(YformatC("gpF%dA %.2f", probe, focus).c_str());
}

// ---- Status queries ----

int32_t VelkIO::getUT(int32_t* ut, int32_t* st) {
  const char* queries[2] = {"ut", "st"};
  int32_t* outputs[2] = {ut, st};
  return queryEach(*this, queries, outputs, 2, timeOfDay);
}

int32_t VelkIO::getWXT(float* t, float* p, float* h, float* w, float* d) {
  const char* queries[5] = {"wxtemp", "wxpres", "wxhumid", "wxwind", "wxwdir"};
  float* outputs[5] = {t, p, h, w, d};
  return queryEach(*this, queries, outputs, 5, statusFloat);
}

int32_t VelkIO::getAmbient(float* ambient, float* cell, float* truss, float* m2) {
  const char* queries[4] = {"tambient", "tcell", "ttruss", "tseccel"};
  float* outputs[4] = {ambient, cell, truss, m2};
  return queryEach(*this, queries, outputs, 4, statusFloat);
}

int32_t VelkIO::getAirmass(float* airmass, float* rotangle, float* rotatore, float* azimuth,
                           float* elevation, float* para) {
  const char* queries[6] = {"airmass", "rotangle", "rotatore", "telaz", "telel", "telpa"};
  float* outputs[6] = {airmass, rotangle, rotatore, azimuth, elevation, para};
  return queryEach(*this, queries, outputs, 6, statusFloat);
}

int32_t VelkIO::getCatalog(char* name) {
  const Hold hold(*this);
  if (hold.rc() != 0) return hold.rc();
  if (!name) return 0;
  char reply[kReplySize];
  if (int32_t rc = request("catobj", reply)) return rc;
  if (online()) {
    // The text and its NUL, nothing more: the rest of the caller's buffer is the caller's.
    const size_t n = strnlen(reply, kReplySize - 1);
    std::memcpy(name, reply, n);
    name[n] = '\0';
  }
  return 0;
}
