// The drive loop: the normal-mode daemon's main task. Each pass checks its
// parent, looks at the pause flag (at most every 0.1 s), drains the
// controller's button changes and runs their bound actions, repeats held
// stick directions, scrolls with the right stick, repeats push-to-talk and
// fires the long press of `start`. Between passes the loop sleeps until
// something can happen: a controller's input, a hot-plug, or the next due
// time of work under way (see pass_wait.hpp); passes stay at least 5 ms
// apart, and a controller without a device node keeps a pass every 5 ms.
//
// `Driver` holds the loop's state and runs the steps of one pass; it reads
// time only through the injected clock, so every timing, and when the next
// pass is due, can be tested without a controller or a terminal. `drive` is
// the loop itself: the only place that reads the real clock, polls the
// controller and waits.
//
// Thread and loop: the daemon's single io_context thread; nothing is locked.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/daemon/actions.hpp"
#include "velkor/daemon/light.hpp"
#include "velkor/daemon/pad.hpp"
#include "velkor/host/terminal_host.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::daemon {

inline constexpr std::string_view READY_LINE = "[velkor] ready — waiting for a controller";
inline constexpr std::string_view PARENT_GONE_LINE = "[velkor] menu bar app gone — exiting";
// The shortest pause between two passes.
inline constexpr double PASS_SECONDS = 0.005;
// The longest time between two looks at the pause flag.
inline constexpr double PAUSE_CHECK_SECONDS = 0.1;
// How long the focused pane's program, once looked up, serves the presses
// that follow while none of them runs an action in the terminal (only
// settings with program tables look it up).
inline constexpr double PROGRAM_CACHE_SECONDS = 0.25;
// Written when the bindings that apply at a press change from those of the
// press before (only with program tables): the program whose table applies,
// or BINDINGS_EVERYWHERE for `[buttons]` and the defaults.
inline constexpr std::string_view BINDINGS_LINE_PREFIX = "[velkor] bindings: ";
inline constexpr std::string_view BINDINGS_EVERYWHERE = "everywhere";

// One failure line per spell: a failure whose error text is the same as the
// one before, with no success between, writes nothing. So a step that keeps
// failing for one cause (tmux gone, tmux not answering) writes its line
// once, not on every pass or every press.
class FailureSpell {
 public:
  // Whether the failure `error` starts a new spell (and is to be written).
  bool starts(const std::string& error);
  // The step succeeded: the next failure is written again.
  void ended() { last_.reset(); }

 private:
  std::optional<std::string> last_;
};

class Driver {
 public:
  using Clock = std::function<double()>;

  // Reads `hold` (close_tab_hold_seconds) at once: throws std::runtime_error
  // when it is not a number. `actions` and `config` must outlive the Driver.
  Driver(Actions& actions, const Settings& config, Clock clock);

  Actions& actions;
  const Settings& config;
  const double hold;
  // When `start` went down; absent while it is up, after its long press
  // fired, and after a pause.
  std::optional<double> start_down_at;
  // Button → time its next repeat is due, in the order the buttons came.
  std::vector<std::pair<std::string, double>> stick_repeat_at;
  bool paused = false;
  double pause_checked = 0.0;

  // Looks at the pause flag (`flag_exists`) when more than 0.1 s passed
  // since the last look. Entering the pause forgets repeats, a held `start`
  // and the push-to-talk session, and lets go of a key that push-to-talk
  // holds down in key mode.
  asio::awaitable<void> check_pause(const std::function<bool()>& flag_exists);
  // The state a paused pass clears (the caller drains the controller).
  void forget_held();

  // Handles one button change: focus, `start`'s timing, the repeat entry,
  // the debug line, the bound action. Every failure is written as a line.
  // A press takes its action from the program tables of the focused pane's
  // program (looked up at most every PROGRAM_CACHE_SECONDS, and again after
  // any action but push-to-talk: one may move the focus, keys or text may
  // end the program); its repeats and its release keep that action whatever
  // the pane runs meanwhile. After a press, the tab in view no longer waits
  // (host.seen_in_view).
  asio::awaitable<void> handle_change(const ButtonChange& change);
  // Runs the repeats that are due, with the left stick's tilt.
  asio::awaitable<void> repeat_pass(Tilt left_tilt);
  // Scrolls with the right stick's value.
  asio::awaitable<void> scroll(int right_y);
  // The push-to-talk repeat.
  asio::awaitable<void> push_to_talk();
  // Fires the long press of `start` once it was held for `hold` seconds.
  asio::awaitable<void> long_press();
  // Called when the long press fires, before its action runs.
  std::function<void()> long_press_fired;

  // When a pass next has work to do although no controller event comes, as
  // a monotonic time: the first due stick repeat, scroll step (`right_y` is
  // the right stick's last value), push-to-talk space or long press of
  // `start`; and, while any of these or a held push-to-talk key is under
  // way, the next look at the pause flag, so that a pause still stops them
  // within 0.1 s. While paused only that look can be due, when the right
  // stick would scroll once the pause ends. None when nothing is under way.
  // A setting that a step cannot read makes the step due now: it then fails
  // on every pass, as the step itself reports.
  std::optional<double> next_due(int right_y) const;

 private:
  // Runs `action`; a failure becomes "[velkor] {label} failed: {error}".
  asio::awaitable<bool> run_guarded(const std::string& action, bool pressed,
                                    const std::string& label);
  asio::awaitable<bool> picker_shows();
  // handle_change but the look at the tab in view.
  asio::awaitable<void> apply_change(const ButtonChange& change);
  // Tells the host that the person used the tab in view; never throws.
  asio::awaitable<void> seen_in_view();
  // The focused pane's program for a press, from the cache while it is
  // fresh; absent when the host cannot tell.
  asio::awaitable<std::optional<std::string>> focused_program();
  // Forgets the program looked up once `action` ran: every action but
  // push-to-talk may move the focus or end the program.
  void forget_program_after(const std::string& action);
  // The action that `button` started with at its press, if it is held.
  const std::string* held_action(std::string_view button) const;
  // When the scroll step is next due; none while it waits for the stick.
  std::optional<double> scroll_due(int right_y) const;
  // Writes LINE_PREFIX + label + " failed: " + error once per spell.
  static void report(FailureSpell& spell, const std::string& label, const std::string& error);

  Clock clock_;
  FailureSpell focus_spell_, run_spell_, repeat_spell_, scroll_spell_;
  // Whether push-to-talk in key mode holds its key down.
  bool ptt_key_down_ = false;
  // Button → the action its press ran, while it is held.
  std::vector<std::pair<std::string, std::string>> held_;
  // The last program looked up, and when; `program_at_` absent: look again.
  std::optional<std::string> program_;
  std::optional<double> program_at_;
  // The bindings the last BINDINGS_LINE_PREFIX line named.
  std::optional<std::string> bindings_shown_;
};

// The drive loop over `app`, connected, with the settings, the controller
// reader and its light that the daemon made before it waited for the host. Builds the
// executor, writes READY_LINE and runs passes for ever; each pass also
// writes the push-to-talk keys that a new virtual keyboard held back once
// they are due (post_key.hpp), and the loop wakes for them. Ends the process
// with status 0 (after PARENT_GONE_LINE) when the parent named by
// VELKOR_PARENT_PID is gone. Throws when the start fails (a setting,
// VELKOR_PARENT_PID); never returns otherwise.
asio::awaitable<void> drive(host::TerminalHost& app, const Settings& config, Pad& pad,
                            Light& light);

}  // namespace velkor::daemon
