#include "Errors.h"

#include "VelkIO.h"

namespace jog {

const char* errorString(int32_t code) {
  switch (code) {
  case kStepLimit:
    return "Jog: step beyond the largest single step";
  case kTotalLimit:
    return "Jog: total beyond the largest total";
  case kLedgerBusy:
    return "Jog: ledger busy";
  case kLedgerUnwritable:
    return "Jog: ledger cannot be written";
  case kLedgerUnreadable:
    return "Jog: ledger cannot be read";
  case kNothingToUndo:
    return "Jog: nothing to undo";
  case kNoPositionAngle:
    return "Jog: no position angle (elevation or parallactic angle not a number)";
  default:
    return VelkIO::errorString(code);
  }
}

} // namespace jog
