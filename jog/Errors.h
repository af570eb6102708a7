#pragma once
// Error codes of the jog core, next to those of the telescope link (1000-1015, 1100-1104).
#include <cstdint>

namespace jog {

enum : int32_t {
  kStepLimit = 1200,        // a single move longer than the largest step
  kTotalLimit = 1201,       // a move that would take the total beyond the largest total
  kLedgerBusy = 1202,       // the ledger's lock did not come free in time
  kLedgerUnwritable = 1203, // the ledger file could not be written
  kLedgerUnreadable = 1204, // the ledger file exists but could not be read
  kNothingToUndo = 1205,    // undo with no move since the origin
  kNoPositionAngle = 1206,  // the status held no usable elevation or parallactic angle
  kLedgerDamaged = 1207,    // the ledger file does not read whole: kept aside, moves refused
  kLedgerUncertain = 1208,  // a move's outcome is unknown: undo and return wait for an update
  kMoveUnderWay = 1209,     // another process's move is on its way: undo and return wait
  kStopped = 1210,          // the program was asked to stop before the move was sent
  kAtOrigin = 1211,         // a return with the total at the origin already: nothing to send
  kNoPlan = 1212,           // the move could not be worked out from the status (see its message)
  kProbePatrol = 1213,      // the probe drag would take a guider probe out of its patrol field
};

// The messages of the jog codes ("Jog: ..."), else those of the telescope link, else nullptr.
const char* errorString(int32_t code);

} // namespace jog
