/*
 * Keeps the account of what the telescope was sent since an origin, in a text file that several
 * processes share. Plain functions change a LedgerState in memory, formatLedger and LedgerReader
 * turn it into text and back, and LedgerFile wraps them in a locked read, change and write. A move
 * is reserved as pending, then committed or dropped, so a process that ends in between leaves an
 * entry that the next transaction settles as uncertain. The totals equal the base plus the moves
 * in the history; azimuth and elevation are whole hundredths so that this can be checked exactly.
 */
#include "Ledger.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "Errors.h"
#include "bundle.h"
#include "folders.h"
#include "safefile.h"
#include "syscalls.h"
#include "systemlog.h"
#include "ytime.h"

namespace jog {

namespace {

// Shortest text that reads back as the same double, in the C locale.
std::string numberText(double v) {
  char buf[64];
  // Without a precision to_chars picks the shortest form: 0.1 gives "0.1". A double needs at most
  // 24 characters, so the buffer cannot run out and r.ec is not tested.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// from_chars takes no leading plus, so one is removed first. The whole text must be used up
// ("1.5x" is refused), and "inf" and "nan", which from_chars reads, are refused too. *out may
// already be changed when this returns false.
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
  // Up to 9e13 the product with 100 stays below 2^53, where a double still holds every whole
  // number. Rounding matters: 0.29 * 100 comes out just below 29 and must give 29.
  if (!readNumber(text, &v) || std::fabs(v) > 9e13) return false;
  *out = std::llround(v * 100.0);
  return true;
}

// The words are views into line, so they live only as long as its characters; uncertainLine and
// targetLine use their addresses to find where the rest of the line begins.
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
  // Skipping the point turns the text into hundredths: "-12.50" gives 1250, then -1250. A value
  // that rounds to "-0.00" ends as plain 0.
  for (const char* p = buf; p < r.ptr; ++p) {
    if (*p == '-') negative = true;
    if (*p >= '0' && *p <= '9') h = h * 10 + (*p - '0');
  }
  return negative ? -h : h;
}

std::string hundredthsText(int64_t h) {
  // Adding 1 before the negation keeps the smallest int64_t from overflowing. The sign is written
  // apart because -5 has a whole part of 0: a is 5, the digits are "05" and the text is "-0.05".
  const uint64_t a = h < 0 ? static_cast<uint64_t>(-(h + 1)) + 1 : static_cast<uint64_t>(h);
  char frac[3] = {static_cast<char>('0' + (a % 100) / 10), static_cast<char>('0' + a % 10), 0};
  // Appended piece by piece: GCC 12 at -O3 warns falsely about a prefix put before a string.
  std::string text = h < 0 ? "-" : "";
  text += std::to_string(a / 100);
  text += '.';
  text += frac;
  return text;
}

namespace {
// A move leaving the history keeps its part of the totals in the base.
void forget(LedgerState& s, const LedgerMove& m) {
  s.base.x += m.step.x;
  s.base.y += m.step.y;
  s.baseAz += m.az;
  s.baseEl += m.el;
}

void remember(LedgerState& s, LedgerMove m) {
  s.history.push_back(std::move(m));
  while (s.history.size() > LedgerState::kHistory) {
    // forget reads the front element by reference, so it must come before the erase.
    forget(s, s.history.front());
    s.history.erase(s.history.begin());
  }
}
} // namespace

namespace {
void addMoveAs(LedgerState& s, int64_t id, Step step, int64_t az, int64_t el, double now) {
  LedgerMove m;
  m.id = id;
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
} // namespace

void addMove(LedgerState& s, Step step, int64_t az, int64_t el, double now) {
  addMoveAs(s, s.nextId++, step, az, el, now);
}

void undoMove(LedgerState& s, const LedgerMove& undone, double now) {
  const auto it = std::find_if(s.history.begin(), s.history.end(),
                               [&](const LedgerMove& m) { return m.id == undone.id; });
  if (it == s.history.end()) {
    // The move is no longer in the history, for example because remember pushed it into the base.
    // Its opposite is booked as a new move instead: for az 250 the history gains -250 and the
    // total falls by 250, as with a plain undo.
    addMove(s, {-undone.step.x, -undone.step.y}, -undone.az, -undone.el, now);
    return;
  }
  // The entry's own figures are subtracted, not the caller's, so that the totals still match base
  // plus history once the entry is erased.
  s.total.x -= it->step.x;
  s.total.y -= it->step.y;
  s.totalAz -= it->az;
  s.totalEl -= it->el;
  s.moves -= 1;
  s.lastMove = now;
  s.history.erase(it);
}

// step, az and el are the distance taken back, with the sign of the totals: the opposite of what
// was sent.
void returnMove(LedgerState& s, Step step, int64_t az, int64_t el, double now) {
  s.total.x -= step.x;
  s.total.y -= step.y;
  s.totalAz -= az;
  s.totalEl -= el;
  s.lastMove = now;
  // Back at the origin nothing is left to undo; a move another writer made meanwhile stays in
  // the totals (and can still be undone), and what the return took back of the others is in no
  // move of the history any more.
  if (s.totalAz == 0 && s.totalEl == 0) {
    // The test above uses the whole hundredths, which subtract exactly; x and y are doubles and
    // may keep a rounding remainder, so they are set to 0.
    s.total = {};
    s.moves = 0;
    s.history.clear();
    s.base = {};
    s.baseAz = 0;
    s.baseEl = 0;
  } else {
    s.moves += 1;
    // With a total az of 620, of which another writer added 120 meanwhile, a return of 500 leaves
    // 120. The history stays as it is, so the base takes the -500 to keep the sum right.
    s.base.x -= step.x;
    s.base.y -= step.y;
    s.baseAz -= az;
    s.baseEl -= el;
  }
}

void zero(LedgerState& s, int configuration, double now) {
  LedgerState fresh;
  // The counter goes on across the new origin, because the pending moves carried over below still
  // hold ids from it.
  fresh.nextId = s.nextId;
  fresh.configuration = configuration;
  fresh.origin = now;
  fresh.target = std::move(s.target);
  // Moves on their way may still reach the telescope, so they count from the new origin when
  // committed. The history and the uncertain entries are left behind.
  fresh.pending = std::move(s.pending);
  s = std::move(fresh);
}

int64_t reserve(LedgerState& s, PendingMove m) {
  // Whatever id the caller set is replaced. A reservation does not touch the totals; commitPending
  // or dropPending ends it by this id.
  m.id = s.nextId++;
  s.pending.push_back(m);
  return m.id;
}

const PendingMove* findPending(const LedgerState& s, int64_t id) {
  for (const PendingMove& m : s.pending)
    if (m.id == id) return &m;
  return nullptr;
}

bool dropPending(LedgerState& s, int64_t id) {
  const auto it = std::find_if(s.pending.begin(), s.pending.end(),
                               [&](const PendingMove& m) { return m.id == id; });
  if (it == s.pending.end()) return false;
  s.pending.erase(it);
  return true;
}

void commitPending(LedgerState& s, const PendingMove& m, double now, bool uncertain,
                   const std::string& what) {
  // m must be a copy, not an element of s.pending, as this erase would change what the reference
  // sees. An entry already gone is no obstacle: the move is booked all the same.
  dropPending(s, m.id);
  switch (m.kind) {
  case LedgerKind::Step:
    // The move keeps the id it was reserved under, so that its arrival finds it.
    addMoveAs(s, m.id, m.step, m.az, m.el, now);
    // After restart has replaced a damaged ledger the counter begins anew, so a move reserved
    // before may carry an id above it.
    s.nextId = std::max(s.nextId, m.id + 1);
    break;
  case LedgerKind::Undo: {
    // A pending move holds what is sent, so the signs are turned back: undoing az 250 sends -250,
    // and undone.az is 250 again for undoMove to subtract.
    LedgerMove undone;
    undone.id = m.undoes;
    undone.step = {-m.step.x, -m.step.y};
    undone.az = -m.az;
    undone.el = -m.el;
    undoMove(s, undone, now);
    break;
  }
  case LedgerKind::Return:
    returnMove(s, {-m.step.x, -m.step.y}, -m.az, -m.el, now);
    break;
  }
  // An unsure move counts in the totals like any other; its entry stays until acceptUncertain or
  // zero removes it.
  if (uncertain) s.uncertain.push_back({m.id, now, what});
}

// The age limit also catches an entry whose process number has since gone to another process.
void settleStalePending(LedgerState& s, double now, const std::function<bool(int64_t)>& alive) {
  // Collected as copies first, since commitPending erases from the vector being walked. The moves
  // are booked as made, because the telescope may have carried them out.
  std::vector<PendingMove> stale;
  for (const PendingMove& m : s.pending)
    if (now - m.time > kPendingSeconds || !alive(m.pid)) stale.push_back(m);
  for (const PendingMove& m : stale)
    commitPending(s, m, now, true, "a move of a process that ended before it was answered");
}

// The signs are those sent, so a pending undo of az 250 counts -250, and totalAz plus this sum is
// the total once each pending move is committed.
int64_t pendingAz(const LedgerState& s) {
  int64_t sum = 0;
  for (const PendingMove& m : s.pending)
    sum += m.az;
  return sum;
}

int64_t pendingEl(const LedgerState& s) {
  int64_t sum = 0;
  for (const PendingMove& m : s.pending)
    sum += m.el;
  return sum;
}

void acceptUncertain(LedgerState& s) {
  // The moves themselves were booked by commitPending and stay in the totals.
  s.uncertain.clear();
}

// Only steps keep their reserved id in the history. The arrival of an undo or a return, or of a
// step already forgotten, matches nothing and is dropped.
void noteArrival(LedgerState& s, int64_t id, const std::string& arrival) {
  for (LedgerMove& m : s.history)
    if (m.id == id) m.arrival = arrival;
}

namespace {
// pendingLine reads these same words back, so the two must change together.
const char* kindWord(LedgerKind k) {
  switch (k) {
  case LedgerKind::Undo:
    return "undo";
  case LedgerKind::Return:
    return "return";
  case LedgerKind::Step:
    break;
  }
  return "step";
}

// One word of the file: no blanks or line breaks, never empty.
std::string oneWord(const std::string& text) {
  std::string w;
  for (char c : text)
    w += (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? '_' : c;
  return w.empty() ? "-" : w;
}

// The rest of a line: no line breaks.
std::string oneLine(const std::string& text) {
  std::string l;
  for (char c : text)
    l += (c == '\n' || c == '\r') ? ' ' : c;
  return l;
}
} // namespace

// Times, x and y go through numberText to read back as the same doubles, az and el through
// hundredthsText to stay exact. The column orders must match moveLine, pendingLine and
// uncertainLine, which read by position.
std::string formatLedger(const LedgerState& s) {
  std::ostringstream out;
  out << "# Skyjogger offset ledger: the moves since the origin, in the server's units.\n"
         "# total_az and total_el are what the telescope was sent; total_x and total_y the\n"
         "# same in the instrument frame; base_* the part of them in no move below. Times are\n"
         "# seconds since 1970 (UT). The file must read whole: edit it with care.\n";
  out << "format 2\n";
  out << "configuration " << s.configuration << "\n";
  out << "origin " << numberText(s.origin) << "\n";
  out << "last_move " << numberText(s.lastMove) << "\n";
  out << "moves " << s.moves << "\n";
  out << "total_az " << hundredthsText(s.totalAz) << "\n";
  out << "total_el " << hundredthsText(s.totalEl) << "\n";
  out << "total_x " << numberText(s.total.x) << "\n";
  out << "total_y " << numberText(s.total.y) << "\n";
  out << "base_az " << hundredthsText(s.baseAz) << "\n";
  out << "base_el " << hundredthsText(s.baseEl) << "\n";
  out << "base_x " << numberText(s.base.x) << "\n";
  out << "base_y " << numberText(s.base.y) << "\n";
  out << "next_id " << s.nextId << "\n";
  if (!s.target.empty()) out << "target " << oneLine(s.target) << "\n";
  out << "# move id time x y az el [arrival]\n";
  for (const LedgerMove& m : s.history) {
    out << "move " << m.id << " " << numberText(m.time) << " " << numberText(m.step.x) << " "
        << numberText(m.step.y) << " " << hundredthsText(m.az) << " " << hundredthsText(m.el);
    if (!m.arrival.empty()) out << " " << oneWord(m.arrival);
    out << "\n";
  }
  for (const PendingMove& m : s.pending)
    out << "pending " << m.id << " " << m.pid << " " << numberText(m.time) << " "
        << kindWord(m.kind) << " " << numberText(m.step.x) << " " << numberText(m.step.y) << " "
        << hundredthsText(m.az) << " " << hundredthsText(m.el) << " " << m.undoes << "\n";
  for (const UncertainMove& m : s.uncertain)
    out << "uncertain " << m.id << " " << numberText(m.time) << " " << oneLine(m.what) << "\n";
  // Must stay last: a file cut short lacks this line and is refused by finish.
  out << "end\n";
  return out.str();
}

namespace {

// The reader of one file: each line must be one of the forms, each total present once.
class LedgerReader {
public:
  bool line(std::string_view text) {
    ++number_;
    // Tested before blank lines and notes are skipped, so even an empty line after the end is
    // refused.
    if (ended_) return fail("text after the end line");
    const std::vector<std::string_view> w = words(text);
    if (w.empty() || w[0].front() == '#') return true;
    if (w[0] == "end" && w.size() == 1) return ended_ = true;
    if (w[0] == "move") return moveLine(w);
    if (w[0] == "pending") return pendingLine(w);
    if (w[0] == "uncertain") return uncertainLine(text, w);
    if (w[0] == "target") return targetLine(text);
    if (w.size() != 2) return fail(quoted(text) + " is no line of a ledger");
    return field(w[0], w[1]);
  }

