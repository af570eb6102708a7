// Every telescope operation: the exact lines on the wire, the early stops, the conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeZenta.h"
#include "TelescopeTest.h"
#include "VelkIO.h"
#include "coords.h"

using namespace std::chrono_literals;
using namespace telescope_test;
using Lines = std::vector<std::string>;

// ---- One table: operation -> lines on the wire ----

struct WireCase {
  // Shown by PrintTo when a case fails, and the quickest way to tell which row of the table below
  // broke.
  const char* name;
  // Runs after the default answer is set and before the client is built, so it only needs to name
  // the keys that behave differently.
  std::function<void(FakeZenta&)> script; // may be empty: every line answered "0"
  // Runs once under each of the two Wire tests, each time against a new fake and a new client, so
  // it must not depend on anything left by an earlier run.
  std::function<int32_t(VelkIO&)> op;
  // The operation's own return value: 0 for done, 1008 when a scripted key stays silent,
  // VelkIO::kRefused when the server answers with an ERR line.
  int32_t code;
  // The complete list in sending order. It is compared as a whole, so a missing, extra or
  // reordered command fails the case; in the early-stop cases the list ends with the command that
  // failed.
  Lines wire;
  // A time-out leaves the stream out of step: the commands after it take a fresh connection.
  int connections = 1;
};

// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as WireCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no state of its own: expectWire builds a separate fake and client for each run, so no
// script or recorded line leaks from one case to the next.
class Wire : public ::testing::TestWithParam<WireCase> {};

namespace {
// Plays one case from start to end: script the fake, run the operation, then compare the return
// code, the lines received, the number of connections and the client's state afterwards.
void expectWire(const WireCase& c) {
  FakeZenta fake;
  // Set before the script so that the keys the script names take their own answers while the other
  // commands still succeed. The text reads as the number 0, which serves queries, plain commands
  // and waits alike.
  fake.setDefault(FakeZenta::answer("000")); // also a complete wait status
  if (c.script) c.script(fake);
  VelkIO tcs("127.0.0.1", fake.port(), true);
  tcs.sock_timeout = 1; // the failing cases stay silent
  // The operation has to finish before the lines are compared, because the fake records them while
  // it runs.
  EXPECT_EQ(c.op(tcs), c.code);
  EXPECT_EQ(fake.lines(), c.wire);
  // Every operation's commands travel over one connection (the fake may accept it late).
  EXPECT_TRUE(eventually([&] { return fake.connections() == c.connections; }));
  // The wait above ends as soon as the count matches. This second look prints the actual number
  // when it never did, and catches a further connection that has arrived since.
  EXPECT_EQ(fake.connections(), c.connections);
  // Whatever the outcome, the operation must give back what it opened: the use count returns to 0
  // and no socket stays held. The early-stop cases check this on the failure paths too.
  EXPECT_EQ(tcs.count(), 0);
  EXPECT_EQ(tcs.sock(), -1);
}
} // namespace

TEST_P(Wire, ExactLinesOverOneConnection) {
  expectWire(GetParam());
}

// A user whose desktop writes decimal commas must still send decimal points: "aeg -0,09 0,05"
// is refused by the server.
TEST_P(Wire, SameLinesUnderACommaDecimalLocale) {
  // Has to come before expectWire, since the numbers are formatted inside the operation. An offset
  // of -0.07 must still leave as "-0.07" and not as "-0,07".
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  expectWire(GetParam());
}

namespace {
// Throwaway outputs for the table. At namespace scope the lambdas can use them without capturing
// anything. The Wire tests never look at their values, only at which queries a non-null pointer
// causes, so one variable may stand for several outputs of a call.
float f_, x_, y_;
double a_, d_, e_;
int32_t i_;
// Sized by the client's own reply constant, so that the longest name getCatalog can copy fits
// together with its NUL.
char name_[VelkIO::kReplySize];

// Makes one command go unanswered so that the operation runs into its time-out and returns 1008.
// The closure keeps only the pointer, so the key must outlive it, as the string literals in the
// table do.
auto silentOn(const char* key) {
  return [key](FakeZenta& f) { f.on(key, FakeZenta::silent()); };
}

// The server refuses the command, as zenta-sim does a malformed one.
auto refusedOn(const char* key) {
  // Unlike silence, a refusal is a complete reply: the stream stays in step, so the commands that
  // follow can use the same connection.
  return [key](FakeZenta& f) {
    f.on(key, FakeZenta::answer(std::string("ERR bad arguments: ") + key));
  };
}

// A probe drag: both guiders' lock is released first, then come the drag's own lines.
struct Drag {
  // The first pair is for probe 1, the second for probe 2. Equal pairs become one gprdr3 line for
  // both probes. Otherwise a pair of zeros leaves its probe out: {1, 2, 0, 0} sends only gprdr1.
  // Equality wins over the zero rule, so four zeros still send "gprdr3 0.0 0.0".
  float x1, y1, x2, y2;
};
// NaN compares unequal to itself, so two pairs that look the same still count as different, and
// they are not taken for zeros either. The drag then goes out as gprdr1 and gprdr2 instead of
// gprdr3.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The drag argument holds only the lines after the two release commands. The code stays 0 even
// when a release command fails, because moveGprobes reports the result of the drag alone.
WireCase dragCase(const char* name, Drag d, Lines drag, int32_t code = 0,
                  std::function<void(FakeZenta&)> script = {}, int connections = 1) {
  // Captures the coordinates by value, because the case is stored and run long after this function
  // has returned.
  auto op = [d](VelkIO& t) { return t.moveGprobes(d.x1, d.y1, d.x2, d.y2); };
  // Both release lines are expected in each drag case, even when the first one fails. With gafone
  // silent, the time-out uses up the first connection and "gbfone 0" and the drag travel over a
  // second one, so that case passes 2. With gafone refused the count stays 1.
  WireCase c{name, std::move(script), op, code, {"gafone 0", "gbfone 0"}, connections};
  c.wire.insert(c.wire.end(), drag.begin(), drag.end());
  return c;
}
} // namespace

