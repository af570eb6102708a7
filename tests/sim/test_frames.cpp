// zenta-sim's guider frames: their options (with defaults that match the client's manual
// configuration), the field that belongs to its target, and a folder that cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Configuration.h"
#include "SimFrames.h"
#include "SimOptions.h"
#include "SimTelescope.h"
#include "TestEnv.h"

namespace {

// Puts the program's name in front, because simParseOptions takes its arguments as main() does,
// with the name at index 0 and counted: {"--frames", "d"} is passed on as three entries. The
// vector is a copy, so the insertion leaves the caller's row as it was.
bool parse(std::vector<const char*> args, SimOptions* o, std::string* error) {
  args.insert(args.begin(), "zenta-sim");
  return simParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

} // namespace

TEST(SimFrameOptions, TheDefaultsAreTheClientsManualConfiguration) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--frames", "/tmp/f"}, &o, &error)) << error;
  // The expected values come from a default Configuration rather than from literals, so a default
  // changed on one side alone fails here.
  const jog::Configuration manual;
  EXPECT_EQ(o.frames.folder, "/tmp/f");
  EXPECT_EQ(o.frames.elsign, manual.elsign);
  EXPECT_EQ(o.frames.paOffset, manual.offset);
  EXPECT_EQ(o.frames.parity, manual.parity);
  EXPECT_EQ(o.frames.rotation, 0);
  EXPECT_TRUE(o.frames.worldCoords);
  EXPECT_FALSE(o.frames.placeStar);
  const std::string usage = simUsage();
  for (const char* option : {"--frames DIR", "--frame-seconds S", "--frame-star DX,DY",
                             "--frame-elsign E", "--frame-offset DEG", "--frame-no-wcs"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // No frames unless asked for.
  SimOptions none;
  // With no arguments the parser still gets one entry, the program's name, and must accept it.
  ASSERT_TRUE(parse({}, &none, &error));
  EXPECT_TRUE(none.frames.folder.empty());
}

TEST(SimFrameOptions, AcceptsEveryFrameOptionInBothFormsAndRefusesNonsense) {
  SimOptions o;
  std::string error;
  // The two forms, --name=value and --name value, alternate on purpose. "-1" and "-60.5" stand as
  // entries of their own, so the parser has to take them as values although they begin with a
  // dash.
  ASSERT_TRUE(
      parse({"--frames=/tmp/f", "--frame-seconds", "0.5", "--frame-size=300x200", "--frame-scale",
             "0.4", "--frame-seeing=1.5", "--frame-parity", "-1", "--frame-elsign=+1",
             "--frame-offset", "-60.5", "--frame-rotation=45", "--frame-boresight", "150.5,99",
             "--frame-star=-6.5,2", "--frame-keep", "9", "--frame-no-wcs"},
            &o, &error))
      << error;
  const SimFrameOptions& f = o.frames;
  // These are exact comparisons. Most of the numbers have an exact binary form; 0.4 has none, so
  // it matches only when the parser arrives at the same nearest double as the literal.
  EXPECT_EQ(f.seconds, 0.5);
  EXPECT_EQ(f.width, 300);
  EXPECT_EQ(f.height, 200);
  EXPECT_EQ(f.scale, 0.4);
  EXPECT_EQ(f.seeing, 1.5);
  EXPECT_EQ(f.parity, -1);
  EXPECT_EQ(f.elsign, 1);
  EXPECT_EQ(f.paOffset, -60.5);
  EXPECT_EQ(f.rotation, 45);
  EXPECT_EQ(f.boresightX, 150.5);
  EXPECT_EQ(f.boresightY, 99);
  // No option names this flag: it is false by default, and giving --frame-star turns it on along
  // with the two offsets.
  EXPECT_TRUE(f.placeStar);
  EXPECT_EQ(f.starRight, -6.5);
  EXPECT_EQ(f.starUp, 2);
  EXPECT_EQ(f.keep, 9);
  EXPECT_FALSE(f.worldCoords);
  SimOptions square;
  // A single number stands for both sides: 64 means 64x64.
  ASSERT_TRUE(parse({"--frames", "d", "--frame-size", "64"}, &square, &error)) << error;
  EXPECT_EQ(square.frames.width, 64);
  EXPECT_EQ(square.frames.height, 64);

  // Rows that test another option also give "--frames d", so that a missing folder can't be the
  // reason for the refusal. The last two leave it out on purpose: a frame option without a folder
  // is itself an error. The others cover values out of range, text after a number ("100x"), one
  // coordinate where two are needed, and a value missing at the end.
  const std::vector<std::vector<const char*>> bad = {
      {"--frames", ""},
      {"--frames", "d", "--frame-seconds", "0"},
      {"--frames", "d", "--frame-size", "10"},
      {"--frames", "d", "--frame-size", "100x"},
      {"--frames", "d", "--frame-size", "9000x100"},
      {"--frames", "d", "--frame-scale", "0"},
      {"--frames", "d", "--frame-seeing", "x"},
      {"--frames", "d", "--frame-parity", "2"},
      {"--frames", "d", "--frame-elsign", "0"},
      {"--frames", "d", "--frame-rotation", "400"},
      {"--frames", "d", "--frame-boresight", "1"},
      {"--frames", "d", "--frame-boresight", "2000,5"},
      {"--frames", "d", "--frame-boresight", "0.5,5"},
      {"--frames", "d", "--frame-star", "1"},
      {"--frames", "d", "--frame-star", "4000,0"},
      {"--frames", "d", "--frame-keep", "0"},
      {"--frames", "d", "--frame-keep"},
      {"--frame-seconds", "1"},
      {"--frame-no-wcs"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const char* a : args)
      joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    SimOptions r;
    EXPECT_FALSE(parse(args, &r, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimFrameMaker, TheFieldBelongsToTheTargetAndComesBackWithIt) {
  SimSite site = SimTelescope::defaultSite();
  // A clock that stands still gives every snapshot the same time, so a difference between two
  // frames can come only from the seed or the target.
  SimTelescope telescope(site, [] { return 1.7e9; });
  SimFrameOptions o;
  o.width = o.height = 64;
  o.scale = 2.0; // a wide field: some tens of stars
  // Two makers with the same options must draw the same pixels for the same snapshot and seed,
  // which shows that the field doesn't depend on which maker draws it.
  SimFrameMaker a(o, site), b(o, site);
  const SimFrame first = a.render(telescope.snapshot(), 5);
  EXPECT_EQ(b.render(telescope.snapshot(), 5).pixels, first.pixels);
  EXPECT_NE(a.render(telescope.snapshot(), 6).pixels, first.pixels); // the noise is the seed's

  // A copy taken before the move: it keeps the starting declination while the telescope goes on to
  // another target.
  const SimTelescope::Target target = telescope.target();
  // A new declination takes effect in two steps, setNextDec and then slew, so the snapshot is
  // taken after both.
  telescope.setNextDec(target.decDegrees + 0.5);
  telescope.slew();
  const SimFrame other = a.render(telescope.snapshot(), 5);
  EXPECT_NE(other.pixels, first.pixels);
  // The saved number is sent back as it was. Subtracting 0.5 from the moved value could round
  // differently, and the comparison below allows no difference in any pixel.
  telescope.setNextDec(target.decDegrees);
  telescope.slew();
  EXPECT_EQ(a.render(telescope.snapshot(), 5).pixels, first.pixels);
}

TEST(SimFrameProgram, AFolderThatCannotBeUsedEndsTheProgramWithAMessage) {
  const std::string dir = testenv::freshDir("frames-bad");
  const std::string file = dir + "/file";
  testenv::writeFile(file, "a file where a folder should be");
  struct Case {
    std::string folder;
    std::string message;
  };
  // The first folder exists but is a plain file. The second would lie beneath that file, so making
  // it fails with the system's own text for ENOTDIR.
  const Case cases[] = {
      {file, "zenta-sim: cannot write frames: " + file + " is not a folder\n"},
      {file + "/frames",
       "zenta-sim: cannot write frames: cannot make " + file + "/frames: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Port 0 lets the system pick a free port, so a port in use can't be what ends the program.
    const testenv::Outcome out =
        testenv::runProgram(ZENTA_SIM_PATH, {"--port", "0", "--frames", c.folder});
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.err, c.message);
    EXPECT_EQ(out.out, ""); // it never listened
  }
}
