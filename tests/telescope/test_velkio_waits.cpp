// The waits: status decoding, the borrowed socket time-out, the verdicts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakeZenta.h"
#include "TelescopeTest.h"
#include "VelkIO.h"

using namespace telescope_test;

// ---- One table of the wait decoding, through the wire ----

struct WaitCase {
  const char* name;
  const char* reply;
  int32_t code;
};

// The order of the enumerators matters: waitName uses the numeric value as an index into its array
// of labels, so a new kind needs its label at the same position.
enum class Wait { MountGuider, MountPlain, Probes, Guiding };

struct WaitTable {
  Wait wait;
  WaitCase c;
};

// googletest finds this overload through the argument's type and prints the short case name when a
// test fails, instead of the raw bytes of the struct.
void PrintTo(const WaitTable& p, std::ostream* os) {
  *os << p.c.name;
}

class WaitDecoding : public ::testing::TestWithParam<WaitTable> {};

TEST_P(WaitDecoding, ReplyGivesCode) {
  const WaitTable& p = GetParam();
  FakeZenta fake;
  // The two mount waits send different keywords, chosen by the first argument of waitMount: 1 asks
  // with gdrmountew and gets three characters, 0 asks with mountw and gets an integer.
  const char* key = p.wait == Wait::MountGuider  ? "gdrmountew"
                    : p.wait == Wait::MountPlain ? "mountw"
                    : p.wait == Wait::Probes     ? "gdrew"
                                                 : "gdrlockw";
  fake.on(key, FakeZenta::answer(p.c.reply));
  VelkIO tcs("127.0.0.1", fake.port(), true);
  // No row expects -1, so a wait kind without a branch in the switch fails the comparison below.
  int32_t rc = -1;
  switch (p.wait) {
  case Wait::MountGuider:
    rc = tcs.waitMount(1, 30);
    break;
  case Wait::MountPlain:
    rc = tcs.waitMount(0, 30);
    break;
  case Wait::Probes:
    rc = tcs.waitGprobes(20);
    break;
  case Wait::Guiding:
    rc = tcs.waitGuiding(20);
    break;
  }
  EXPECT_EQ(rc, p.c.code);
}

namespace {
// googletest needs unique names made of letters, digits and underscores. The wait's label in front
// keeps the repeated "r000" rows apart, and negative replies are spelled "r_minus3".
std::string waitName(const ::testing::TestParamInfo<WaitTable>& i) {
  const char* w[] = {"mount_guider", "mount_plain", "probes", "guiding"};
  return std::string(w[static_cast<int>(i.param.wait)]) + "_" + i.param.c.name;
}
} // namespace

// In three-character replies a probe digit of 1 is a time-out (1101). A 2 gives 1102 for p1, 1103
// for p2 and 1104 for both, and outranks a time-out: "021" gives 1102. An unknown digit outranks
// them all, so "092" gives 1100. A 4 is accepted for p1 but not for p2. In the plain mount wait,
// 257 keeps its low byte 1 and times out, while 255 becomes -1 and counts as done.
INSTANTIATE_TEST_SUITE_P(
    Examples, WaitDecoding,
    ::testing::Values(
        // The mount wait with the guider: m, p1 and p2 all count.
        WaitTable{Wait::MountGuider, {"r000", "000", 0}},
        WaitTable{Wait::MountGuider, {"r100", "100", 1101}},
        WaitTable{Wait::MountGuider, {"r200", "200", 1100}},
        WaitTable{Wait::MountGuider, {"r020", "020", 1102}},
        WaitTable{Wait::MountGuider, {"r040", "040", 0}},
        WaitTable{Wait::MountGuider, {"r010", "010", 1101}},
        WaitTable{Wait::MountGuider, {"r002", "002", 1103}},
        WaitTable{Wait::MountGuider, {"r122", "122", 1104}},
        WaitTable{Wait::MountGuider, {"r092", "092", 1100}},
        // The plain mount wait: an integer of which the low 8 bits count, signed.
        WaitTable{Wait::MountPlain, {"r0", "0", 0}}, WaitTable{Wait::MountPlain, {"r1", "1", 1101}},
        WaitTable{Wait::MountPlain, {"r2", "2", 1100}},
        WaitTable{Wait::MountPlain, {"r7", "7", 1100}},
        WaitTable{Wait::MountPlain, {"r_minus3", "-3", 0}},
        WaitTable{Wait::MountPlain, {"r257", "257", 1101}},
        WaitTable{Wait::MountPlain, {"r255", "255", 0}},
        // The probe wait: the mount character is ignored.
        WaitTable{Wait::Probes, {"r000", "000", 0}}, WaitTable{Wait::Probes, {"r010", "010", 1101}},
        WaitTable{Wait::Probes, {"r021", "021", 1102}},
        WaitTable{Wait::Probes, {"r022", "022", 1104}},
        WaitTable{Wait::Probes, {"r030", "030", 1100}}, WaitTable{Wait::Probes, {"r040", "040", 0}},
        WaitTable{Wait::Probes, {"r004", "004", 1100}}, WaitTable{Wait::Probes, {"r100", "100", 0}},
        WaitTable{Wait::Probes, {"r900", "900", 0}},
        // A status reply cut short carries no status: an error, never "done".
        WaitTable{Wait::Probes, {"short_0", "0", 1100}},
        WaitTable{Wait::Probes, {"short_00", "00", 1100}},
        WaitTable{Wait::Probes, {"empty", "", 1100}},
        // The guider lock wait: any non-zero integer is a time-out.
        WaitTable{Wait::Guiding, {"r0", "0", 0}}, WaitTable{Wait::Guiding, {"r1", "1", 1101}},
        WaitTable{Wait::Guiding, {"r_minus1", "-1", 1101}},
        WaitTable{Wait::Guiding, {"text", "locked", 0}}),
    waitName);

