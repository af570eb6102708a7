#pragma once
// One move of the telescope without a window: the plan (what to send, worked out from the
// freshly read position angle, or from the ledger for undo and return), the limits, the four
// lines' second half (probe drag, offset, an optional confirmation), the ledger and the
// move-log line.
//
// The window splits the sequence across threads: readStatus and plan… on the main thread, the
// connection held open; sendPlan on its worker, followed by its hold and close. The command
// line runs the same calls one after the other.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Configuration.h"
#include "Geometry.h"
#include "Ledger.h"

class Logger;
class VelkIO;

namespace jog {

// What one status read gives.
struct Status {
  double elevation = 0;
  double parallactic = 0;
  double pa = 0; // from the configuration's elevation sign and offset
};

// Reads elevation and parallactic angle ("telel", "telpa") and works out the position angle.
// 0, the client's code, or kNoPositionAngle when a reply is no finite number (*out untouched).
int32_t readStatus(VelkIO& tcs, const Configuration& config, Status* out);

enum class MoveKind { Step, Undo, Return };

struct Plan {
  MoveKind kind = MoveKind::Step;
  // For the move log: "Right 2″", "offset x 1 y -0.5″", "undo", "return".
  std::string what;
  double pa = NAN; // the angle that turned the step (NaN: none was used)
  double parity = NAN;
  Step step;          // instrument frame
  AzEl offset;        // sent as "aeg"; the probes get the opposite
  int64_t sentAz = 0; // the offset as the wire carries it, in hundredths
  int64_t sentEl = 0;
  LedgerMove undone; // MoveKind::Undo: the move taken back
};

// A move of `times` steps of `size` in a direction, in one offset.
Plan planDirection(Direction d, double size, int times, const Configuration& config, double pa);
// A move by an instrument-frame offset.
Plan planOffset(Step step, const Configuration& config, double pa);
// The inverse of the latest move of the ledger; false when there is none.
bool planUndo(const LedgerState& ledger, Plan* out);
// The inverse of the whole az/el total, in one move.
Plan planReturn(const LedgerState& ledger);

// Checks a step against the limits and the ledger. 0, or kStepLimit / kTotalLimit with the
// message "move refused: ..." in *message saying which limit and by how much. Undo and return
// bring the telescope back toward the origin and are never refused.
int32_t checkLimits(const Plan& plan, const Limits& limits, const LedgerState& ledger,
                    const std::string& unit, std::string* message);

// Where a move reports and records.
struct MoveContext {
  // The program that moves, named in every log line ("skyjog", "skyjogger").
  std::string program;
  int configuration = 0;
  std::string unit = kDefaultStepUnit;
  LedgerFile* ledger = nullptr; // nullptr: nothing recorded
  Logger* log = nullptr;        // nullptr: no move-log line
  // Run after the offset when moves are to be confirmed (the mount and probe waits); its code
  // is reported and logged. Empty: no confirmation, the default.
  std::function<int32_t(VelkIO&)> confirm;
  // Seconds since 1970 for the ledger; the wall clock when empty.
  std::function<double()> clock;
};

// How a move ended, as the mount's and the probes' waits after the offset tell it.
enum class Arrival {
  NotConfirmed,  // no confirmation was asked for, or the offset itself failed
  Settled,       // the mount and both probes came to rest
  StillMoving,   // a wait ran out with the mount or a probe still moving (1101)
  Probe1Refused, // probe 1 refused its drag (1102)
  Probe2Refused, // probe 2 refused its drag (1103)
  BothRefused,   // both probes refused their drags (1104)
  Failed,        // a wait itself failed (no reply, refused connection, bad status)
};

// What the status line and the move log say of an arrival; `code` is the failed wait's code
// for Arrival::Failed and is told with its message.
std::string arrivalText(Arrival arrival, int32_t code);

// The arrival a confirmation's code tells: 0 settled, 1101 still moving, 1102-1104 a refusal,
// anything else a failed wait.
Arrival arrivalOf(int32_t code);

// The server's own wait times of a confirmation, in seconds. Each wait's exchange holds the
// connection's lock for up to its wait time and the client's 2 s of socket margin, well below
// the 7 s another request waits for that lock: a press made during a confirmation goes out
// after it instead of being refused. With their 0.5 s pauses both fit in the 5 s hold, so a
// server that answers in time closes the connection no later than without them.
inline constexpr int32_t kConfirmMountSeconds = 2;
inline constexpr int32_t kConfirmProbeSeconds = 2;

// Confirms a move: waits for the mount ("mountw"), then for the probes ("gdrew"), with the
// client's own waits, and gives one code for arrivalOf. A failed mount wait ends it (the probe
// wait is not sent); a probe refusal outranks a mount still moving; a failed probe wait gives
// its cause. Use it as MoveContext::confirm.
int32_t confirmArrival(VelkIO& tcs, int32_t mountSeconds = kConfirmMountSeconds,
                       int32_t probeSeconds = kConfirmProbeSeconds);

// Whether an arrival is worth a notice: a refusal, or a wait that failed.
bool arrivalIsFailure(Arrival arrival);

struct MoveResult {
  int32_t drag = 0;
  int32_t offset = 0;
  int32_t confirm = 0;
  Arrival arrival = Arrival::NotConfirmed;
  // When the offset's exchange ended: a hold after the move counts from here, so the
  // confirmation's waits run inside it.
  std::chrono::steady_clock::time_point offsetSent{};
  bool recorded = false;
  int32_t ledgerCode = 0; // 0, or why the accepted move could not be recorded
  LedgerState total;      // the ledger after the move (as read when not recorded)
};

// Drags both probes by the opposite of the offset ("gpaer3"), sends the offset ("aeg"), runs
// the confirmation when there is one and the offset was taken (its code and arrival go into the
// result), records an accepted offset in the ledger (an undo takes
// its move off, a return subtracts what it sent; the ledger's origin follows the context's
// configuration) and writes the move-log line.
MoveResult sendPlan(VelkIO& tcs, const Plan& plan, const MoveContext& context);

// The move-log line: program, what was moved (direction and step), position angle, parity, the
// offset sent, the probe drag, the result and the new total.
std::string moveLogLine(const std::string& program, const Plan& plan, const MoveResult& result);

// Fixed-point text of a number in the C locale, with an explicit sign when asked.
std::string fixed(double value, int decimals, bool sign = false);

} // namespace jog