  // After a failed line only that first error is reported. *out is written only on success, and s_
  // is moved into it, so a reader serves one file.
  bool finish(LedgerState* out, std::string* why) {
    if (!error_.empty()) return report(why);
    static const char* const required[] = {"configuration", "origin",   "last_move",
                                           "moves",         "total_az", "total_el",
                                           "total_x",       "total_y",  "next_id"};
    for (const char* key : required)
      if (!seen(key)) return fail(std::string("no ") + key + " line"), report(why);
    if (format_ == 2) {
      if (!ended_) return fail("the file ends before its end line"), report(why);
      for (const char* key : {"base_az", "base_el", "base_x", "base_y"})
        if (!seen(key)) return fail(std::string("no ") + key + " line"), report(why);
      // Whole hundredths add up exactly, so any difference means a changed or missing line: base
      // 1.00 with moves 2.50 and -0.50 needs a total of 3.00. x and y are not compared, because
      // sums of doubles depend on their order.
      int64_t az = s_.baseAz, el = s_.baseEl;
      for (const LedgerMove& m : s_.history) {
        az += m.az;
        el += m.el;
      }
      if (az != s_.totalAz || el != s_.totalEl)
        return fail("the totals (az " + hundredthsText(s_.totalAz) + " el " +
                    hundredthsText(s_.totalEl) + ") disagree with the moves (az " +
                    hundredthsText(az) + " el " + hundredthsText(el) + ")"),
               report(why);
    } else {
      // The previous format kept no base: what the history does not explain is the base.
      s_.baseAz = s_.totalAz;
      s_.baseEl = s_.totalEl;
      s_.base = s_.total;
      // With a total of 5.00 and moves of 1.00 and 2.00 the base becomes 2.00.
      for (const LedgerMove& m : s_.history) {
        s_.baseAz -= m.az;
        s_.baseEl -= m.el;
        s_.base.x -= m.step.x;
        s_.base.y -= m.step.y;
      }
    }
    if (s_.moves < 0) return fail("a negative number of moves"), report(why);
    // An id is never given twice, even after a hand-edited file.
    for (const LedgerMove& m : s_.history)
      s_.nextId = std::max(s_.nextId, m.id + 1);
    for (const PendingMove& m : s_.pending)
      s_.nextId = std::max(s_.nextId, m.id + 1);
    *out = std::move(s_);
    return true;
  }

private:
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = "line " + std::to_string(number_) + ": " + what;
    return false;
  }
  bool report(std::string* why) {
    if (why) *why = error_;
    return false;
  }
  bool seen(const std::string& key) const {
    return std::find(seen_.begin(), seen_.end(), key) != seen_.end();
  }
  bool notNumber(std::string_view key, std::string_view value) {
    return fail(std::string(key) + " " + quoted(value) + " is not a number");
  }

