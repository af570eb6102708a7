#include "Ledger.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Errors.h"
#include "bundle.h"
#include "folders.h"
#include "safefile.h"
#include "syscalls.h"
#include "systemlog.h"

namespace jog {

namespace {

// Shortest text that reads back as the same double, in the C locale.
std::string numberText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool readNumber(std::string_view text, double* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

bool readInteger(std::string_view text, int64_t* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool readHundredths(std::string_view text, int64_t* out) {
  double v = 0;
  if (!readNumber(text, &v) || std::fabs(v) > 9e13) return false;
  *out = std::llround(v * 100.0);
  return true;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t')
      ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

void remember(LedgerState& s, LedgerMove m) {
  s.history.push_back(m);
  if (s.history.size() > LedgerState::kHistory)
    s.history.erase(s.history.begin(),
                    s.history.begin() +
                        static_cast<std::ptrdiff_t>(s.history.size() - LedgerState::kHistory));
}

} // namespace

int64_t sentHundredths(double value) {
  // The wire formats the single-precision value with "%.2f": exact decimal expansion, rounded
  // to two places. to_chars with a precision is the same conversion, without the locale.
  const double wire = static_cast<double>(static_cast<float>(value));
  if (!std::isfinite(wire)) return 0;
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, wire, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return std::llround(wire * 100.0);
  int64_t h = 0;
  bool negative = false;
  for (const char* p = buf; p < r.ptr; ++p) {
    if (*p == '-') negative = true;
    if (*p >= '0' && *p <= '9') h = h * 10 + (*p - '0');
  }
  return negative ? -h : h;
}

std::string hundredthsText(int64_t h) {
  const uint64_t a = h < 0 ? static_cast<uint64_t>(-(h + 1)) + 1 : static_cast<uint64_t>(h);
  char frac[3] = {static_cast<char>('0' + (a % 100) / 10), static_cast<char>('0' + a % 10), 0};
  // Appended piece by piece: GCC 12 at -O3 warns falsely about a prefix put before a string.
  std::string text = h < 0 ? "-" : "";
  text += std::to_string(a / 100);
  text += '.';
  text += frac;
  return text;
}

void addMove(LedgerState& s, Step step, int64_t az, int64_t el, double now) {
  LedgerMove m;
  m.id = s.nextId++;
  m.time = now;
  m.step = step;
  m.az = az;
  m.el = el;
  s.total.x += step.x;
  s.total.y += step.y;
  s.totalAz += az;
  s.totalEl += el;
  s.moves += 1;
  s.lastMove = now;
  remember(s, m);
}

void undoMove(LedgerState& s, const LedgerMove& undone, double now) {
  const auto it = std::find_if(s.history.begin(), s.history.end(),
                               [&](const LedgerMove& m) { return m.id == undone.id; });
  if (it == s.history.end()) {
    addMove(s, {-undone.step.x, -undone.step.y}, -undone.az, -undone.el, now);
    return;
  }
  s.total.x -= it->step.x;
  s.total.y -= it->step.y;
  s.totalAz -= it->az;
  s.totalEl -= it->el;
  s.moves -= 1;
  s.lastMove = now;
  s.history.erase(it);
}

void returnMove(LedgerState& s, Step step, int64_t az, int64_t el, double now) {
  s.total.x -= step.x;
  s.total.y -= step.y;
  s.totalAz -= az;
  s.totalEl -= el;
  s.lastMove = now;
  // Back at the origin nothing is left to undo; a move another writer made meanwhile stays in
  // the totals (and can still be undone).
  if (s.totalAz == 0 && s.totalEl == 0) {
    s.total = {};
    s.moves = 0;
    s.history.clear();
  } else {
    s.moves += 1;
  }
}

void zero(LedgerState& s, int configuration, double now) {
  const int64_t nextId = s.nextId;
  s = LedgerState{};
  s.nextId = nextId;
  s.configuration = configuration;
  s.origin = now;
}

std::string formatLedger(const LedgerState& s) {
  std::ostringstream out;
  out << "# Skyjogger offset ledger: the moves since the origin, in the server's units.\n"
         "# total_az and total_el are what the telescope was sent; total_x and total_y the\n"
         "# same in the instrument frame. Times are seconds since 1970 (UT).\n";
  out << "configuration " << s.configuration << "\n";
  out << "origin " << numberText(s.origin) << "\n";
  out << "last_move " << numberText(s.lastMove) << "\n";
  out << "moves " << s.moves << "\n";
  out << "total_az " << hundredthsText(s.totalAz) << "\n";
  out << "total_el " << hundredthsText(s.totalEl) << "\n";
  out << "total_x " << numberText(s.total.x) << "\n";
  out << "total_y " << numberText(s.total.y) << "\n";
  out << "next_id " << s.nextId << "\n";
  out << "# move id time x y az el\n";
  for (const LedgerMove& m : s.history)
    out << "move " << m.id << " " << numberText(m.time) << " " << numberText(m.step.x) << " "
        << numberText(m.step.y) << " " << hundredthsText(m.az) << " " << hundredthsText(m.el)
        << "\n";
  return out.str();
}

namespace {
// A "move ID TIME X Y AZ EL" line; one that does not read is skipped.
void readMoveLine(const std::vector<std::string_view>& w, LedgerState& s) {
  LedgerMove m;
  if (readInteger(w[1], &m.id) && readNumber(w[2], &m.time) && readNumber(w[3], &m.step.x) &&
      readNumber(w[4], &m.step.y) && readHundredths(w[5], &m.az) && readHundredths(w[6], &m.el))
    remember(s, m);
}

// A "KEY VALUE" line; an unknown key or a value that does not read leaves the state alone.
void readField(std::string_view key, std::string_view value, LedgerState& s) {
  int64_t i = 0;
  double d = 0;
  if (key == "configuration" && readInteger(value, &i))
    s.configuration = static_cast<int>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
  else if (key == "origin" && readNumber(value, &d))
    s.origin = d;
  else if (key == "last_move" && readNumber(value, &d))
    s.lastMove = d;
  else if (key == "moves" && readInteger(value, &i))
    s.moves = i;
  else if (key == "total_az")
    readHundredths(value, &s.totalAz);
  else if (key == "total_el")
    readHundredths(value, &s.totalEl);
  else if (key == "total_x" && readNumber(value, &d))
    s.total.x = d;
  else if (key == "total_y" && readNumber(value, &d))
    s.total.y = d;
  else if (key == "next_id" && readInteger(value, &i))
    s.nextId = i;
}
} // namespace

LedgerState parseLedger(const std::string& text) {
  LedgerState s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].front() == '#') continue;
    if (w[0] == "move" && w.size() == 7)
      readMoveLine(w, s);
    else if (w.size() == 2)
      readField(w[0], w[1], s);
  }
  // An id is never given twice, even after a hand-edited file.
  for (const LedgerMove& m : s.history)
    s.nextId = std::max(s.nextId, m.id + 1);
  return s;
}

std::string LedgerFile::defaultPath(bool shared) {
  const std::string folder = shared ? YsharedRoot() + "/Preferences" : YuserConfigFolder();
  return folder + "/" + YbundleIdentifier() + ".ledger";
}

LedgerFile::LedgerFile(std::string path, bool shared, std::chrono::milliseconds lockWait)
    : path_(std::move(path)), shared_(shared), lockWait_(lockWait) {}

int32_t LedgerFile::read(LedgerState* out) const {
  // Writers replace the file in one rename, so one read sees one whole version. It is written
  // back where others read it, so another hard link is refused as for writing.
  FileError error;
  const std::optional<std::string> text = YreadSmallFile(path_, kFileSizeLimit, &error, true);
  if (!text && error.code != ENOENT) {
    noteFailure(error.text);
    return kLedgerUnreadable;
  }
  *out = text ? parseLedger(*text) : LedgerState{};
  noteFailure({});
  return 0;
}

int32_t LedgerFile::update(const std::function<void(LedgerState&)>& change, LedgerState* after) {
  const auto slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    YcreateFolder(path_.substr(0, slash), true, shared_ ? 0777 : -1);

  // The advisory lock of one read-modify-write: an exclusive flock on <ledger>.lock.
  FileLock lock(path_ + ".lock", shared_ ? 0666 : -1, lockWait_);
  if (!lock.locked()) {
    noteFailure(lock.error().text);
    return lock.error().code == ETIMEDOUT ? kLedgerBusy : kLedgerUnwritable;
  }

  LedgerState state;
  if (const int32_t code = read(&state); code != 0) return code;
  change(state);

  FileError error;
  if (!YwriteFileAtomically(path_, formatLedger(state), shared_ ? 0666 : 0600, &error)) {
    YsystemLog("cannot write the ledger " + error.text);
    noteFailure(error.text);
    return kLedgerUnwritable;
  }
  if (after) *after = state;
  return 0;
}

std::string LedgerFile::lastError() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failure_;
}

void LedgerFile::noteFailure(std::string text) const {
  std::lock_guard<std::mutex> guard(failureLock_);
  failure_ = std::move(text);
}

} // namespace jog