// Some rows hold worked edges. 23.99999 h is 23:59:59.964, which rounds to 60.0 seconds, carries
// to 24 h and wraps to "00 00 00.0"; 45.999999 degrees carries to "+46 00 00.0" in the same way.
// In setGuiding, 0 sends the "one" command, 2 "fiv", and 1 or 7 "thr". The lock wait follows only
// if at least one guider is on and both commands went through, and its answer of 1 does not change
// the result.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, Wire,
    ::testing::Values(
        // Pointing and offsets.
        WireCase{"getAlpha",
                 {},
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, &e_); },
                 0,
                 {"ra", "dec", "epoch"}},
        WireCase{"getAlpha_stops_after_failing_dec",
                 silentOn("dec"),
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, &e_); },
                 1008,
                 {"ra", "dec"}},
        WireCase{"getAlpha_rot",
                 {},
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, 2000.0, &f_); },
                 0,
                 Lines{"ra", "dec", "epoch", "rotangle"}},
        WireCase{"getAlpha_null_rot_not_queried",
                 {},
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, 2000.0, nullptr); },
                 0,
                 {"ra", "dec", "epoch"}},
        WireCase{"getAlpha_rot_not_queried_after_failure",
                 silentOn("epoch"),
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, 2000.0, &f_); },
                 1008,
                 {"ra", "dec", "epoch"}},
        WireCase{"moveOffsetRA",
                 {},
                 [](VelkIO& t) { return t.moveOffsetRA(1.5f, -2.25f); },
                 0,
                 Lines{"ofra 1.50", "ofdc -2.25", "offp"}},
        WireCase{"moveOffsetRA_stops_after_failing_ofra",
                 silentOn("ofra"),
                 [](VelkIO& t) { return t.moveOffsetRA(1.5f, -2.25f); },
                 1008,
                 {"ofra 1.50"}},
        WireCase{"moveOffsetAz",
                 {},
                 [](VelkIO& t) { return t.moveOffsetAz(-0.07f, 0.07f); },
                 0,
                 Lines{"aeg -0.07 0.07"}},
        WireCase{"setAlpha",
                 {},
                 [](VelkIO& t) { return t.setAlpha(12.5, -30.5, 2000.0); },
                 0,
                 Lines{"ra  12 30 00.0", "dc -30 30 00.0", "mp 2000.000", "opslew "}},
        WireCase{"setAlpha_rounding_edges",
                 {},
                 [](VelkIO& t) { return t.setAlpha(23.99999, 45.999999, 1950.0); },
                 0,
                 {"ra  00 00 00.0", "dc +46 00 00.0", "mp 1950.000", "opslew "}},
        WireCase{"setAlpha_stops_after_failing_mp",
                 silentOn("mp"),
                 [](VelkIO& t) { return t.setAlpha(12.5, -30.5, 2000.0); },
                 1008,
                 {"ra  12 30 00.0", "dc -30 30 00.0", "mp 2000.000"}},
        WireCase{"setAlpha_rot",
                 {},
                 [](VelkIO& t) { return t.setAlpha(5.5, 0.0, 2000.0, 12.3f); },
                 0,
                 Lines{"nro 12.3", "ra  05 30 00.0", "dc +00 00 00.0", "mp 2000.000", "opslew "}},
        WireCase{"setAlpha_rot_stops_after_failing_nro",
                 silentOn("nro"),
                 [](VelkIO& t) { return t.setAlpha(5.5, 0.0, 2000.0, 12.3f); },
                 1008,
                 {"nro 12.3"}},
        WireCase{"waitMount_guider",
                 {},
                 [](VelkIO& t) { return t.waitMount(1, 30); },
                 0,
                 Lines{"gdrmountew 30"}},
        WireCase{"waitMount_plain",
                 {},
                 [](VelkIO& t) { return t.waitMount(0, 30); },
                 0,
                 Lines{"mountw 30"}},
        // Guider probes.
        WireCase{"setGuiding_off_no_wait",
                 {},
                 [](VelkIO& t) { return t.setGuiding(0, 0, 10); },
                 0,
                 Lines{"gafone 0", "gbfone 0"}},
        WireCase{"setGuiding_waits_and_ignores_its_verdict",
                 [](FakeZenta& f) { f.on("gdrlockw", FakeZenta::answer("1")); },
                 [](VelkIO& t) { return t.setGuiding(1, 2, 10); },
                 0,
                 {"gafthr 0", "gbffiv 0", "gdrlockw 10"}},
        WireCase{"setGuiding_five_and_three",
                 {},
                 [](VelkIO& t) { return t.setGuiding(2, 7, 5); },
                 0,
                 Lines{"gaffiv 0", "gbfthr 0", "gdrlockw 5"}},
        WireCase{"setGuiding_only_guider2_on",
                 {},
                 [](VelkIO& t) { return t.setGuiding(0, 2, 5); },
                 0,
                 Lines{"gafone 0", "gbffiv 0", "gdrlockw 5"}},
        WireCase{"setGuiding_stops_after_failing_guider1",
                 silentOn("gafthr"),
                 [](VelkIO& t) { return t.setGuiding(1, 1, 5); },
                 1008,
                 {"gafthr 0"}},
        WireCase{"setGuiding_no_wait_after_failing_guider2",
                 silentOn("gbfthr"),
                 [](VelkIO& t) { return t.setGuiding(1, 1, 5); },
                 1008,
                 {"gafthr 0", "gbfthr 0"}},
        WireCase{
            "waitGuiding", {}, [](VelkIO& t) { return t.waitGuiding(7); }, 0, Lines{"gdrlockw 7"}},
        dragCase("moveGprobes_same_for_both", {1.0f, 2.0f, 1.0f, 2.0f}, {"gprdr3 1.0 2.0"}),
        dragCase("moveGprobes_all_zero", {0, 0, 0, 0}, {"gprdr3 0.0 0.0"}),
        dragCase("moveGprobes_probe1_only", {1.0f, 2.0f, 0, 0}, {"gprdr1 1.0 2.0"}),
        dragCase("moveGprobes_probe2_only", {0, 0, 3.0f, 4.0f}, {"gprdr2 3.0 4.0"}),
        dragCase("moveGprobes_both_apart", {1.0f, 2.0f, 3.0f, 4.0f},
                 {"gprdr1 1.0 2.0", "gprdr2 3.0 4.0"}),
        dragCase("moveGprobes_no_probe2_after_failing_gprdr1", {1.0f, 2.0f, 3.0f, 4.0f},
                 {"gprdr1 1.0 2.0"}, 1008, silentOn("gprdr1")),
        dragCase("moveGprobes_moves_even_when_guiding_commands_fail", {1.0f, 2.0f, 1.0f, 2.0f},
                 {"gprdr3 1.0 2.0"}, 0, silentOn("gafone"), 2),
        dragCase("moveGprobes_moves_even_when_guiding_commands_are_refused",
                 {1.0f, 2.0f, 1.0f, 2.0f}, {"gprdr3 1.0 2.0"}, 0, refusedOn("gafone")),
        dragCase("moveGprobes_nan_is_unequal", {kNaN, 2.0f, kNaN, 2.0f},
                 {"gprdr1 nan 2.0", "gprdr2 nan 2.0"}),
        WireCase{"dragGprobes",
                 {},
                 [](VelkIO& t) { return t.dragGprobes(3, -0.05f, 0.1f); },
                 0,
                 Lines{"gpaer3 -0.05 0.10"}},
        WireCase{
            "waitGprobes", {}, [](VelkIO& t) { return t.waitGprobes(20); }, 0, Lines{"gdrew 20"}},
        WireCase{"getGprobe_all",
                 {},
                 [](VelkIO& t) { return t.getGprobe(1, &f_, &x_, &y_); },
                 0,
                 Lines{"guiderf1", "guiderx1", "guidery1"}},
        WireCase{"getGprobe_y_only",
                 {},
                 [](VelkIO& t) { return t.getGprobe(2, nullptr, nullptr, &y_); },
                 0,
                 Lines{"guidery2"}},
        WireCase{"getGprobe_stops_after_failing_query",
                 silentOn("guiderx1"),
                 [](VelkIO& t) { return t.getGprobe(1, &f_, &x_, &y_); },
                 1008,
                 {"guiderf1", "guiderx1"}},
        WireCase{"setGprobe",
                 {},
                 [](VelkIO& t) { return t.setGprobe(1, 1.25f); },
                 0,
                 Lines{"gpF1A 1.25"}},
        // Status queries.
        WireCase{"getUT", {}, [](VelkIO& t) { return t.getUT(&i_, &i_); }, 0, Lines{"ut", "st"}},
        WireCase{
            "getUT_st_only", {}, [](VelkIO& t) { return t.getUT(nullptr, &i_); }, 0, Lines{"st"}},
        WireCase{"getWXT",
                 {},
                 [](VelkIO& t) { return t.getWXT(&f_, &f_, &f_, &f_, &f_); },
                 0,
                 Lines{"wxtemp", "wxpres", "wxhumid", "wxwind", "wxwdir"}},
        WireCase{"getWXT_some",
                 {},
                 [](VelkIO& t) { return t.getWXT(nullptr, &f_, nullptr, &f_, nullptr); },
                 0,
                 Lines{"wxpres", "wxwind"}},
        WireCase{"getAmbient",
                 {},
                 [](VelkIO& t) { return t.getAmbient(&f_, &f_, &f_, &f_); },
                 0,
                 Lines{"tambient", "tcell", "ttruss", "tseccel"}},
        WireCase{"getAirmass",
                 {},
                 [](VelkIO& t) { return t.getAirmass(&f_, &f_, &f_, &f_, &f_, &f_); },
                 0,
                 Lines{"airmass", "rotangle", "rotatore", "telaz", "telel", "telpa"}},
        WireCase{
            "getAirmass_status_pair",
            {},
            [](VelkIO& t) { return t.getAirmass(nullptr, nullptr, nullptr, nullptr, &f_, &x_); },
            0,
            Lines{"telel", "telpa"}},
        WireCase{
            "getAirmass_stops_after_silent_telel",
            silentOn("telel"),
            [](VelkIO& t) { return t.getAirmass(nullptr, nullptr, nullptr, nullptr, &f_, &x_); },
            1008,
            {"telel"}},
        WireCase{
            "getCatalog", {}, [](VelkIO& t) { return t.getCatalog(name_); }, 0, Lines{"catobj"}},
        // A refused command fails its operation with 1105 (its reply is no done, no status and
        // no value), and the commands after it are not sent.
        WireCase{"moveOffsetAz_refused",
                 refusedOn("aeg"),
                 [](VelkIO& t) { return t.moveOffsetAz(-0.07f, 0.07f); },
                 VelkIO::kRefused,
                 {"aeg -0.07 0.07"}},
        WireCase{"dragGprobes_refused",
                 refusedOn("gpaer3"),
                 [](VelkIO& t) { return t.dragGprobes(3, -0.05f, 0.1f); },
                 VelkIO::kRefused,
                 {"gpaer3 -0.05 0.10"}},
        WireCase{"moveOffsetRA_stops_after_refused_ofra",
                 refusedOn("ofra"),
                 [](VelkIO& t) { return t.moveOffsetRA(1.5f, -2.25f); },
                 VelkIO::kRefused,
                 {"ofra 1.50"}},
        WireCase{"setAlpha_stops_after_refused_dc",
                 refusedOn("dc"),
                 [](VelkIO& t) { return t.setAlpha(12.5, -30.5, 2000.0); },
                 VelkIO::kRefused,
                 {"ra  12 30 00.0", "dc -30 30 00.0"}},
        WireCase{"setGuiding_stops_after_refused_guider1",
                 refusedOn("gafthr"),
                 [](VelkIO& t) { return t.setGuiding(1, 1, 5); },
                 VelkIO::kRefused,
                 {"gafthr 0"}},
        dragCase("moveGprobes_refused_move", {1.0f, 2.0f, 1.0f, 2.0f}, {"gprdr3 1.0 2.0"},
                 VelkIO::kRefused, refusedOn("gprdr3")),
        WireCase{"setGprobe_refused",
                 refusedOn("gpF1A"),
                 [](VelkIO& t) { return t.setGprobe(1, 1.25f); },
                 VelkIO::kRefused,
                 {"gpF1A 1.25"}},
        // A refused wait read as a status would pass for done ("ERR" reads as 0).
        WireCase{"waitMount_plain_refused",
                 refusedOn("mountw"),
                 [](VelkIO& t) { return t.waitMount(0, 30); },
                 VelkIO::kRefused,
                 {"mountw 30"}},
        WireCase{"waitMount_guider_refused",
                 refusedOn("gdrmountew"),
                 [](VelkIO& t) { return t.waitMount(1, 30); },
                 VelkIO::kRefused,
                 {"gdrmountew 30"}},
        WireCase{"waitGuiding_refused",
                 refusedOn("gdrlockw"),
                 [](VelkIO& t) { return t.waitGuiding(7); },
                 VelkIO::kRefused,
                 {"gdrlockw 7"}},
        WireCase{"waitGprobes_refused",
                 refusedOn("gdrew"),
                 [](VelkIO& t) { return t.waitGprobes(20); },
                 VelkIO::kRefused,
                 {"gdrew 20"}},
        WireCase{"getAlpha_stops_after_refused_dec",
                 refusedOn("dec"),
                 [](VelkIO& t) { return t.getAlpha(&a_, &d_, &e_); },
                 VelkIO::kRefused,
                 {"ra", "dec"}},
        WireCase{"getGprobe_stops_after_refused_query",
                 refusedOn("guiderx1"),
                 [](VelkIO& t) { return t.getGprobe(1, &f_, &x_, &y_); },
                 VelkIO::kRefused,
                 {"guiderf1", "guiderx1"}},
        WireCase{
            "getAirmass_stops_after_refused_telel",
            refusedOn("telel"),
            [](VelkIO& t) { return t.getAirmass(nullptr, nullptr, nullptr, nullptr, &f_, &x_); },
            VelkIO::kRefused,
            {"telel"}},
        WireCase{"getUT_stops_after_refused_ut",
                 refusedOn("ut"),
                 [](VelkIO& t) { return t.getUT(&i_, &i_); },
                 VelkIO::kRefused,
                 {"ut"}},
        WireCase{"getCatalog_refused",
                 refusedOn("catobj"),
                 [](VelkIO& t) { return t.getCatalog(name_); },
                 VelkIO::kRefused,
                 {"catobj"}},
        // All outputs unwanted: the connection opens and closes, and nothing is asked.
        WireCase{"getUT_nothing_wanted",
                 {},
                 [](VelkIO& t) { return t.getUT(nullptr, nullptr); },
                 0,
                 Lines{}},
        WireCase{"getWXT_nothing_wanted",
                 {},
                 [](VelkIO& t) { return t.getWXT(nullptr, nullptr, nullptr, nullptr, nullptr); },
                 0,
                 {}},
        WireCase{"getAmbient_nothing_wanted",
                 {},
                 [](VelkIO& t) { return t.getAmbient(nullptr, nullptr, nullptr, nullptr); },
                 0,
                 {}},
        WireCase{
            "getAirmass_nothing_wanted",
            {},
            [](VelkIO&
                   t) { return t.getAirmass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
            0,
            {}},
        WireCase{"getGprobe_nothing_wanted",
                 {},
                 [](VelkIO& t) { return t.getGprobe(1, nullptr, nullptr, nullptr); },
                 0,
                 Lines{}},
        WireCase{"getCatalog_nothing_wanted",
                 {},
                 [](VelkIO& t) { return t.getCatalog(nullptr); },
                 0,
                 Lines{}}),
    testenv::caseName);