  bool moveLine(const std::vector<std::string_view>& w) {
    LedgerMove m;
    if (w.size() != 7 && w.size() != 8) return fail("a move line needs 6 or 7 values");
    if (!readInteger(w[1], &m.id) || !readNumber(w[2], &m.time) || !readNumber(w[3], &m.step.x) ||
        !readNumber(w[4], &m.step.y) || !readHundredths(w[5], &m.az) ||
        !readHundredths(w[6], &m.el))
      return fail("a move line whose values are not all numbers");
    if (w.size() == 8) m.arrival = std::string(w[7]);
    s_.history.push_back(std::move(m));
    if (s_.history.size() > LedgerState::kHistory) return fail("more moves than the ledger keeps");
    return true;
  }

  bool pendingLine(const std::vector<std::string_view>& w) {
    PendingMove m;
    if (w.size() != 10) return fail("a pending line needs 9 values");
    if (w[4] == "step")
      m.kind = LedgerKind::Step;
    else if (w[4] == "undo")
      m.kind = LedgerKind::Undo;
    else if (w[4] == "return")
      m.kind = LedgerKind::Return;
    else
      return fail("a pending move of an unknown kind");
    if (!readInteger(w[1], &m.id) || !readInteger(w[2], &m.pid) || !readNumber(w[3], &m.time) ||
        !readNumber(w[5], &m.step.x) || !readNumber(w[6], &m.step.y) ||
        !readHundredths(w[7], &m.az) || !readHundredths(w[8], &m.el) ||
        !readInteger(w[9], &m.undoes))
      return fail("a pending line whose values are not all numbers");
    s_.pending.push_back(m);
    return true;
  }

