// The jog core's messages: every code of the list has a text of its own that says it comes from
// the jog core, a few that the user reads are exactly these, and codes outside the list fall
// back to the telescope link's messages, then to nothing; and a failure of the link in the
// observer's words.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "CodeTexts.h"
#include "Errors.h"
#include "FakeZenta.h"
#include "LinkWords.h"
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

// The status line and skyjog say what happened and name the server; the codes stay. Before,
// both read "TCPIP: hostbyname() failed" and "opening socket failed" for a refused connection
// and an unknown host alike.
TEST(LinkWords, EachCauseNamesTheServerAndKeepsItsCode) {
  const struct {
    jog::LinkFailure failure;
    const char* text;
  } cases[] = {
      {{1009, 1002, 0}, "cannot find host 'tcs' (err=1002, reported as err=1009)"},
      {{1009, 1004, ECONNREFUSED},
       "tcs:5801 refused the connection \u2014 is the server running? (err=1004, reported as "
       "err=1009)"},
      {{1009, 1004, ETIMEDOUT},
       "tcs:5801 did not accept the connection within 9 s (err=1004, reported as err=1009)"},
      {{1009, 1004, EHOSTUNREACH},
       "tcs:5801 cannot be reached from here (no route to it) (err=1004, reported as err=1009)"},
      {{1009, 1004, 0}, "could not connect to tcs:5801 (err=1004, reported as err=1009)"},
      {{1009, 0, 0}, "could not connect to tcs:5801 (err=1009)"},
      {{1008, 1008, 0, 5}, "tcs:5801 did not answer within 5 s (err=1008)"},
      {{1008, 1008, 0, 2}, "tcs:5801 did not answer within 2 s (err=1008)"},
      {{1007, 1007, 0}, "tcs:5801 closed the connection without a reply (err=1007)"},
      {{1010, 1010, 0},
       "the connection to tcs:5801 stayed busy: another exchange did not end (err=1010)"},
      {{1105, 1105, 0}, "tcs:5801 refused the command (err=1105)"},
      {{1206, 1206, 0}, "tcs:5801 sent no usable elevation or parallactic angle (err=1206)"},
      {{1202, 1202, 0}, "Jog: ledger busy (err=1202)"},
      {{4321, 4321, 0}, "unknown error from tcs:5801 (err=4321)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jog::linkFailureText(c.failure, "tcs", 5801), c.text);
  }
}

// The cause of a failed open is read from the connection: a refused port and an unknown host
// are told apart, and a good open leaves nothing of an earlier failure behind.
TEST(LinkWords, AFailedOpenTellsItsCauseFromTheConnection) {
  RefusedPort refused;
  VelkIO toRefused("127.0.0.1", refused.port(), true);
  ASSERT_EQ(toRefused.open(), 1009);
  EXPECT_EQ(jog::linkFailure(1009, toRefused), (jog::LinkFailure{1009, 1004, ECONNREFUSED, 5}));

  VelkIO unknown("no-such-host.invalid", 5801, true);
  unknown.sock_timeout = 2;
  ASSERT_EQ(unknown.open(), 1009);
  EXPECT_EQ(jog::linkFailure(1009, unknown), (jog::LinkFailure{1009, 1002, 0, 2}));

  FakeZenta server;
  VelkIO good("127.0.0.1", server.port(), true);
  ASSERT_EQ(good.open(), 0);
  good.close();
  EXPECT_EQ(jog::linkFailure(1008, good), (jog::LinkFailure{1008, 1008, 0, 5}));
}
