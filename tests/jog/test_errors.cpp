// The jog core's messages: every code of the list has a text of its own that says it comes from
// the jog core, a few that the user reads are exactly these, and codes outside the list fall
// back to the telescope link's messages, then to nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CodeTexts.h"
#include "Errors.h"
#include "VelkIO.h"

namespace {
#define JOG_CODE(name, code, text) jog::name,
const std::vector<int32_t> kJogCodes = {JOG_ERRORS(JOG_CODE)};
#undef JOG_CODE
} // namespace

TEST(JogErrors, EveryCodeHasATextOfItsOwnThatNoLinkCodeShadows) {
  std::set<std::string> texts;
  for (int32_t code : kJogCodes) {
    SCOPED_TRACE(code);
    // A code that the link also uses would show the link's message in one place and the jog
    // core's in another.
    EXPECT_EQ(VelkIO::errorString(code), nullptr);
    const char* text = jog::errorString(code);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).rfind("Jog: ", 0), 0u) << text;
    EXPECT_TRUE(texts.insert(text).second) << "the same text twice: " << text;
  }
}

TEST(JogErrors, TheTextsAUserReadsThenTheLinksThenNothing) {
  testenv::expectCodeTexts(
      jog::errorString,
      {
          {jog::kStepLimit, "Jog: step beyond the largest single step"},
          {jog::kLedgerUncertain, "Jog: a move's outcome is unknown (update or zero first)"},
          {jog::kAtOrigin, "Jog: already at the origin"},
          {jog::kProbePatrol, "Jog: a guider probe would leave its patrol field"},
          {1101, "TelIO: timeout"},
          {1105, "TelIO: the server refused the command"},
          {1009, "TCPIP: opening socket failed"},
      },
      {0, 999, 1012, 1106, 1199, 1214, -1200});
}