  bool uncertainLine(std::string_view text, const std::vector<std::string_view>& w) {
    UncertainMove m;
    if (w.size() < 3 || !readInteger(w[1], &m.id) || !readNumber(w[2], &m.time))
      return fail("an uncertain line needs an id, a time and what was moved");
    // What was moved is the rest of the line after the third word.
    const size_t at = static_cast<size_t>(w[2].data() + w[2].size() - text.data());
    // For "uncertain 7 100.5 lost link" the third word ends at offset 17, and the rest, trimmed,
    // is "lost link".
    m.what = std::string(trim(text.substr(at)));
    s_.uncertain.push_back(std::move(m));
    return true;
  }

  bool targetLine(std::string_view text) {
    if (seen("target")) return fail("a second target line");
    seen_.push_back("target");
    const std::string_view first = words(text).front();
    s_.target = std::string(
        trim(text.substr(static_cast<size_t>(first.data() + first.size() - text.data()))));
    return true;
  }

  bool field(std::string_view key, std::string_view value) {
    const std::string k(key);
    if (seen(k)) return fail("a second " + k + " line");
    seen_.push_back(k);
    if (key == "format") {
      // A file without a format line keeps format_ at 1; a format line has to say 2.
      if (value != "2") return fail("a ledger of format " + quoted(value));
      format_ = 2;
      return true;
    }
    if (key == "configuration" || key == "moves" || key == "next_id") return wholeField(key, value);
    if (int64_t* h = hundredthsField(key))
      return readHundredths(value, h) ? true : notNumber(key, value);
    double* target = numberField(key);
    if (!target) return fail("an unknown line '" + k + "'");
    double d = 0;
    if (!readNumber(value, &d)) return notNumber(key, value);
    *target = d;
    return true;
  }

