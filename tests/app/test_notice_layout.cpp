// The notice's layout arithmetic, checked on plain numbers in the bottom-left coordinates the
// rules are stated in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NoticeLayout.h"

using namespace notice_layout;

namespace {

struct SizeCase {
  const char* name;
  std::vector<Size> lines;
  Size expected;
};

TEST(NoticeLayout, ContentSizeFollowsWidestLineAndLinesAfterTheFirst) {
  const SizeCase cases[] = {
      {"no lines", {}, {380, 100}},
      {"one line 250 wide keeps 380", {{250, 17}}, {380, 100}},
      {"exactly at the limit keeps 380", {{250, 17}, {249.9, 15}}, {380, 119}},
      {"a line 300 wide makes 430", {{300, 17}}, {430, 100}},
      {"a later wide line counts too", {{100, 17}, {310, 15}}, {440, 119}},
      {"three lines of 15 after a bold one", {{200, 17}, {120, 15}, {90, 15}}, {380, 138}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Size s = contentSize(c.lines);
    EXPECT_DOUBLE_EQ(s.width, c.expected.width);
    EXPECT_DOUBLE_EQ(s.height, c.expected.height);
  }
}

TEST(NoticeLayout, LinesButtonAndIconSitWhereTheRulesPutThem) {
  const Size content{380, 138};
  // Lines after the first are 15 high: 98, 79 and 60 from the content's bottom.
  EXPECT_EQ(lineFrame(0, 15, content), (Rect{95, 98, 260, 18}));
  EXPECT_EQ(lineFrame(1, 15, content), (Rect{95, 79, 260, 18}));
  EXPECT_EQ(lineFrame(2, 15, content), (Rect{95, 60, 260, 18}));
  EXPECT_EQ(buttonFrame(content), (Rect{200, 15, 60, 25}));
  EXPECT_EQ(iconFrame(content), (Rect{17, 48, 70, 70}));
  // A wider notice moves the button right by a quarter of the extra width.
  EXPECT_EQ(buttonFrame({430, 100}), (Rect{212.5, 15, 60, 25}));
}

struct PlaceCase {
  const char* name;
  Rect visible;
  Cascade before;
  bool listEmpty;
  Size size;
  Rect expected; // content rectangle, bottom-left coordinates
  Cascade after; // the point for the next notice
};

TEST(NoticeLayout, CascadeRules) {
  const Rect screen{0, 0, 1280, 800};
  const Rect offsetScreen{0, 30, 1280, 770}; // a bar along the bottom
  const PlaceCase cases[] = {
      {"first notice opens at the reset point",
       screen,
       {0, 0},
       true,
       {380, 100},
       {450, 500, 380, 100},
       {470, 580}},
      {"the next one 20 right and 20 lower",
       screen,
       {470, 580},
       false,
       {380, 100},
       {470, 480, 380, 100},
       {490, 560}},
      {"an emptied list resets whatever the point was",
       screen,
       {900, 130},
       true,
       {380, 100},
       {450, 500, 380, 100},
       {470, 580}},
      {"past the right edge wraps to the left edge",
       screen,
       {901, 400},
       false,
       {380, 100},
       {0, 300, 380, 100},
       {20, 380}},
      {"exactly at the right edge stays",
       screen,
       {900, 400},
       false,
       {380, 100},
       {900, 300, 380, 100},
       {920, 380}},
      {"a wider notice wraps earlier",
       screen,
       {851, 400},
       false,
       {430, 100},
       {0, 300, 430, 100},
       {20, 380}},
      {"as high as the top goes to three quarters up",
       screen,
       {100, 138},
       false,
       {380, 138},
       {100, 462, 380, 138},
       {120, 580}},
      {"the top rule counts from the visible bottom",
       offsetScreen,
       {100, 90},
       false,
       {380, 100},
       {100, 507.5, 380, 100},
       {120, 587.5}},
      {"no screen: everything at the origin",
       {0, 0, 0, 0},
       {0, 0},
       true,
       {380, 100},
       {0, -100, 380, 100},
       {20, -20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cascade cascade = c.before;
    const Rect r = place(cascade, c.listEmpty, c.visible, c.size);
    EXPECT_EQ(r, c.expected);
    EXPECT_FLOAT_EQ(cascade.cx, c.after.cx);
    EXPECT_FLOAT_EQ(cascade.cy, c.after.cy);
  }
}

TEST(NoticeLayout, ToTopLeftFlipsAroundTheSpaceHeight) {
  // The content's top edge at cy = 600 of an 800-high screen is 200 below the screen's top.
  EXPECT_EQ(toTopLeft({450, 500, 380, 100}, 800), (Rect{450, 200, 380, 100}));
  // Inside a 138-high content, the button 15 above the bottom is 98 below the top.
  EXPECT_EQ(toTopLeft({200, 15, 60, 25}, 138), (Rect{200, 98, 60, 25}));
}

TEST(NoticeLayout, SplitLinesDropsEmptyPieces) {
  struct Case {
    const char* name;
    const char* message;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"start-up warning",
       "Warning: AppNap enabled\rPlease restart the GUI",
       {"Warning: AppNap enabled", "Please restart the GUI"}},
      {"CR LF pairs and a blank line", "first\r\n\r\nsecond", {"first", "second"}},
      {"only line breaks", "\r\n\n\r", {}},
      {"empty", "", {}},
      {"missing", nullptr, {}},
      {"trailing break", "one\n", {"one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitLines(c.message), c.lines);
  }
}

TEST(NoticeLayout, IconByLevel) {
  struct Case {
    int level;
    bool hasAppIcon;
    const char* name;
  };
  const Case cases[] = {
      {2, true, "AlertStopIcon"},  {1, true, "AlertCautionIcon"}, {0, true, "skyjogger"},
      {3, true, "skyjogger"},      {-1, true, "skyjogger"},       {0, false, "AlertNoteIcon"},
      {3, false, "AlertNoteIcon"}, {2, false, "AlertStopIcon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(iconName(c.level, "Skyjogger", c.hasAppIcon), c.name);
  }
}

} // namespace

namespace {

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

// A notice keeps off the windows the observer works in where the screen has room: moved by as
// little as it takes, title bar included, and left where it was when it covers none of them or
// no place is free. Before, notices landed over the configuration window's OK.
TEST(NoticeLayout, ANoticeKeepsOffTheWindowsTheObserverWorksIn) {
  const Rect screen{0, 0, 1280, 800};
  const Rect jog{400, 300, 440, 420}; // bottom-left coordinates
  const Rect notice{450, 500, 380, 100};
  const Rect moved = avoid(notice, {jog}, screen);
  EXPECT_NE(moved, notice);
  // The notice with its title bar and margin is clear of the window, and on the screen.
  const Rect covered{moved.x - kWindowGap, moved.y - kWindowGap, moved.width + 2 * kWindowGap,
                     moved.height + kTitleBar + 2 * kWindowGap};
  EXPECT_FALSE(overlap(covered, jog));
  EXPECT_GE(moved.x, screen.x);
  EXPECT_GE(moved.y, screen.y);
  EXPECT_LE(moved.x + moved.width, screen.x + screen.width);
  EXPECT_LE(moved.y + moved.height + kTitleBar, screen.y + screen.height);
  EXPECT_EQ(moved.width, notice.width);
  EXPECT_EQ(moved.height, notice.height);
  // The nearest free place: straight below the window (above it is off the screen, beside it
  // farther).
  EXPECT_EQ(moved, (Rect{notice.x, jog.y - notice.height - kTitleBar - kWindowGap, notice.width,
                         notice.height}));

  // Two windows side by side: the notice goes clear of both.
  const Rect config{850, 250, 420, 500};
  const Rect both = avoid(notice, {jog, config}, screen);
  const Rect coveredBoth{both.x - kWindowGap, both.y - kWindowGap, both.width + 2 * kWindowGap,
                         both.height + kTitleBar + 2 * kWindowGap};
  EXPECT_FALSE(overlap(coveredBoth, jog));
  EXPECT_FALSE(overlap(coveredBoth, config));

  // Clear already: unchanged. No room anywhere: unchanged too (it still shows).
  const Rect clear{20, 20, 300, 80};
  EXPECT_EQ(avoid(clear, {jog}, screen), clear);
  EXPECT_EQ(avoid(notice, {screen}, screen), notice);
}
