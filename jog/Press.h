#pragma once
// One press: the whole of one move of the telescope, the one sequence that the jog window and
// skyjog both run, from the open to the close:
//
//   open → status (steps) → target → plan, limits and reservation (one step under the ledger's
//   lock) → probe patrol → probe drag → offset → record → confirm → probes read → hold → close
//
// A move is both drag and offset or neither: a drag that is not taken sends no offset; an
// offset the server refuses (or that never left) has its drag taken back, and nothing is
// recorded; an offset sent without an answer is recorded as uncertain, since the telescope may
// have moved. The move is recorded as soon as its offset is accepted, before the confirmation's
// waits, so that a program stopped during them keeps it.
//
// What differs between the programs comes in through hooks: the window shows the stages on its
// status line, lets its link go on once the commands are answered, and ends the hold when the
// configuration window opens; skyjog reports on its standard streams. Hooks run on the thread
// that runs the press; the press holds no lock of its own while it calls them.
//
// The probe patrol check (ProbePatrol.h), when it is on, refuses a move whose drag would take a
// guider probe out of its patrol field, before anything is sent. It checks against the probes
// as last read (a press's lines before its drag stay what they always were: "telel", "telpa",
// the drag, the offset), or, for a press that asks for it, reads them right before the drag.
// After the commands it reads them again (after the confirmation's waits, when the probes have
// settled), and an update reads them after its own lines.
//
// Threads: one press runs on one thread; presses of several threads or processes meet only in
// the client's connection lock and the ledger's file lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Configuration.h"
#include "Ledger.h"
#include "LinkWords.h"
#include "Move.h"
#include "ProbePatrol.h"

class Logger;
class VelkIO;

namespace jog {

// How long a press keeps its connection open after its offset, and the pause between the looks
// at whether the hold should end.
inline constexpr double kHoldSeconds = 5.0;
inline constexpr std::chrono::milliseconds kHoldPause{350};

// What the server names its target by: the catalogue name and the target's coordinates
// ("catobj", "ra", "dec", "epoch"), as one text ("J123000.0-303000 12:30:00.0 -30:30:00.0
// 2000.0"). A slew clears the server's offsets, so a new text means a new origin. 0 or the
// first failing query's code (*text untouched).
int32_t readTarget(VelkIO& tcs, std::string* text);

// Where a press is in its sequence, for a status line.
enum class PressStage { Reading, Sending, Confirming, Holding };

struct PressRequest {
  MoveKind kind = MoveKind::Step;
  // Steps: the plan from the position angle the press read. Undo and return are planned from
  // the ledger under its lock, so two of them at once never both take back the same move.
  std::function<Plan(double pa)> plan;
  // Steps that need more of the status than the angle (an acquisition turns a sky offset by the
  // parallactic angle): used instead of `plan` when set. Nothing, with *why, refuses the move;
  // a status read that failed leaves the angles it could not give NaN.
  std::function<std::optional<Plan>(const Status& status, std::string* why)> planFromStatus;
  // Steps whose status read fails: the angle to turn them by all the same (the window's last
  // good one); nothing refuses the move (skyjog has no earlier angle).
  std::optional<double> fallbackPa;
  // With the patrol check on: read the probes right before the drag rather than check against
  // the last reading. For moves that are new, whose lines before the drag were never fixed (a
  // click in the acquisition view, skyjog acquire).
  bool readProbesFirst = false;
};

// The probe patrol check of the presses and updates of a program.
struct PatrolSettings {
  ProbeModel model;
  // Where the positions read are kept between presses and programs.
  ProbeMemory memory;
};

struct PressSettings {
  // The program that moves, named in every log line ("skyjog", "skyjogger").
  std::string program;
  Configuration config;
  LedgerFile* ledger = nullptr; // nullptr: no limits on the total, nothing recorded
  Logger* log = nullptr;        // nullptr: no move-log line
  // Wait for the mount and the probes after an accepted offset and tell how the move arrived.
  bool confirm = false;
  // Read the target with the status and start a new origin when it changed.
  bool followTarget = true;
  // Seconds the connection is held after the offset; 0: none.
  double holdSeconds = 0;
  // Seconds since 1970 for the ledger and the probes' readings; the wall clock when empty.
  std::function<double()> clock;
  // The probe patrol check; nothing: no check, and no probe is read.
  std::optional<PatrolSettings> patrol;
};

struct PressOutcome;

struct PressHooks {
  std::function<void(PressStage, const Plan*)> stage;
  // The status read of a step, whatever its result (the window shows it as an update).
  std::function<void(int32_t code, const Status&)> statusRead;
  // The commands have been answered and the move recorded, or the press ended before sending:
  // what follows (the confirmation, the hold) need not hold up the caller's next exchange.
  std::function<void(const PressOutcome&)> sent;
  // The move's result is complete (its arrival included); the hold follows.
  std::function<void(const PressOutcome&)> finished;
  // One pause of the hold, of at most the given time; true ends the hold (the configuration
  // window was opened, the program is going away). Empty: a plain pause.
  std::function<bool(std::chrono::milliseconds)> pause;
  // A stop was asked for (a signal): nothing more is started; a drag already taken is followed
  // by its offset, so that the move stays whole, and the confirmation and the hold are skipped.
  std::function<bool()> stopRequested;
};

// How a press ended.
enum class PressEnd {
  Moved,       // drag and offset accepted and recorded (see result.arrival for the arrival)
  NotOpened,   // the connection could not be opened: nothing sent
  NoStatus,    // the status read failed and there was no angle to fall back on
  Refused,     // the limits or the ledger refused the move before anything was sent
  NothingToDo, // an undo with nothing to take back, a return at the origin
  Stopped,     // a stop came before anything was sent
  NotMoved,    // commands went out but the move did not happen (see result.outcome)
  MaybeMoved,  // an answer was missing: the probes or the telescope may have moved
};

struct PressOutcome {
  PressEnd end = PressEnd::NotOpened;
  // 0 when moved; otherwise the code that tells why (the open's, the status read's, the limit's
  // or the ledger's, the drag's or the offset's).
  int32_t code = 0;
  // What made an open fail (1001-1004), as the connection tells it; the code otherwise.
  int32_t cause = 0;
  // A failed open as the connection tells it, for words naming the server (LinkWords.h).
  LinkFailure link;
  // One line for the observer: what happened and, when it matters, what to do.
  std::string message;
  Plan plan;
  MoveResult result;
  // The status read of a step; statusCode is its code (not read: -1).
  Status status;
  int32_t statusCode = -1;
};

PressOutcome press(VelkIO& tcs, const PressRequest& request, const PressSettings& settings,
                   const PressHooks& hooks = {});

// An update outside a move: the status, the target (only when the ledger holds moves a new
// target would make wrong) and what the ledger makes of them. A new target starts a new origin;
// a status read that succeeds means the observer has the state in front of them again, so
// uncertain moves count as made from now on.
struct Observation {
  int32_t code = 0; // the status read's
  Status status;
  int32_t targetCode = 0; // the target read's (not asked: 0)
  std::string target;
  std::string newOrigin; // why a new origin was started, empty when none was
  bool accepted = false; // uncertain moves were taken as made
  int32_t ledgerCode = 0;
  LedgerState ledger;
  // The probes' read, after the status and the target, when the patrol check is on (not read:
  // -1): what is remembered for the next press.
  int32_t probeCode = -1;
  ProbePositions probes;
};
Observation observe(VelkIO& tcs, const PressSettings& settings);

} // namespace jog
