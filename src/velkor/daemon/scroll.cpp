// Actions::scroll: the right stick scrolls the focused session.
#include "velkor/daemon/scroll.hpp"

#include <cstdlib>

#include "velkor/daemon/actions.hpp"

namespace velkor::daemon {

asio::awaitable<void> Actions::scroll(int value) {
  const int tilt = std::abs(value);
  const std::string& mode = config.options.right_stick_scroll;
  const double t = now();
  if (tilt < SCROLL_DEADZONE || (mode != "wheel" && mode != "page")) {
    if (!scroll_centered_at) scroll_centered_at = t;
    co_return;
  }
  const int direction = value < 0 ? -1 : 1;
  const double centred_for = scroll_centered_at ? t - *scroll_centered_at : 0.0;
  if (direction == -scroll_dir && centred_for < SCROLL_REBOUND_SECONDS) co_return;
  // Not clamped: −32768 gives a strength a little above 1.
  const double strength = tilt_strength(tilt, SCROLL_DEADZONE);
  const double slowest = config.options.scroll_slowest_seconds;
  const double fastest = config.options.scroll_fastest_seconds;
  const double interval = step_interval(strength, slowest, fastest);
  if (t - scroll_last < interval) co_return;

  scroll_last = t;
  scroll_dir = direction;
  scroll_centered_at.reset();
  co_await focus_terminal();
  const ScrollTexts& texts = mode == "wheel" ? WHEEL : PAGE;
  try {
    co_await app.send_scroll_to_focus(std::string(direction < 0 ? texts.up : texts.down),
                                      direction < 0);
  } catch (const host::NoPaneInView&) {
    // Nothing on screen to scroll: the step still counts.
  }
}

}  // namespace velkor::daemon