// ---- Conversions of replies ----

namespace {
// A target read that gives nothing: the caller's coordinates and angle come back as they were.
void expectTargetKept(VelkIO& tcs, int32_t code) {
  // Values chosen so that an output set to 0 would show. They are compared exactly, since an
  // untouched variable keeps every bit.
  double a = 3.25, d = -7.5;
  float rot = 9.0f;
  // Asks for the angle as well, so one call covers all three outputs. The caller passes the code
  // because a time-out returns 1008 while an offline client returns 0, and the outputs must
  // survive both.
  EXPECT_EQ(tcs.getAlpha(&a, &d, 2000.0, &rot), code);
  EXPECT_EQ(a, 3.25);
  EXPECT_EQ(d, -7.5);
  EXPECT_EQ(rot, 9.0f);
}

// One fake and one online client per test. Commands are answered as each test scripts them, and
// the checks are on the converted values.
class Replies : public ::testing::Test {
protected:
  // Must be declared before the client: members are built in declaration order, and the client's
  // initializer asks the fake for its port. It is also destroyed after the client for the same
  // reason.
  FakeZenta fake;
  VelkIO tcs{"127.0.0.1", fake.port(), true};
};
} // namespace

TEST_F(Replies, RightAscensionAndDeclinationFromSexagesimalText) {
  // Right ascension is expected in hours and declination in degrees, both as decimals. "-30:30:36"
  // is -(30 + 30/60 + 36/3600) = -30.51. "-00:30:00" must give -0.5, so the sign has to come from
  // the text: the number -0 would lose it.
  struct Case {
    const char* ra;
    const char* dec;
    const char* epoch;
    double alpha, delta, equinox;
  } cases[] = {
      {"05:30:00", "-00:30:00", "2000.0", 5.5, -0.5, 2000.0},
      {"12:30:00", "12:30:00", "1950", 12.5, 12.5, 1950.0},
      {"23:59:59.5", "-30:30:36", "2000", 23.0 + 59.0 / 60 + 59.5 / 3600, -30.51, 2000.0},
      {"1:2:3", "+45:00:00", "2000", 1.0 + 2.0 / 60 + 3.0 / 3600, 45.0, 2000.0},
      // Fields missing from a malformed reply count as 0.
      {"12:30", "-10", "junk", 12.5, -10.0, 0.0},
      {"garbage", "", "", 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ra);
    // A new answer for a key replaces the one from the previous round, so the same fake and client
    // serve all the cases.
    fake.on("ra", FakeZenta::answer(c.ra));
    fake.on("dec", FakeZenta::answer(c.dec));
    fake.on("epoch", FakeZenta::answer(c.epoch));
    // No case expects -99, so an output that was never written cannot pass for a result, not even
    // in the rows that expect 0.
    double a = -99, d = -99, e = -99;
    // Must be 0 for the malformed rows too. Coordinates and epoch fall back to 0 there, while a
    // status number without digits makes its read fail.
    ASSERT_EQ(tcs.getAlpha(&a, &d, &e), 0);
    // The sums of sixtieths may differ in the last bits depending on the order of the arithmetic,
    // hence a tolerance here and a tighter check for the epoch.
    EXPECT_NEAR(a, c.alpha, 1e-12);
    EXPECT_NEAR(d, c.delta, 1e-12);
    EXPECT_DOUBLE_EQ(e, c.equinox);
  }
}