  bool wholeField(std::string_view key, std::string_view value) {
    int64_t i = 0;
    if (!readInteger(value, &i)) return notNumber(key, value);
    // An index beyond the range of int is brought to its limit, not refused: 3000000000 becomes
    // 2147483647.
    if (key == "configuration")
      s_.configuration = static_cast<int>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
    else if (key == "moves")
      s_.moves = i;
    else
      s_.nextId = i;
    return true;
  }

  // The totals kept in hundredths of an arcsecond; nullptr for any other key.
  int64_t* hundredthsField(std::string_view key) {
    if (key == "total_az") return &s_.totalAz;
    if (key == "total_el") return &s_.totalEl;
    if (key == "base_az") return &s_.baseAz;
    if (key == "base_el") return &s_.baseEl;
    return nullptr;
  }

  // The times and the instrument-frame totals; nullptr for any other key.
  double* numberField(std::string_view key) {
    if (key == "origin") return &s_.origin;
    if (key == "last_move") return &s_.lastMove;
    if (key == "total_x") return &s_.total.x;
    if (key == "total_y") return &s_.total.y;
    if (key == "base_x") return &s_.base.x;
    if (key == "base_y") return &s_.base.y;
    return nullptr;
  }

  // 'text', cut at 40 characters. Built by appending: GCC 12 at -O3 misreads a literal put
  // before a temporary string as an overlapping copy (-Wrestrict).
  static std::string quoted(std::string_view text) {
    std::string q = "'";
    q.append(text.substr(0, 40));
    q += '\'';
    return q;
  }

