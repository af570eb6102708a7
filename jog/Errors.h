#pragma once
// Error codes of the jog core, next to those of the telescope link (1000-1015, 1100-1105). Each
// code and its message are one row of JOG_ERRORS, as the link's are (tcpip/TCPIP_Connection.h).
#include <cstdint>

#include "TCPIP_Connection.h"

// kStepLimit: a single move longer than the largest step. kTotalLimit: a move that would take
// the total beyond the largest total. kLedgerBusy: the ledger's lock did not come free in time.
// kLedgerUnreadable: the ledger file exists but could not be read. kNoPositionAngle: the status
// held no usable elevation or parallactic angle. kLedgerDamaged: the ledger does not read whole;
// it is kept aside and moves are refused. kLedgerUncertain: a move's outcome is unknown, so undo
// and return wait for an update. kMoveUnderWay: another process's move is on its way.
// kStopped: the program was asked to stop before the move was sent. kAtOrigin: a return with
// the total at the origin already, so nothing is sent. kNoPlan: the move could not be worked
// out from the status (its message says why). kProbePatrol: the probe drag would take a guider
// probe out of its patrol field.
#define JOG_ERRORS(X)                                                                              \
  X(kStepLimit, 1200, "Jog: step beyond the largest single step")                                  \
  X(kTotalLimit, 1201, "Jog: total beyond the largest total")                                      \
  X(kLedgerBusy, 1202, "Jog: ledger busy")                                                         \
  X(kLedgerUnwritable, 1203, "Jog: ledger cannot be written")                                      \
  X(kLedgerUnreadable, 1204, "Jog: ledger cannot be read")                                         \
  X(kNothingToUndo, 1205, "Jog: nothing to undo")                                                  \
  X(kNoPositionAngle, 1206,                                                                        \
    "Jog: no position angle (elevation or parallactic angle not a number)")                        \
  X(kLedgerDamaged, 1207, "Jog: the ledger does not read whole")                                   \
  X(kLedgerUncertain, 1208, "Jog: a move's outcome is unknown (update or zero first)")             \
  X(kMoveUnderWay, 1209, "Jog: another move is on its way")                                        \
  X(kStopped, 1210, "Jog: stopped before the move was sent")                                       \
  X(kAtOrigin, 1211, "Jog: already at the origin")                                                 \
  X(kNoPlan, 1212, "Jog: the move could not be worked out")                                        \
  X(kProbePatrol, 1213, "Jog: a guider probe would leave its patrol field")

namespace jog {

enum : int32_t { JOG_ERRORS(TCPIP_CODE_ENUM) };

// The messages of the jog codes ("Jog: ..."), else those of the telescope link, else nullptr.
const char* errorString(int32_t code);

} // namespace jog
