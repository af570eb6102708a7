#pragma once
// The ledger of offsets: how far the telescope has been moved from where it started.
//
// Every move whose offset the server accepted adds to two running totals: the instrument-frame
// step (x, y, as turned by the position angle) and the azimuth/elevation offset as it went on
// the wire. The wire carries two decimals, so the az/el totals are kept in hundredths: a return
// to the origin sends the exact inverse of what the telescope has accumulated.
//
// One ledger per set-up, in a small text file beside the set-up's preference file. Every change
// is one read-modify-write under an advisory lock (flock on <file>.lock, waited for a bounded
// time), written atomically (temporary file + rename), numbers in the C locale; so the window
// and the command line, in several processes, never lose a move when both write. The files are
// opened as safefile.h says: what another account plants at their paths is refused, not used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Geometry.h"

namespace jog {

// One move that was sent and accepted.
struct LedgerMove {
  int64_t id = 0;
  double time = 0; // seconds since 1970
  Step step;       // instrument frame
  int64_t az = 0;  // hundredths, as sent
  int64_t el = 0;
  bool operator==(const LedgerMove&) const = default;
};

struct LedgerState {
  // The configuration index the origin belongs to.
  int configuration = 0;
  // When the origin was set, and when the last move was made (0: none since the origin).
  double origin = 0;
  double lastMove = 0;
  int64_t moves = 0; // moves since the origin (undone moves are taken off)
  int64_t nextId = 1;
  Step total;          // instrument frame
  int64_t totalAz = 0; // hundredths
  int64_t totalEl = 0;
  // The latest moves, oldest first, for undo; at most kHistory.
  std::vector<LedgerMove> history;

  static constexpr size_t kHistory = 64;

  double totalAzValue() const { return static_cast<double>(totalAz) / 100.0; }
  double totalElValue() const { return static_cast<double>(totalEl) / 100.0; }
  bool operator==(const LedgerState&) const = default;
};

// The hundredths that "%.2f" of the single-precision value shows: what the wire carries.
int64_t sentHundredths(double value);
// Hundredths as "-1.73" / "0.05" (C locale).
std::string hundredthsText(int64_t h);

// Changes of the state, each at moment `now`.
// A move that was accepted.
void addMove(LedgerState& s, Step step, int64_t az, int64_t el, double now);
// The inverse of move `undone` was accepted: it leaves the history and the totals. When another
// writer has taken it off already, the inverse counts as a move of its own, so the totals stay
// what the telescope did.
void undoMove(LedgerState& s, const LedgerMove& undone, double now);
// The inverse of (step, az, el) was accepted as one move back toward the origin.
void returnMove(LedgerState& s, Step step, int64_t az, int64_t el, double now);
// A new origin without moving (also for another configuration).
void zero(LedgerState& s, int configuration, double now);

// The text form of a state, and back. Parsing ignores lines it does not know; a line whose
// numbers do not read is skipped.
std::string formatLedger(const LedgerState& s);
LedgerState parseLedger(const std::string& text);

class LedgerFile {
public:
  // The ledger of a set-up: <folder of the preference file>/<bundle id>.ledger.
  static std::string defaultPath(bool shared);

  explicit LedgerFile(std::string path, bool shared,
                      std::chrono::milliseconds lockWait = std::chrono::milliseconds(3000));

  const std::string& path() const { return path_; }

  // The state on disk (an empty one when there is no file yet); 0 or kLedgerUnreadable.
  int32_t read(LedgerState* out) const;
  // One read-modify-write under the lock; *after gets the state written. 0, kLedgerBusy when
  // the lock did not come free in time, kLedgerUnwritable when the file could not be written.
  int32_t update(const std::function<void(LedgerState&)>& change, LedgerState* after = nullptr);
  // Why the last read or update failed, naming the file and what stands there ("'<path>' is a
  // named pipe, not a regular file"); empty after one that succeeded. Any thread.
  std::string lastError() const;

private:
  void noteFailure(std::string text) const;

  std::string path_;
  bool shared_;
  std::chrono::milliseconds lockWait_;
  mutable std::mutex failureLock_;
  mutable std::string failure_;
};

} // namespace jog
