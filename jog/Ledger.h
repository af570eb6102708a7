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
// and the command line, in several processes, never lose a move when both write.
//
// A move is reserved before anything goes on the wire: a pending entry, made in the same
// read-modify-write that checks the limits, so that no sequence of presses and processes passes
// a limit. It is then committed (the offset was accepted), dropped (nothing moved), or committed
// as uncertain (the offset went out and no answer came: the telescope may have moved). Undo and
// Return refuse while an uncertain move is in the ledger, until the observer reads the state
// again (an update) or starts a new origin. A pending entry whose process has gone is uncertain
// too.
//
// The file must read whole: a ledger that does not (garbage, a number cut short or written with
// a comma, totals that disagree with their moves) is never taken as zero. It is kept beside as
// <file>.unreadable-<stamp>, and every move is refused until the observer starts a new origin.
//
// The files are opened as safefile.h says: what another account plants at their paths is
// refused, not used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "safefile.h"

namespace jog {

// One move that was sent and accepted.
struct LedgerMove {
  int64_t id = 0;
  double time = 0; // seconds since 1970
  Step step;       // instrument frame
  int64_t az = 0;  // hundredths, as sent
  int64_t el = 0;
  // How the move arrived when it was confirmed, one word ("settled", "still_moving", ...);
  // empty when that was not told.
  std::string arrival;
  bool operator==(const LedgerMove&) const = default;
};

// What a pending or uncertain entry is.
enum class LedgerKind { Step, Undo, Return };

// A move reserved and on its way: counted against the limits, not yet in the totals.
struct PendingMove {
  int64_t id = 0;
  int64_t pid = 0; // the process that sends it
  double time = 0; // when it was reserved
  LedgerKind kind = LedgerKind::Step;
  Step step;      // instrument frame, as it will be added (the inverse for undo and return)
  int64_t az = 0; // hundredths, as it will be sent
  int64_t el = 0;
  int64_t undoes = 0; // LedgerKind::Undo: the id of the move taken back
  bool operator==(const PendingMove&) const = default;
};

// A move whose offset went out without an answer: it is in the totals, but the telescope may
// not have made it.
struct UncertainMove {
  int64_t id = 0;
  double time = 0;
  std::string what; // "Right 2″", "return", ...
  bool operator==(const UncertainMove&) const = default;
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
  // The part of the totals that is in no move of the history (moves that left it, the part of
  // a return that took back moves made meanwhile): totals = base + the sum of the history, which
  // the file is checked against.
  Step base;
  int64_t baseAz = 0;
  int64_t baseEl = 0;
  // What the offsets were made on, as the server names it (target name and coordinates);
  // empty when not known.
  std::string target;
  std::vector<PendingMove> pending;
  std::vector<UncertainMove> uncertain;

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
// A new origin without moving (also for another configuration). Moves on their way stay
// pending: they are added to the new origin when they arrive. The target stays.
void zero(LedgerState& s, int configuration, double now);

// Reserves a move: a pending entry with a fresh id, which it returns.
int64_t reserve(LedgerState& s, PendingMove m);
// The pending entry of that id, or nullptr (another writer may have started a new origin over
// a damaged file meanwhile).
const PendingMove* findPending(const LedgerState& s, int64_t id);
// Takes a pending entry out; false when it was not there.
bool dropPending(LedgerState& s, int64_t id);
// The accepted move of a pending entry (taken out when it is there) goes into the totals;
// `uncertain` also marks it so, with `what` for the observer. An undo or a return whose entry is
// gone is added as it was sent all the same: it went out.
void commitPending(LedgerState& s, const PendingMove& m, double now, bool uncertain = false,
                   const std::string& what = {});
// Pending entries of processes that have gone (or older than kPendingSeconds) become uncertain
// moves: they may have reached the server. `alive` tells whether a process id still runs.
void settleStalePending(LedgerState& s, double now, const std::function<bool(int64_t)>& alive);
inline constexpr double kPendingSeconds = 120;
// The sum of the pending entries, in hundredths.
int64_t pendingAz(const LedgerState& s);
int64_t pendingEl(const LedgerState& s);
// The observer has read the state again: uncertain moves count as made from now on.
void acceptUncertain(LedgerState& s);
// Records how move `id` arrived; nothing when it has left the history.
void noteArrival(LedgerState& s, int64_t id, const std::string& arrival);

// The text form of a state, and back. parseLedger reads only a whole ledger: every line one of
// its forms, every number a number in the C locale, every total present once and equal to its
// moves, and the end line; *why gets the first thing wrong ("line 4: total_az '-2,31' is not a
// number") and the result is false otherwise. A file of the previous format (no "format" line)
// is read by the same rules, without the end line and the check of the totals.
std::string formatLedger(const LedgerState& s);
bool parseLedger(const std::string& text, LedgerState* out, std::string* why = nullptr);

class LedgerFile {
public:
  // The ledger of a set-up: <folder of the preference file>/<bundle id>.ledger.
  static std::string defaultPath(bool shared);

  explicit LedgerFile(std::string path, bool shared,
                      std::chrono::milliseconds lockWait = std::chrono::milliseconds(3000));

  const std::string& path() const { return path_; }

  // The state on disk (an empty one when there is no file yet or it is empty); 0,
  // kLedgerUnreadable (no regular file could be read there), or kLedgerDamaged (it does not read
  // whole: kept beside once, see keptCopy()). lastError() says what was wrong.
  int32_t read(LedgerState* out) const;
  // One read-modify-write under the lock; *after gets the state written. 0, kLedgerBusy when
  // the lock did not come free in time, kLedgerUnwritable when the file could not be written,
  // or read()'s code (nothing written).
  int32_t update(const std::function<void(LedgerState&)>& change, LedgerState* after = nullptr);
  // The same, where the change may refuse: a code other than 0 from it writes nothing and is
  // returned (*after then gets the state as read).
  int32_t transact(const std::function<int32_t(LedgerState&)>& change, LedgerState* after = nullptr,
                   bool durable = true);
  // A new origin under the lock, also over a damaged file (already kept beside): the one way out
  // of one.
  int32_t restart(int configuration, double now, LedgerState* after = nullptr);

  // Why the last call failed, naming the file; empty after a success.
  std::string lastError() const;
  // Where a damaged ledger was kept; empty when none was (or it could not be copied).
  std::string keptCopy() const;

private:
  int32_t readLocked(LedgerState* out, bool* damaged) const;
  // Takes the ledger's lock into *held: 0, kLedgerBusy or kLedgerUnwritable.
  int32_t lock(std::optional<FileLock>* held);
  int32_t write(const LedgerState& state, bool durable);
  void noteFailure(std::string text) const;
  std::string path_;
  bool shared_;
  std::chrono::milliseconds lockWait_;
  mutable std::mutex failureLock_;
  mutable std::string failure_;
  mutable std::string keptCopy_;
};

} // namespace jog