// Calls the decoder directly, without a connection, to reach replies the table above leaves out.
// Characters after the third are ignored ("0000" gives 0). In "01x" the bad p2 outranks the
// time-out of p1. The slash in "0/0" sits just below '0' in ASCII, so it counts as -1, which is no
// failure.
TEST(WaitStatus, DecodingOfTheThreeCharacters) {
  struct Case {
    const char* reply;
    bool mount;
    int32_t code;
  } cases[] = {
      {"000", false, 0},    {"010", false, 1101}, {"002", false, 1103}, {"122", false, 1104},
      {"092", false, 1100}, {"040", false, 0},    {"000", true, 0},     {"100", true, 1101},
      {"200", true, 1100},  {"122", true, 1104},  {"300", true, 1100},  {"412", true, 1100},
      {"0000", false, 0},   {"01x", false, 1100}, {"0/0", false, 0},    {"", true, 1100},
      {"1", true, 1100},    {"11", true, 1100},
  };
  for (const Case& c : cases) {
    // "000" and "122" appear with both flags, so the trace names the flag as well as the reply.
    SCOPED_TRACE(std::string(c.reply) + (c.mount ? " mount" : " probes"));
    EXPECT_EQ(VelkIO::waitStatus(c.reply, c.mount), c.code);
  }
}

// ---- Time-outs ----

TEST(WaitTimeouts, SocketWaitsTwoSecondsLongerThanTheServer) {
  // The field is short; a wait of 0 s borrows 2 s, so a reply after 1.2 s still counts.
  FakeZenta fake;
  // The delay of 1200 ms lies between the plain time-out of 1 s and the extended one of 0 + 2 s,
  // so the result shows which of them was in force.
  fake.on("gdrew", FakeZenta::answer("000", 1200));
  fake.on("gdrmountew", FakeZenta::answer("000", 1200));
  fake.on("gdrlockw", FakeZenta::answer("0", 1200));
  VelkIO tcs("127.0.0.1", fake.port(), true);
  tcs.sock_timeout = 1;
  struct Case {
    const char* name;
    std::function<int32_t()> op;
  } cases[] = {
      {"waitGprobes", [&] { return tcs.waitGprobes(0); }},
      {"waitMount", [&] { return tcs.waitMount(1, 0); }},
      {"waitGuiding", [&] { return tcs.waitGuiding(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(), 0);
    // The longer time-out is only borrowed: after each wait the field must hold its former value,
    // or later requests would wait too long.
    EXPECT_EQ(tcs.sock_timeout.load(), 1);
  }
  // Without the extra time the same reply is too late.
  char reply[VelkIO::kReplySize];
  EXPECT_EQ(tcs.request("gdrew 0", reply), 1008);
}

// The fragments "1" and "2" are too short to be a status and would decode to 1100. Getting 1007
// shows that the transport error is returned before any decoding.
TEST(WaitTimeouts, FailedWaitGivesItsCodeWithoutDecoding) {
  FakeZenta fake;
  fake.on("gdrew", FakeZenta::partThenClose("1"));
  fake.on("gdrmountew", FakeZenta::partThenClose("2"));
  VelkIO tcs("127.0.0.1", fake.port(), true);
  EXPECT_EQ(tcs.waitGprobes(5), 1007);
  EXPECT_EQ(tcs.waitMount(1, 5), 1007);
}

TEST(WaitTimeouts, MountAndProbeWaitsPauseBeforeAsking) {
  FakeZenta fake;
  // "000" suits every wait used here: the plain mount wait reads it as the integer 0, the others
  // as three zero digits.
  fake.setDefault(FakeZenta::answer("000"));
  VelkIO tcs("127.0.0.1", fake.port(), true);
  for (int guider : {0, 1}) {
    const auto t0 = Clock::now();
    EXPECT_EQ(tcs.waitMount(guider, 5), 0);
    // The fake answers without a delay, so the elapsed time comes from the pause itself. The bound
    // sits 10 ms under the half second to allow for clock rounding.
    EXPECT_GE(secondsSince(t0), 0.49);
  }
  const auto t0 = Clock::now();
  EXPECT_EQ(tcs.waitGprobes(5), 0);
  EXPECT_GE(secondsSince(t0), 0.49);
}
