#pragma once
// The pieces of one move of the telescope without a window: the status read, the plan (what
// to send, worked out from the freshly read position angle, or from the ledger for undo and
// return), the limits, the confirmation's waits and the move-log line. Press.h puts them
// together into the one sequence that the window and the command line both run.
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
// The window's update and every press read it here.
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
// A move by an instrument-frame offset (fromDetector() makes one from the observer's right and
// up).
Plan planOffset(Step step, const Configuration& config, double pa);

// A step in the observer's terms: "1.00″ right, 0.10″ up" (decimals < 0: each number in its
// shortest text, "1″ right, 0.5″ down").
std::string detectorText(Step step, double parity, const std::string& unit, int decimals = 2);
// What a step moved, named as its button when it is one ("Right 5″", "Up 0.1″"), otherwise in
// the observer's terms ("1″ right, 0.5″ down").
std::string stepWords(Step step, double parity, const std::string& unit);
// The inverse of the latest move of the ledger; false when there is none.
bool planUndo(const LedgerState& ledger, Plan* out);
// The inverse of the whole az/el total, in one move.
Plan planReturn(const LedgerState& ledger);

// Checks a step against the limits and the ledger, the moves still on their way counted in. 0,
// or kStepLimit / kTotalLimit with the message "move refused: ..." in *message saying which
// limit and by how much. Undo and return bring the telescope back toward the origin and are
// never refused, nor is any step that ends nearer the origin than the total it starts from.
int32_t checkLimits(const Plan& plan, const Limits& limits, const LedgerState& ledger,
                    const std::string& unit, std::string* message);

// How a move ended, as the mount's and the probes' waits after the offset tell it.
enum class Arrival {
  NotConfirmed,  // no confirmation was asked for, or the offset itself failed
  Settled,       // the mount and both probes came to rest
  StillMoving,   // a wait ran out with the mount or a probe still moving (1101)
  Probe1Refused, // probe 1 refused its drag (1102)
  Probe2Refused, // probe 2 refused its drag (1103)
  BothRefused,   // both probes refused their drags (1104)
  Failed,        // a wait itself failed (no reply, refused connection, bad status)
  Abandoned,     // the program was stopped during the waits: they tell nothing of the move
};

// What the status line and the move log say of an arrival; `code` is the failed wait's code
// for Arrival::Failed and is told with its message.
std::string arrivalText(Arrival arrival, int32_t code);

// One word for an arrival, for the ledger and for scripts ("settled", "still_moving",
// "probe1_refused", "probe2_refused", "both_refused", "failed", "not_confirmed", "abandoned").
const char* arrivalWord(Arrival arrival);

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

// What became of a move's two commands.
enum class MoveOutcome {
  NotSent,       // nothing went out (refused before, or stopped)
  Moved,         // the probe drag and the offset were both accepted
  DragFailed,    // the drag was not sent or was refused: nothing moved, no offset sent
  DragUnknown,   // the drag went out and no answer came: the probes may have moved; no offset
  OffsetRefused, // the drag was taken, the offset refused or not sent: the probes dragged back
  OffsetUnknown, // the offset went out and no answer came: the telescope may have moved
};

struct MoveResult {
  MoveOutcome outcome = MoveOutcome::NotSent;
  int32_t drag = 0;
  int32_t offset = 0;
  int32_t dragBack = 0; // MoveOutcome::OffsetRefused: the drag back's code
  int32_t confirm = 0;
  Arrival arrival = Arrival::NotConfirmed;
  // When the offset's exchange ended: a hold after the move counts from here, so the
  // confirmation's waits run inside it.
  std::chrono::steady_clock::time_point offsetSent{};
  bool recorded = false;  // in the ledger's totals (also when uncertain)
  bool uncertain = false; // recorded, but the telescope may not have made it
  int32_t ledgerCode = 0; // 0, or why the move could not be recorded
  LedgerState total;      // the ledger after the move (as read when not recorded)
  // Why a new origin was started before the move ("another configuration", "a new target");
  // empty when none was.
  std::string newOrigin;
  // What the probe patrol check made of the move ("checked against the probes as read 12 s
  // before", "not checked: no probe positions known"); empty when it is off.
  std::string patrol;
};

// Whether a request's code means its command never reached the server (no connection, a
// failed write, the lock not had), so that nothing can have moved.
bool notSent(int32_t code);

// The move-log line: program, what was moved (direction and step), position angle, parity, the
// offset sent, the probe drag, the result and the new total (in the observer's terms, by the
// configuration's parity and unit).
std::string moveLogLine(const std::string& program, const Plan& plan, const MoveResult& result,
                        const Configuration& config);

// Fixed-point text of a number in the C locale, with an explicit sign when asked.
std::string fixed(double value, int decimals, bool sign = false);

} // namespace jog
