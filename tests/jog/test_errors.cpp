// The jog core's messages: its own codes first, then the telescope link's, then nothing.
#include <gtest/gtest.h>

#include "CodeTexts.h"
#include "Errors.h"

TEST(JogErrors, OwnMessagesThenTheLinksThenNothing) {
  testenv::expectCodeTexts(
      jog::errorString,
      {
          {1200, "Jog: step beyond the largest single step"},
          {1201, "Jog: total beyond the largest total"},
          {1202, "Jog: ledger busy"},
          {1203, "Jog: ledger cannot be written"},
          {1204, "Jog: ledger cannot be read"},
          {1205, "Jog: nothing to undo"},
          {1206, "Jog: no position angle (elevation or parallactic angle not a number)"},
          {1207, "Jog: the ledger does not read whole"},
          {1208, "Jog: a move's outcome is unknown (update or zero first)"},
          {1209, "Jog: another move is on its way"},
          {1210, "Jog: stopped before the move was sent"},
          {1211, "Jog: already at the origin"},
          {1212, "Jog: the move could not be worked out"},
          {1213, "Jog: a guider probe would leave its patrol field"},
          {1101, "TelIO: timeout"},
          {1105, "TelIO: the server refused the command"},
          {1009, "TCPIP: opening socket failed"},
      },
      {0, 999, 1012, 1106, 1199, 1214, -1200});
}