  static std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
      t.remove_suffix(1);
    return t;
  }

  LedgerState s_;
  std::vector<std::string> seen_;
  std::string error_;
  int number_ = 0;
  int format_ = 1;
  bool ended_ = false;
};

} // namespace

bool parseLedger(const std::string& text, LedgerState* out, std::string* why) {
  LedgerReader reader;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (!reader.line(std::string_view(text).substr(at, nl - at))) break;
    at = nl + 1;
  }
  return reader.finish(out, why);
}

std::string LedgerFile::defaultPath(bool shared) {
  const std::string folder = shared ? YsharedRoot() + "/Preferences" : YuserConfigFolder();
  return folder + "/" + YbundleIdentifier() + ".ledger";
}

LedgerFile::LedgerFile(std::string path, bool shared, std::chrono::milliseconds lockWait)
    : path_(std::move(path)), shared_(shared), lockWait_(lockWait) {}

namespace {

// The copy of these bytes kept beside the ledger already, or empty: a damaged ledger read again
// and again (every update reads it, every run of skyjog) is kept once.
std::string keptAlready(const std::string& path, const std::string& bytes) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".unreadable-";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    FileError ignored;
    const auto old = YreadSmallFile(folder + "/" + name, kFileSizeLimit, &ignored);
    if (old && *old == bytes) {
      found = folder + "/" + name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool processAlive(int64_t pid) {
  // kill gives 0 and negative numbers a meaning of their own (process groups), and a larger number
  // would not fit pid_t. Signal 0 below sends nothing and only asks whether the process is there.
  if (pid <= 0 || pid > INT32_MAX) return false;
  // Another account's process answers EPERM: it is there all the same.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

// An empty text clears the last failure. The mutex lets lastError be called from another thread
// meanwhile.
void LedgerFile::noteFailure(std::string text) const {
  std::lock_guard<std::mutex> guard(failureLock_);
  failure_ = std::move(text);
}

// Takes no lock itself: transact and restart hold it, read does without. *damaged tells restart
// that the file could be read but is not whole, and so may be replaced.
int32_t LedgerFile::readLocked(LedgerState* out, bool* damaged) const {
  *damaged = false;
  // Writers replace the file in one rename, so one read sees one whole version. It is written
  // back where others read it, so another hard link is refused as for writing.
  FileError error;
  UniqueFd fd = YopenForReading(path_, &error, true);
  std::string text;
  if (!fd) {
    if (error.code != ENOENT) {
      noteFailure(error.text);
      return kLedgerUnreadable;
    }
  } else if (!YreadOpenFile(fd.get(), path_, kFileSizeLimit, &text, &error)) {
    noteFailure(error.text);
    return kLedgerUnreadable;
  }
  // No file, or one with nothing in it, is a ledger at its origin: there is nothing to lose.
  if (text.empty()) {
    *out = LedgerState{};
    noteFailure({});
    return 0;
  }
  LedgerState s;
  std::string why;
  if (!parseLedger(text, &s, &why)) {
    *damaged = true;
    // Kept from the descriptor already open, once; never by opening the path again.
    std::string kept = keptAlready(path_, text);
    FileError keepError;
    if (kept.empty())
      kept = YkeepUnreadableCopy(fd.get(), path_, kFileSizeLimit, &keepError).value_or("");
    // failure_ is set directly under this guard: noteFailure locks the same mutex, which is not
    // recursive, and must not be called here.
    std::lock_guard<std::mutex> guard(failureLock_);
    if (!kept.empty()) keptCopy_ = kept;
    failure_ = "the ledger '" + path_ + "' does not read whole (" + why + ")" +
               (keptCopy_.empty() ? "; it could not be copied aside (" + keepError.text + ")"
                                  : "; it is kept as '" + keptCopy_ + "'") +
               ". Nothing is moved until a new origin is started (Zero).";
    return kLedgerDamaged;
  }
  *out = std::move(s);
  noteFailure({});
  return 0;
}

// Stale pending moves are shown as they stand; only transact settles them, as that needs a write.
int32_t LedgerFile::read(LedgerState* out) const {
  bool damaged = false;
  return readLocked(out, &damaged);
}

int32_t LedgerFile::update(const std::function<void(LedgerState&)>& change, LedgerState* after) {
  return transact(
      [&](LedgerState& s) {
        change(s);
        return 0;
      },
      after);
}

int32_t LedgerFile::lock(std::optional<FileLock>* held) {
  const auto slash = path_.find_last_of('/');
  // The lock file lies beside the ledger, so its folder has to exist first. A path right under the
  // root needs none made.
  if (slash != std::string::npos && slash > 0)
    YcreateFolder(path_.substr(0, slash), true, shared_ ? 0777 : -1);
  // The advisory lock of one read-modify-write: an exclusive flock on <ledger>.lock.
  held->emplace(path_ + ".lock", shared_ ? 0666 : -1, lockWait_);
  if ((*held)->locked()) return 0;
  const FileError& error = (*held)->error();
  noteFailure(error.code == ETIMEDOUT
                  ? "the ledger '" + path_ + "' is busy: its lock did not come free in time"
                  : error.text);
  return error.code == ETIMEDOUT ? kLedgerBusy : kLedgerUnwritable;
}

int32_t LedgerFile::transact(const std::function<int32_t(LedgerState&)>& change, LedgerState* after,
                             bool durable) {
  // Lives to the end of the function, so that one lock covers the read, the change and the write.
  // Otherwise two processes could start from the same ledger and the later write would lose the
  // other's move.
  std::optional<FileLock> held;
  if (const int32_t code = lock(&held); code != 0) return code;

  LedgerState state;
  bool damaged = false;
  if (const int32_t code = readLocked(&state, &damaged); code != 0) return code;
  const LedgerState asRead = state;
  settleStalePending(state, YcurrentTime(), processAlive);
  // change may alter state before it refuses, so this copy is what gets written and handed out
  // then.
  const LedgerState settled = state;
  if (const int32_t code = change(state); code != 0) {
    // Refused, the change writes nothing; what the stale entries became is written all the same.
    if (settled != asRead) write(settled, true);
    if (after) *after = settled;
    noteFailure({});
    return code;
  }
  if (const int32_t code = write(state, durable); code != 0) return code;
  if (after) *after = state;
  return 0;
}

// Does not go through transact, which stops at a damaged file, the very case that a new origin has
// to end.
int32_t LedgerFile::restart(int configuration, double now, LedgerState* after) {
  std::optional<FileLock> held;
  if (const int32_t code = lock(&held); code != 0) return code;
  LedgerState state;
  bool damaged = false;
  const int32_t code = readLocked(&state, &damaged);
  // A damaged file has been kept beside by the read: it is replaced by a fresh origin. A file
  // that cannot be read at all (a pipe, a link) is not ours to replace.
  if (code != 0 && !damaged) return code;
  // Nothing of a damaged file is carried over, not its pending moves, target or counter either.
  if (damaged) state = LedgerState{};
  zero(state, configuration, now);
  if (const int32_t written = write(state, true); written != 0) return written;
  if (after) *after = state;
  return 0;
}

int32_t LedgerFile::write(const LedgerState& state, bool durable) {
  FileError error;
  // A reservation lives for a second or two: it is not worth a wait for the disk.
  if (!YwriteFileAtomically(path_, formatLedger(state), shared_ ? 0666 : 0600, &error, durable)) {
    YsystemLog("cannot write the ledger " + error.text);
    noteFailure(error.text);
    return kLedgerUnwritable;
  }
  noteFailure({});
  return 0;
}

std::string LedgerFile::lastError() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failure_;
}

// Later good reads do not clear the path, so it still names the copy after a restart.
std::string LedgerFile::keptCopy() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return keptCopy_;
}

} // namespace jog