TEST_F(Replies, TargetInTheServersEquinoxIsUnchangedOtherwisePrecessed) {
  fake.on("ra", FakeZenta::answer("12:00:00"));
  fake.on("dec", FakeZenta::answer("45:00:00"));
  fake.on("epoch", FakeZenta::answer("1950"));
  fake.on("rotangle", FakeZenta::answer("-33.5"));
  // Start values that differ from both expected results, so the first call has to write them.
  double a = 1, d = 2;
  float rot = 0;
  // The requested equinox equals the epoch the server reports, so no precession is applied and the
  // values come back as sent.
  ASSERT_EQ(tcs.getAlpha(&a, &d, 1950.0, &rot), 0);
  EXPECT_DOUBLE_EQ(a, 12.0);
  EXPECT_DOUBLE_EQ(d, 45.0);
  EXPECT_FLOAT_EQ(rot, -33.5f);
  // Fifty years of precession from 1950 to 2000 move this point by about +0.0426 h (153 s of time)
  // and -0.278 degrees (1002 arcseconds). The null pointer leaves the angle out of the query.
  ASSERT_EQ(tcs.getAlpha(&a, &d, 2000.0, nullptr), 0);
  EXPECT_NEAR(a, 12.0425878, 1e-7);
  EXPECT_NEAR(d, 44.7216665, 1e-7);
}

