// Right-stick scrolling: the constants of `Actions::scroll` (declared in
// actions.hpp, implemented in scroll.cpp). The right stick types mouse-wheel
// reports or Page Up / Page Down into the focused session, faster the
// further it is pushed, ignoring the stick's rebound past the centre. The
// rate by tilt is shared with the left stick's repeats (drive.cpp).
//
// Thread: any; everything here is a constant or a pure function.
#pragma once

#include <string_view>

namespace velkor::daemon {

// A tilt below this counts as centred (also the controller test's limit).
inline constexpr int SCROLL_DEADZONE = 12000;
// How long after centring a reversal is ignored.
inline constexpr double SCROLL_REBOUND_SECONDS = 0.25;
// The tilt at which the strength reaches 1.
inline constexpr int SCROLL_FULL_SCALE = 32767;

// How hard a stick is pushed: 0 at `threshold`, 1 at SCROLL_FULL_SCALE, in a
// straight line. Not clamped: a tilt of 32768 (the far end of a negative
// axis) gives a little above 1, one below `threshold` less than 0.
inline double tilt_strength(int tilt, int threshold) {
  return static_cast<double>(tilt - threshold) / (SCROLL_FULL_SCALE - threshold);
}

// The pause between two steps at `strength`: `slowest` at 0, `fastest` at 1.
inline double step_interval(double strength, double slowest, double fastest) {
  return slowest - (slowest - fastest) * strength;
}

struct ScrollTexts {
  std::string_view up;
  std::string_view down;
};
// Mouse-wheel reports, SGR encoding: button 64 wheel up, 65 down, column 2,
// row 5.
inline constexpr ScrollTexts WHEEL = {"\x1b[<64;2;5M", "\x1b[<65;2;5M"};
// Page Up and Page Down.
inline constexpr ScrollTexts PAGE = {"\x1b[5~", "\x1b[6~"};

}  // namespace velkor::daemon
