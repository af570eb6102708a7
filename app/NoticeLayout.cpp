/*
 * Computes where a notice window goes and how its parts are arranged, using numbers only. A
 * message is split into lines, their measured sizes give the content size, place() takes the next
 * cascade position and avoid() shifts it off the given windows. The cascade point belongs to the
 * caller and is changed by each place() call, so calls must follow the order in which notices
 * open. The other functions keep no state.
 */
#include "NoticeLayout.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace notice_layout {

std::vector<std::string> splitLines(const char* message) {
  std::vector<std::string> lines;
  if (!message) return lines;
  std::string piece;
  for (const char* p = message; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      // Skipping empty pieces makes CR LF count as one break: "a\r\n\nb" gives "a" and "b". The
      // clear() below is needed because a moved-from string has no guaranteed content.
      if (!piece.empty()) lines.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += *p;
    }
  }
  if (!piece.empty()) lines.push_back(std::move(piece));
  return lines;
}

Size contentSize(const std::vector<Size>& lineSizes) {
  Size s{kBaseWidth, kBaseHeight};
  for (size_t i = 0; i < lineSizes.size(); ++i) {
    const Size& line = lineSizes[i];
    // A text of 250 fits the base width of 380; one of 251 widens the content to 381. The first
    // line's height is already part of the base height, so only later lines add to it.
    if (line.width + 10 > 260) s.width = std::max(s.width, line.width + 130);
    if (i > 0) s.height += line.height + 4;
  }
  return s;
}

// cx is the left edge and cy the top edge. In an empty list on a 1920 by 1040 frame at the origin,
// a 380 by 100 notice gets cx 770 and cy 760, so its bottom is at 660; the next starts from 790
// and 740.
Rect place(Cascade& cascade, bool listEmpty, const Rect& visible, const Size& size) {
  if (listEmpty) {
    cascade.cx = static_cast<float>((visible.width - kBaseWidth) / 2);
    cascade.cy = static_cast<float>(2 * (visible.height + kBaseHeight) / 3);
  }
  if (cascade.cx + size.width > visible.x + visible.width)
    cascade.cx = static_cast<float>(visible.x);
  // A notice at least as tall as cy would have its bottom edge at zero or lower, so the cascade
  // restarts three quarters of the way up the frame.
  if (size.height >= cascade.cy)
    cascade.cy = static_cast<float>(visible.y + 3 * visible.height / 4);
  const Rect content{cascade.cx, cascade.cy - size.height, size.width, size.height};
  cascade.cx += kCascadeStep;
  cascade.cy -= kCascadeStep;
  return content;
}

namespace {

// The notice as it covers the screen: its content, the title bar above it and a margin around.
Rect covered(const Rect& content) {
  return {content.x - kWindowGap, content.y - kWindowGap, content.width + 2 * kWindowGap,
          content.height + kTitleBar + 2 * kWindowGap};
}

// Strict comparisons: rectangles that only touch do not overlap, so avoid() can accept a place
// exactly kWindowGap away from a window.
bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const Rect& r, const Rect& frame) {
  return r.x >= frame.x && r.y >= frame.y && r.x + r.width <= frame.x + frame.width &&
         r.y + r.height + kTitleBar <= frame.y + frame.height;
}

bool coversAny(const Rect& content, const std::vector<Rect>& windows) {
  const Rect c = covered(content);
  return std::any_of(windows.begin(), windows.end(), [&](const Rect& w) { return overlaps(c, w); });
}

} // namespace

// Tries every pairing of the candidate x and y values. With content at (770, 660) sized 380 by
// 100, a window at (700, 500) sized 500 by 400 and a 1920 by 1040 frame, moving above to y 908
// costs 248, less than below (298), right (438) or left (458).
Rect avoid(const Rect& content, const std::vector<Rect>& windows, const Rect& visible) {
  if (!coversAny(content, windows)) return content;
  // Beside, above or below some window, or where it was on the other axis: the nearest of these
  // that is free and on the screen.
  std::vector<double> xs{content.x};
  std::vector<double> ys{content.y};
  for (const Rect& w : windows) {
    xs.push_back(w.x + w.width + kWindowGap);
    xs.push_back(w.x - content.width - kWindowGap);
    ys.push_back(w.y - content.height - kTitleBar - kWindowGap);
    ys.push_back(w.y + w.height + kWindowGap);
  }
  Rect best = content;
  // Negative means nothing found yet; if that remains so, the original content is returned.
  double bestDistance = -1;
  for (double x : xs) {
    for (double y : ys) {
      const Rect r{x, y, content.width, content.height};
      if (!inside(r, visible) || coversAny(r, windows)) continue;
      const double d = std::hypot(x - content.x, y - content.y);
      if (bestDistance < 0 || d < bestDistance) {
        best = r;
        bestDistance = d;
      }
    }
  }
  return best;
}

Rect lineFrame(int index, double lineHeight, const Size& content) {
  return {95, (content.height - 40) - index * (lineHeight + 4), content.width - 120,
          lineHeight + 3};
}

Rect buttonFrame(const Size& content) {
  return {content.width / 4 + 105, 15, 60, 25};
}

Rect iconFrame(const Size& content) {
  return {17, content.height - 90, 70, 70};
}

// Applying it twice with the same height gives the rectangle back: in a space 1040 high, y 660
// with height 100 becomes 280, and 280 becomes 660.
Rect toTopLeft(const Rect& r, double spaceHeight) {
  return {r.x, spaceHeight - (r.y + r.height), r.width, r.height};
}

std::string iconName(int level, const std::string& appName, bool hasAppIcon) {
  if (level == 2) return "AlertStopIcon";
  if (level == 1) return "AlertCautionIcon";
  if (!hasAppIcon) return "AlertNoteIcon";
  std::string lower = appName;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

} // namespace notice_layout