TEST_F(Replies, FailedTargetReadLeavesTheCallersCoordinates) {
  // The epoch is asked after ra and dec, so both coordinates may already have been read when the
  // failure comes. They must be held back until the epoch is known, because without it they cannot
  // be brought to the requested equinox.
  fake.on("epoch", FakeZenta::silent());
  tcs.sock_timeout = 1;
  expectTargetKept(tcs, 1008);
}

TEST_F(Replies, StatusNumbersAndTimes) {
  fake.answers({
      {"telel", "45.2"},
      {"telpa", "-12.5"},
      // A number followed by other text is read as far as it goes.
      {"airmass", "  1.25xyz"},
      {"telaz", "400 Bad Request"},
      {"ut", "00:10:05"},
      {"st", "23:59:59"},
  });
  // None of the replies is 9, so a value that was not stored is noticed.
  float am = 9, az = 9, el = 9, pa = 9;
  ASSERT_EQ(tcs.getAirmass(&am, nullptr, nullptr, &az, &el, &pa), 0);
  EXPECT_FLOAT_EQ(am, 1.25f);
  // The text starts with digits, so it counts as a number, however little the rest looks like one.
  // Text that has its digits further on, such as "HTTP/1.0 400", is rejected in the next test.
  EXPECT_EQ(az, 400.0f);
  // Compared with 45.2 narrowed to float, because the double 45.2 and its nearest float are not
  // equal.
  EXPECT_EQ(el, static_cast<float>(45.2));
  EXPECT_EQ(pa, -12.5f);
  int32_t ut = -1, st = -1;
  ASSERT_EQ(tcs.getUT(&ut, &st), 0);
  // Times become whole seconds: 10 * 60 + 5 = 605.
  EXPECT_EQ(ut, 605);
  // The last second of a day: 23 * 3600 + 59 * 60 + 59 = 86399.
  EXPECT_EQ(st, 86399);
  // Not three numbers: the missing fields count as 0.
  fake.on("ut", FakeZenta::answer("07:30"));
  fake.on("st", FakeZenta::answer("12"));
  ASSERT_EQ(tcs.getUT(&ut, &st), 0);
  // "07:30" is hours and minutes: 7 * 3600 + 30 * 60 = 27000. The lone "12" below is 12 hours,
  // 43200 seconds.
  EXPECT_EQ(ut, 27000);
  EXPECT_EQ(st, 43200);
}

