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
};

// The messages of the jog codes ("Jog: ..."), else those of the telescope link, else nullptr.
const char* errorString(int32_t code);

} // namespace jog
