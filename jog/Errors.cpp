#include "Errors.h"

#include "VelkIO.h"
#include "text.h"

namespace jog {

namespace {
// The messages of the jog core's own codes.
constexpr YcodeText kJogTexts[] = {
    {kStepLimit, "Jog: step beyond the largest single step"},
    {kTotalLimit, "Jog: total beyond the largest total"},
    {kLedgerBusy, "Jog: ledger busy"},
    {kLedgerUnwritable, "Jog: ledger cannot be written"},
    {kLedgerUnreadable, "Jog: ledger cannot be read"},
    {kNothingToUndo, "Jog: nothing to undo"},
    {kNoPositionAngle, "Jog: no position angle (elevation or parallactic angle not a number)"},
    {kLedgerDamaged, "Jog: the ledger does not read whole"},
    {kLedgerUncertain, "Jog: a move's outcome is unknown (update or zero first)"},
    {kMoveUnderWay, "Jog: another move is on its way"},
    {kStopped, "Jog: stopped before the move was sent"},
    {kAtOrigin, "Jog: already at the origin"},
    {kNoPlan, "Jog: the move could not be worked out"},
    {kProbePatrol, "Jog: a guider probe would leave its patrol field"},
};
} // namespace

const char* errorString(int32_t code) {
  const char* text = YtextOfCode(kJogTexts, code);
  return text ? text : VelkIO::errorString(code);
}

} // namespace jog