// A server that answers with an error page, an empty line or a value that is no measurement must
// not show up as an elevation of 0: the read fails with 1100, the output keeps the caller's value
// and the queries after it are not sent. (A refusal, "ERR ...", fails with 1105: see Wire.)
TEST_F(Replies, AReplyWithoutANumberIsAFailedRead) {
  // The rows cover text before the number, empty and blank replies, values that are not finite,
  // one that does not fit a float, and fragments of a number without a digit to start from.
  const struct {
    const char* reply;
    bool noHours; // a time reply without its first field (1e60 is 1 hour and a rest)
  } cases[] = {{"HTTP/1.0 400 Bad Request", true},
               {"", true},
               {"   ", true},
               {"nan", true},
               {"-inf", true},
               {"infinity", true},
               {"1e60", false},
               {"-", true},
               {".", true},
               {"e5", true}};
  for (const auto& k : cases) {
    const char* reply = k.reply;
    SCOPED_TRACE(std::string("\"") + reply + "\"");
    // The fake lives through all the rounds and the calls further down add lines of their own, so
    // without this the check for a lone "telel" would fail from the second round on.
    fake.clearLines();
    fake.on("telel", FakeZenta::answer(reply));
    // A good answer that must not be used: pa staying at 8 shows that the operation stopped at the
    // bad elevation.
    fake.on("telpa", FakeZenta::answer("-12.5"));
    float el = 7, pa = 8;
    EXPECT_EQ(tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), VelkIO::kTelError);
    EXPECT_EQ(el, 7.0f);
    EXPECT_EQ(pa, 8.0f);
    EXPECT_EQ(fake.lines(), (Lines{"telel"}));
    // A rejected value must release the connection just as a time-out does.
    EXPECT_EQ(tcs.count(), 0);
    // The same for the other status numbers and the times.
    fake.on("wxpres", FakeZenta::answer(reply));
    fake.on("tcell", FakeZenta::answer(reply));
    fake.on("st", FakeZenta::answer(reply));
    float p = 1, c = 2;
    int32_t st = 3;
    // The bad reply is used again for one output from the middle of each call, with the others
    // null, so it is the only query and the code can come from nowhere else.
    EXPECT_EQ(tcs.getWXT(nullptr, &p, nullptr, nullptr, nullptr), VelkIO::kTelError);
    EXPECT_EQ(tcs.getAmbient(nullptr, &c, nullptr, nullptr), VelkIO::kTelError);
    EXPECT_EQ(p, 1.0f);
    EXPECT_EQ(c, 2.0f);
    // "1e60" is left out for the times: they read field by field, and its first field is a valid
    // 1.
    if (k.noHours) {
      EXPECT_EQ(tcs.getUT(nullptr, &st), VelkIO::kTelError);
      EXPECT_EQ(st, 3);
    }
  }
  EXPECT_STREQ(VelkIO::errorString(VelkIO::kTelError), "TelIO: error");
}

