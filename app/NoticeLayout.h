#pragma once
// The arithmetic of a notice window, free of any window so that tests can check it on plain
// numbers. The rules are stated in screen points with the origin at the bottom left of the main
// screen and y growing upward; toTopLeft() turns a rectangle into Qt's top-left coordinates.
#include <string>
#include <vector>

namespace notice_layout {

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// Where the next notice's content rectangle puts its left and top edges.
struct Cascade {
  float cx = 0;
  float cy = 0;
};

inline constexpr double kBaseWidth = 380;
inline constexpr double kBaseHeight = 100;
inline constexpr float kCascadeStep = 20;

// Splits a message at every carriage return and line feed, dropping empty pieces.
std::vector<std::string> splitLines(const char* message);

// The content size for lines measured as (width, height) each.
Size contentSize(const std::vector<Size>& lineSizes);

// The cascade rules for the next notice of the given size inside the visible frame (bottom-left
// coordinates). listEmpty resets the cascade point first. Returns the content rectangle
// (bottom-left coordinates) and leaves cascade at the point for the notice after it.
Rect place(Cascade& cascade, bool listEmpty, const Rect& visibleFrame, const Size& size);

// Room kept above a notice's content for its title bar, and between a notice and a window it
// keeps off.
inline constexpr double kTitleBar = 30;
inline constexpr double kWindowGap = 8;

// A notice's content rectangle moved, by as little as it takes, so that the notice with its
// title bar covers none of the given window frames (the windows the observer works in) and stays
// inside the visible frame; unchanged when it covers none already, and when no such place
// exists. Bottom-left coordinates throughout.
Rect avoid(const Rect& content, const std::vector<Rect>& windows, const Rect& visibleFrame);

// Rectangles inside the content, from its bottom edge.
Rect lineFrame(int index, double lineHeight, const Size& content);
Rect buttonFrame(const Size& content);
Rect iconFrame(const Size& content);

// A rectangle of a space of the given height with its origin at the bottom left, in the same
// space with its origin at the top left (Qt's screen and widget coordinates).
Rect toTopLeft(const Rect& bottomLeft, double spaceHeight);

// The icon's resource name for a level. hasAppIcon tells whether the application's own icon (the
// executable's name in lower case) is among the resources.
std::string iconName(int level, const std::string& appName, bool hasAppIcon);

} // namespace notice_layout
