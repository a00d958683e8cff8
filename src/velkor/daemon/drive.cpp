// The drive loop and the steps of its passes.
#include "velkor/daemon/drive.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "velkor/daemon/alerts.hpp"
#include "velkor/daemon/controller_watch.hpp"
#include "velkor/daemon/debug.hpp"
#include "velkor/daemon/light.hpp"
#include "velkor/daemon/monotonic.hpp"
#include "velkor/daemon/parent_watch.hpp"
#include "velkor/daemon/pass_wait.hpp"
#include "velkor/daemon/post_key.hpp"
#include "velkor/daemon/rumble.hpp"
#include "velkor/daemon/scroll.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/bindings.hpp"

namespace velkor::daemon {

Driver::Driver(Actions& actions, const Settings& config, Clock clock)
    : actions(actions),
      config(config),
      hold(config.options.close_tab_hold_seconds),
      clock_(std::move(clock)) {}

bool FailureSpell::starts(const std::string& error) {
  if (last_ == error) return false;
  last_ = error;
  return true;
}

void Driver::report(FailureSpell& spell, const std::string& label, const std::string& error) {
  if (spell.starts(error)) write_line(std::string(LINE_PREFIX) + label + " failed: " + error);
}

asio::awaitable<bool> Driver::run_guarded(const std::string& action, bool pressed,
                                          const std::string& label) {
  // Repeats fire many times a second: their failures are a spell of their
  // own, apart from those of presses.
  FailureSpell& spell = label.ends_with(" repeat") ? repeat_spell_ : run_spell_;
  try {
    co_await actions.run(action, pressed);
    // Releases mostly do nothing, so only a press that went through ends
    // the spell.
    if (pressed) spell.ended();
    co_return true;
  } catch (const std::exception& error) {
    report(spell, label, error.what());
    co_return false;
  }
}

// A picker check that fails counts as "no picker": the press then behaves as
// outside the picker, and `run`, which looks again, reports the failure.
asio::awaitable<bool> Driver::picker_shows() {
  try {
    co_return co_await actions.in_picker();
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<std::optional<std::string>> Driver::focused_program() {
  const double now = clock_();
  if (program_at_ && now - *program_at_ <= PROGRAM_CACHE_SECONDS) co_return program_;
  try {
    program_ = co_await actions.app.focused_program();
  } catch (const std::exception&) {
    // The general bindings serve; the action itself reports a host that
    // does not answer.
    program_.reset();
  }
  program_at_ = now;
  co_return program_;
}

const std::string* Driver::held_action(std::string_view button) const {
  for (const auto& [name, action] : held_)
    if (name == button) return &action;
  return nullptr;
}

void Driver::forget_held() {
  held_.clear();
  stick_repeat_at.clear();
  start_down_at.reset();
  actions.ptt_session.reset();
}

asio::awaitable<void> Driver::check_pause(const std::function<bool()>& flag_exists) {
  const double now = clock_();
  if (now - pause_checked <= PAUSE_CHECK_SECONDS) co_return;
  pause_checked = now;
  const bool was_paused = paused;
  paused = flag_exists();
  if (paused && !was_paused && ptt_key_down_) {
    // The trigger's release during the pause is never seen: let go of the
    // key now so that it does not stay down in the user's applications.
    ptt_key_down_ = false;
    co_await run_guarded("push_to_talk", false, "push_to_talk");
  }
}

asio::awaitable<void> Driver::handle_change(const ButtonChange& change) {
  co_await apply_change(change);
  // Any press, once its action ran (`next_alert` needs the tab in view to
  // still wait), tells that the person is at the tab in view.
  if (change.pressed) co_await seen_in_view();
}

asio::awaitable<void> Driver::apply_change(const ButtonChange& change) {
  const std::string& button = change.button;
  const bool pressed = change.pressed;
  if (pressed) {
    try {
      co_await actions.focus_terminal();
      focus_spell_.ended();
    } catch (const std::exception& error) {
      report(focus_spell_, "focus", error.what());
    }
  }
  if (button == "start") {
    if (pressed) {
      start_down_at = clock_();
    } else {
      start_down_at.reset();
    }
    co_return;
  }

  // A press finds its action; a release ends the action its press began.
  const std::string* found = nullptr;
  std::string held;
  if (pressed) {
    std::optional<std::string> program;
    if (!config.programs.empty()) {
      program = co_await focused_program();
      const std::string shown = program && has_program_table(config, *program)
                                    ? *program
                                    : std::string(BINDINGS_EVERYWHERE);
      if (bindings_shown_ != shown) {
        bindings_shown_ = shown;
        write_line(std::string(BINDINGS_LINE_PREFIX) + shown);
      }
    }
    found = binding_for(config, program, button);
    std::erase_if(held_, [&](const auto& e) { return e.first == button; });
    if (found != nullptr) held_.emplace_back(button, *found);
  } else {
    auto entry =
        std::find_if(held_.begin(), held_.end(), [&](const auto& e) { return e.first == button; });
    if (entry != held_.end()) {
      held = std::move(entry->second);
      held_.erase(entry);
      found = &held;
    } else {
      found = config.binding(button);
    }
  }
  const std::string binding = found != nullptr ? *found : std::string();
  const bool bound = found != nullptr && !found->empty();

  bool repeats = button.starts_with("stick_") && bound && binding.starts_with("arrow_");
  if (pressed && table_find(PICKER_ARROWS, binding) != nullptr) {
    repeats = co_await picker_shows();
  }
  if (repeats && pressed) {
    const double due = clock_() + config.options.stick_repeat_delay_seconds;
    auto entry = std::find_if(stick_repeat_at.begin(), stick_repeat_at.end(),
                              [&](const auto& e) { return e.first == button; });
    if (entry != stick_repeat_at.end()) {
      entry->second = due;
    } else {
      stick_repeat_at.emplace_back(button, due);
    }
  } else if (!pressed) {
    std::erase_if(stick_repeat_at, [&](const auto& e) { return e.first == button; });
  }

  if (DEBUG) {
    write_line(std::string(LINE_PREFIX) + button + (pressed ? " down" : " up") + " -> " +
               (found != nullptr ? binding : "None"));
  }
  if (!bound) co_return;
  if (binding == "push_to_talk" && config.options.push_to_talk_mode != "claude")
    ptt_key_down_ = pressed;
  co_await run_guarded(binding, pressed, binding);
  if (pressed) forget_program_after(binding);
}

asio::awaitable<void> Driver::seen_in_view() {
  // A failure here is the press's own to report, if any.
  try {
    co_await actions.app.seen_in_view();
  } catch (const std::exception&) {
  }
}

void Driver::forget_program_after(const std::string& action) {
  // A focus move, a new tab or pane, or keys and text that the program may
  // end on (`q` in less, Enter at a prompt): the next press looks it up.
  if (action != "push_to_talk") program_at_.reset();
}

asio::awaitable<void> Driver::repeat_pass(Tilt left_tilt) {
  const double now = clock_();
  const auto entries = stick_repeat_at;
  for (const auto& [button, due] : entries) {
    if (now < due) continue;
    const std::string* found = held_action(button);
    if (found == nullptr) found = config.binding(button);
    const std::string binding = found != nullptr ? *found : std::string();
    auto entry = [&] {
      return std::find_if(stick_repeat_at.begin(), stick_repeat_at.end(),
                          [&](const auto& e) { return e.first == button; });
    };
    if (table_find(PICKER_ARROWS, binding) != nullptr) {
      bool shows = false;
      try {
        shows = co_await actions.in_picker();
      } catch (const std::exception& error) {
        // A repeat that cannot tell whether the picker still shows stops.
        report(repeat_spell_, button + " repeat", error.what());
      }
      if (!shows) {
        if (auto it = entry(); it != stick_repeat_at.end()) stick_repeat_at.erase(it);
        continue;
      }
    }
    const int tilt =
        (button == "stick_left" || button == "stick_right") ? left_tilt.x : left_tilt.y;
    // Clamped: a tilt past full scale repeats no faster than at full scale,
    // one between the release and the press thresholds no slower.
    const double strength = std::clamp(tilt_strength(tilt, STICK_THRESHOLD), 0.0, 1.0);
    if (auto it = entry(); it != stick_repeat_at.end()) {
      it->second = now + step_interval(strength, config.options.stick_repeat_slowest_seconds,
                                       config.options.stick_repeat_fastest_seconds);
    }
    co_await run_guarded(binding, true, button + " repeat");
    program_at_.reset();
  }
}

asio::awaitable<void> Driver::scroll(int right_y) {
  const double last_step = actions.scroll_last;
  try {
    co_await actions.scroll(right_y);
    // A step was sent: the spell of failures, if any, is over.
    if (actions.scroll_last != last_step) scroll_spell_.ended();
  } catch (const std::exception& error) {
    report(scroll_spell_, "scroll", error.what());
  }
}

asio::awaitable<void> Driver::push_to_talk() {
  try {
    co_await actions.tick();
  } catch (const std::exception& error) {
    actions.ptt_session.reset();
    write_line(std::string(LINE_PREFIX) + "push_to_talk failed: " + error.what());
  }
}

asio::awaitable<void> Driver::long_press() {
  if (!start_down_at || clock_() - *start_down_at < hold) co_return;
  start_down_at.reset();
  const std::string& action = config.options.start_hold_action;
  if (!action.empty() && long_press_fired) long_press_fired();
  co_await run_guarded(action, true, action);
  forget_program_after(action);
}

namespace {

void keep_earliest(std::optional<double>& earliest, double time) {
  if (!earliest || time < *earliest) earliest = time;
}

}  // namespace

// Mirrors Actions::scroll: a step is due `interval` after the last one, and
// a reversal not before SCROLL_REBOUND_SECONDS after the stick was centred.
std::optional<double> Driver::scroll_due(int right_y) const {
  const int tilt = std::abs(right_y);
  const std::string& mode = config.options.right_stick_scroll;
  // A centred stick waits for its next move; the pass that handled the
  // centring already noted when it came.
  if (tilt < SCROLL_DEADZONE || (mode != "wheel" && mode != "page")) return std::nullopt;
  const int direction = right_y < 0 ? -1 : 1;
  // Not clamped, as in Actions::scroll.
  const double strength = tilt_strength(tilt, SCROLL_DEADZONE);
  const double slowest = config.options.scroll_slowest_seconds;
  const double fastest = config.options.scroll_fastest_seconds;
  double due = actions.scroll_last + step_interval(strength, slowest, fastest);
  if (direction == -actions.scroll_dir) {
    // A reversal seen without the stick passing the centre never scrolls.
    if (!actions.scroll_centered_at) return std::nullopt;
    due = std::max(due, *actions.scroll_centered_at + SCROLL_REBOUND_SECONDS);
  }
  return due;
}

std::optional<double> Driver::next_due(int right_y) const {
  const double pause_look = pause_checked + PAUSE_CHECK_SECONDS;
  if (paused) {
    if (std::abs(right_y) < SCROLL_DEADZONE) return std::nullopt;
    if (config.options.right_stick_scroll == "off") return std::nullopt;
    return pause_look;
  }
  std::optional<double> due;
  for (const auto& [button, at] : stick_repeat_at) keep_earliest(due, at);
  if (start_down_at) keep_earliest(due, *start_down_at + hold);
  if (actions.ptt_session)
    keep_earliest(due, actions.ptt_last + config.options.push_to_talk_repeat_seconds);
  if (std::optional<double> scroll_at = scroll_due(right_y)) keep_earliest(due, *scroll_at);
  if (due || ptt_key_down_) keep_earliest(due, pause_look);
  return due;
}

asio::awaitable<void> drive(host::TerminalHost& app, const Settings& config, Pad& pad,
                            Light& light) {
  Actions actions(app, config, monotonic_seconds);
  Driver driver(actions, config, monotonic_seconds);
  const auto executor = co_await asio::this_coro::executor;
  ParentWatch parent(executor, read_parent_pid());
  Rumble rumble(executor, pad);
  driver.long_press_fired = [&config, &rumble] {
    if (config.options.rumble_on_long_press) rumble.pulse(LONG_PRESS_RUMBLE_SECONDS);
  };
  write_line(READY_LINE);
  follow_alerts(app, config, rumble, light);
  // Presses made while the daemon waited for the host are not run late; the
  // reader's connect lines still come, after the ready line.
  for (const ButtonChange& stale : pad.poll()) (void)stale;

  auto end_with_parent = [&app, &light] {
    write_line(PARENT_GONE_LINE);
    app.close();
    light.set_waiting(false);
    ::_exit(0);
  };
  if (parent.tells_end()) {
    // Ends the daemon the moment its parent ends, even while it sleeps.
    asio::co_spawn(
        executor,
        [&parent, end_with_parent]() -> asio::awaitable<void> {
          co_await parent.wait_gone();
          end_with_parent();
        },
        asio::detached);
  }
  const std::filesystem::path& pause_flag = paths().PAUSE_FLAG;
  auto flag_exists = [&pause_flag] {
    std::error_code ec;
    return std::filesystem::exists(pause_flag, ec);
  };
  PassWait wait(executor);
  ControllerWatch controllers(wait);
  bool first_pass = true;
  for (;;) {
    // The first pass looks even when the kernel tells the parent's end: a
    // VELKOR_PARENT_PID that is not the parent ends the daemon there.
    if ((first_pass || !parent.tells_end()) && parent.gone()) end_with_parent();
    first_pass = false;
    co_await driver.check_pause(flag_exists);
    if (driver.paused) {
      for (const ButtonChange& ignored : pad.poll()) (void)ignored;
      driver.forget_held();
    } else {
      for (const ButtonChange& change : pad.poll()) co_await driver.handle_change(change);
      co_await driver.repeat_pass(pad.left_tilt);
      co_await driver.scroll(pad.right_y);
      co_await driver.push_to_talk();
      co_await driver.long_press();
    }
    // Keys that a new virtual keyboard held back, paused or not: a key let
    // go of at the pause is among them.
    try {
      flush_posted_keys();
    } catch (const std::exception& error) {
      write_line(std::string(LINE_PREFIX) + "push_to_talk failed: " + error.what());
    }
    controllers.follow(pad);
    light.follow();
    PassPlan plan;
    plan.last_pass_end = monotonic_seconds();
    plan.gap = PASS_SECONDS;
    plan.due = driver.next_due(pad.right_y);
    if (const std::optional<double> keys_due = posted_keys_due())
      plan.due = plan.due ? std::min(*plan.due, *keys_due) : *keys_due;
    controllers.plan(plan);
    co_await wait.until(next_pass_at(plan), plan.last_pass_end + PASS_SECONDS);
  }
}

}  // namespace velkor::daemon