TEST_F(Replies, NumbersAreReadWithADecimalPointUnderACommaDecimalLocale) {
  // With a conversion that follows the locale, "69.21" would stop at the point and give 69. The
  // replies below therefore carry fractions, so a truncated value cannot match.
  TESTENV_UNDER_COMMA_DECIMAL_LOCALE();
  fake.answers({
      {"telel", "69.21"},
      {"telpa", "-12.75"},
      {"wxtemp", "3.5"},
      {"guiderx1", "-0.25"},
      {"ra", "05:30:00.5"},
      {"dec", "-10:30:36.0"},
      {"epoch", "2000.5"},
      {"rotangle", "-33.5"},
  });
  float el = 0, pa = 0, t = 0, x = 0;
  ASSERT_EQ(tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  EXPECT_EQ(el, static_cast<float>(69.21));
  EXPECT_EQ(pa, -12.75f);
  ASSERT_EQ(tcs.getWXT(&t, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(t, 3.5f);
  ASSERT_EQ(tcs.getGprobe(1, nullptr, &x, nullptr), 0);
  EXPECT_EQ(x, -0.25f);
  double a = 0, d = 0, e = 0;
  ASSERT_EQ(tcs.getAlpha(&a, &d, &e), 0);
  // "05:30:00.5" is 5.5 h plus half a second, 0.5 / 3600 h. Dropping the fraction would be off by
  // about 1.4e-4, far outside the tolerance.
  EXPECT_NEAR(a, 5.5 + 0.5 / 3600, 1e-12);
  EXPECT_NEAR(d, -10.51, 1e-12);
  EXPECT_EQ(e, 2000.5);
  float rot = 0;
  a = d = 0;
  // Asks for the server's own equinox, 2000.5, so that the call stays free of precession; only the
  // angle matters here.
  ASSERT_EQ(tcs.getAlpha(&a, &d, 2000.5, &rot), 0);
  EXPECT_EQ(rot, -33.5f);
}

TEST_F(Replies, WeatherTemperaturesAndProbeReadings) {
  // The order is that of the output arguments in the three calls below: 0 to 4 for getWXT, 5 to 8
  // for getAmbient, 9 to 11 for getGprobe. The index ties each key to its slot in v, so the two
  // must be changed together.
  const char* keys[] = {"wxtemp", "wxpres", "wxhumid", "wxwind",   "wxwdir",   "tambient",
                        "tcell",  "ttruss", "tseccel", "guiderf2", "guiderx2", "guidery2"};
  // Each key gets its own value, 0.5, 1.5 and so on up to 11.5, so two swapped outputs or queries
  // show up as wrong numbers.
  for (int i = 0; i < 12; ++i)
    fake.on(keys[i], FakeZenta::answer(std::to_string(i + 0.5)));
  float v[12];
  for (float& x : v)
    x = -1;
  ASSERT_EQ(tcs.getWXT(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  ASSERT_EQ(tcs.getAmbient(&v[5], &v[6], &v[7], &v[8]), 0);
  ASSERT_EQ(tcs.getGprobe(2, &v[9], &v[10], &v[11]), 0);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_FLOAT_EQ(v[i], i + 0.5f);
  }
}

TEST_F(Replies, FailedQueryKeepsLaterOutputsAndEarlierValues) {
  // The first query succeeds and the second goes silent, which splits the outputs into one already
  // stored, one failed and one never asked.
  fake.on("wxtemp", FakeZenta::answer("12"));
  fake.on("wxpres", FakeZenta::silent());
  tcs.sock_timeout = 1;
  float t = -1, p = -1, h = -1;
  EXPECT_EQ(tcs.getWXT(&t, &p, &h, nullptr, nullptr), 1008);
  // getWXT stores each value as it arrives, so the temperature is kept although the call as a
  // whole fails. getAlpha differs: it holds its values back until its reads have succeeded.
  EXPECT_EQ(t, 12.0f);
  EXPECT_EQ(p, -1.0f);
  EXPECT_EQ(h, -1.0f);
}

TEST_F(Replies, CatalogNameCopiedExactly) {
  const std::string twenty = "NGC 1234 field north";
  ASSERT_EQ(twenty.size(), 20u);
  fake.on("catobj", FakeZenta::answer(twenty));
  char name[VelkIO::kReplySize];
  // Fills the buffer with a mark that the name does not contain, so that any byte written past the
  // terminating NUL can be counted afterwards.
  std::memset(name, '#', sizeof name);
  ASSERT_EQ(tcs.getCatalog(name), 0);
  EXPECT_EQ(std::string(name), twenty);
  // Exactly the 20 characters and their NUL: the rest of the buffer is not touched.
  EXPECT_EQ(std::count(name + 21, name + sizeof name, '#'), static_cast<long>(sizeof name - 21));
  // A reply longer than the client keeps is no failure: the call returns 0 and the name is cut to
  // 511 characters plus its NUL.
  fake.on("catobj", FakeZenta::oversized(700));
  ASSERT_EQ(tcs.getCatalog(name), 0);
  EXPECT_EQ(std::strlen(name), 511u);
  // A failed query leaves the caller's text alone.
  std::strcpy(name, "kept");
  // The server hangs up in the middle of the reply. That is reported as 1007, not as the 1008 of a
  // silent server, and the partial "abc" must not reach the caller.
  fake.on("catobj", FakeZenta::partThenClose("abc"));
  EXPECT_EQ(tcs.getCatalog(name), 1007);
  EXPECT_STREQ(name, "kept");
}

// ---- Offline: nothing converted, nothing sent ----

TEST(OfflineOperations, OutputsKeepTheCallersValues) {
  // A real listener, although the client is offline: only with a port that would accept can the
  // zero connections at the end prove that nothing was dialled.
  FakeZenta fake;
  VelkIO tcs("127.0.0.1", fake.port(), false);
  float el = 12.0f, pa = -3.0f;
  // Created after the client and just before the call, so that the lines compared below belong to
  // this one operation.
  TranscriptTail tail;
  EXPECT_EQ(tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &el, &pa), 0);
  EXPECT_EQ(el, 12.0f);
  EXPECT_EQ(pa, -3.0f);
  const int port = fake.port();
  // An offline client still writes the opening, each command and the closing to the transcript, in
  // the same order as an online run.
  EXPECT_EQ(tail.lines(), (Lines{openLine(port), "telel", "telpa", closeLine(port)}));
  // Offline the call reports success, yet there is no reply to convert, so the coordinates must
  // not be precessed or zeroed.
  expectTargetKept(tcs, 0);
  int32_t ut = 77;
  char name[VelkIO::kReplySize] = "kept";
  EXPECT_EQ(tcs.getUT(&ut, nullptr), 0);
  EXPECT_EQ(tcs.getCatalog(name), 0);
  EXPECT_EQ(ut, 77);
  EXPECT_STREQ(name, "kept");
  // A command that would move the telescope, placed before the connection check so that it is
  // covered too.
  EXPECT_EQ(tcs.moveOffsetAz(0.1f, 0.0f), 0);
  EXPECT_EQ(fake.connections(), 0);
}

TEST(OfflineOperations, WaitsDecodeTheirUntouchedBufferAsDone) {
  // Offline, so no fake is needed: the port is only a number here.
  VelkIO tcs("127.0.0.1", 5801, false);
  struct Case {
    const char* name;
    std::function<int32_t()> op;
    // The shortest time in seconds the wait may take. It differs by kind of wait and has to pass
    // even offline, so a caller cannot rely on offline waits returning at once.
    double atLeast;
  } cases[] = {
      {"waitMount_guider", [&] { return tcs.waitMount(1, 30); }, 1.5},
      {"waitMount_plain", [&] { return tcs.waitMount(0, 30); }, 1.5},
      {"waitGuiding", [&] { return tcs.waitGuiding(30); }, 1.0},
      {"waitGprobes", [&] { return tcs.waitGprobes(30); }, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = Clock::now();
    // No status ever arrives offline, and the wait must take that for done; any other code would
    // stop an offline sequence at its first wait.
    EXPECT_EQ(c.op(), 0);
    // Only a lower bound is checked, since a busy machine can stretch the pause. The 30 passed to
    // each wait is not the time expected here.
    EXPECT_GE(secondsSince(t0), c.atLeast);
  }
}
