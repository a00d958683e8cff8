// The drive loop's timing and failure handling with a fake clock and the
// recording fake host: scrolling, stick repeats, the long press of `start`,
// the pause, and the line each failing step writes.
#include "velkor/daemon/drive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "support/run_loop.hpp"
#include "velkor/daemon/scroll.hpp"

namespace velkor::daemon {
namespace {

using test::FakeHost;
using test::run_all;
using Call = FakeHost::Call;
using Lines = std::vector<std::string>;

// A 1/256 s tick: exact in binary, so times add up without rounding.
constexpr double TICK = 1.0 / 256;

// One window $1, tab @1, session %1 running a shell; settings at their
// defaults unless a test changes them before `start()`.
class DriveTest : public ::testing::Test {
 protected:
  DriveTest() {
    host.set_focus("$1", "@1", "%1");
    host.variables["%1"] = {{"commandLine", "-bash"}, {"path", "/home/u"}};
  }

  void start() {
    actions = std::make_unique<Actions>(
        host, config, [this] { return clock; },
        [this](int code, bool down) { keys.emplace_back(code, down); });
    driver = std::make_unique<Driver>(*actions, config, [this] { return clock; });
  }

  void change(const std::string& button, bool pressed) {
    run_all(io, driver->handle_change({button, pressed}));
  }
  // One pass's steps after the button changes.
  void pass(Tilt tilt = {}, int right_y = 0) {
    run_all(io, driver->repeat_pass(tilt));
    run_all(io, driver->scroll(right_y));
    run_all(io, driver->push_to_talk());
    run_all(io, driver->long_press());
  }
  // Passes every TICK for `seconds`, the clock moving on after each.
  void passes(double seconds, Tilt tilt = {}, int right_y = 0) {
    const double end = clock + seconds;
    while (clock < end) {
      pass(tilt, right_y);
      clock += TICK;
    }
  }
  std::vector<std::string> sent() const { return host.sent_to("%1"); }
  // The times at which texts reached %1 (recorded by on_call).
  void record_times() {
    host.on_call = [this](const Call& call) {
      if (call.op == "send_text") times.push_back(clock);
    };
  }

  asio::io_context io;
  FakeHost host;
  Settings config = DEFAULT_CONFIG;
  double clock = 1000.0;
  std::vector<std::pair<int, bool>> keys;
  std::vector<double> times;
  test::LineCapture capture;
  std::unique_ptr<Actions> actions;
  std::unique_ptr<Driver> driver;
};

// --- Scrolling ---------------------------------------------------------

TEST_F(DriveTest, ScrollStepsFollowTheTilt) {
  struct Case {
    const char* name;
    int value;
    double seconds;
    size_t steps;
    std::string text;
  };
  const Case cases[] = {
      {"inside the dead zone", -11999, 1.0, 0, ""},
      // 0.15 s apart, rounded up to whole ticks: at 0, 0.152, 0.305, 0.457.
      {"at the edge of the dead zone", -12000, 0.5, 4, std::string(WHEEL.up)},
      {"full tilt down", 32767, 0.1, 5, std::string(WHEEL.down)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    config = DEFAULT_CONFIG;
    start();
    passes(c.seconds, {}, c.value);
    const auto texts = sent();
    EXPECT_EQ(texts.size(), c.steps);
    for (const auto& text : texts) EXPECT_EQ(text, c.text);
  }
}

TEST_F(DriveTest, ScrollStrengthIsNotClamped) {
  // At full tilt the interval is 0.02 s; −32768 is a hair stronger.
  for (const int value : {-32768, -32767}) {
    SCOPED_TRACE(value);
    host.calls.clear();
    clock = 1000.0;
    start();
    run_all(io, actions->scroll(value));
    clock += 0.019996;
    run_all(io, actions->scroll(value));
    EXPECT_EQ(sent().size(), value == -32768 ? 2u : 1u);
  }
}

TEST_F(DriveTest, ScrollIgnoresTheReboundPastTheCentre) {
  start();
  record_times();
  run_all(io, actions->scroll(-32767));  // up, at once
  clock += 0.05;
  run_all(io, actions->scroll(0));  // centred at 1000.05
  // Overshooting downwards within 0.25 s of the centre sends nothing...
  while (clock < 1000.05 + SCROLL_REBOUND_SECONDS - TICK) {
    clock += TICK;
    run_all(io, actions->scroll(32767));
  }
  EXPECT_EQ(sent(), Lines{std::string(WHEEL.up)});
  // ...held down past those 0.25 s it scrolls down.
  clock = 1000.05 + SCROLL_REBOUND_SECONDS;
  run_all(io, actions->scroll(32767));
  EXPECT_EQ(sent(), (Lines{std::string(WHEEL.up), std::string(WHEEL.down)}));
}

TEST_F(DriveTest, ScrollReversalWithoutCentreWaitsForIt) {
  start();
  run_all(io, actions->scroll(-32767));
  clock += 1.0;
  run_all(io, actions->scroll(32767));  // never centred since the step
  EXPECT_EQ(sent().size(), 1u);
  run_all(io, actions->scroll(0));  // centred now
  clock += 0.3;
  run_all(io, actions->scroll(32767));
  EXPECT_EQ(sent().size(), 2u);
  // The same direction never waits for the centre.
  clock += 0.03;
  run_all(io, actions->scroll(32767));
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(DriveTest, ScrollModes) {
  struct Case {
    std::string mode;
    Lines texts;
  };
  const Case cases[] = {
      {"wheel", {std::string(WHEEL.up), std::string(WHEEL.down)}},
      {"page", {std::string(PAGE.up), std::string(PAGE.down)}},
      {"Wheel", {}},
      {"off", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    host.calls.clear();
    config.set("right_stick_scroll", c.mode);
    start();
    run_all(io, actions->scroll(-32767));
    clock += 0.1;
    run_all(io, actions->scroll(0));
    clock += 0.3;
    run_all(io, actions->scroll(32767));
    EXPECT_EQ(sent(), c.texts);
  }
}

TEST_F(DriveTest, ScrollWithoutWindowStillCountsTheStep) {
  start();
  host.set_focus("", "", "");
  run_all(io, actions->scroll(-32767));
  EXPECT_EQ(host.effects(), std::vector<Call>{});
  EXPECT_EQ(actions->scroll_last, 1000.0);
  EXPECT_EQ(actions->scroll_dir, -1);
  EXPECT_FALSE(actions->scroll_centered_at.has_value());
  // The next step waits a full interval, window or not.
  host.set_focus("$1", "@1", "%1");
  clock += 0.015;
  run_all(io, actions->scroll(-32767));
  EXPECT_EQ(sent(), Lines{});
  clock += 0.015;
  run_all(io, actions->scroll(-32767));
  EXPECT_EQ(sent(), Lines{std::string(WHEEL.up)});
}

// --- Stick repeats -----------------------------------------------------

// When each repeat of a held button came, relative to the press.
std::vector<double> repeat_offsets(const std::vector<double>& times) {
  std::vector<double> offsets;
  for (size_t i = 1; i < times.size(); ++i) offsets.push_back(times[i] - times[0]);
  return offsets;
}

TEST_F(DriveTest, HeldStickRepeatsAfterTheDelayAtARateByTilt) {
  struct Case {
    const char* name;
    std::string button;
    std::string binding;
    Tilt tilt;
    double interval;  // 0: no repeat at all
  };
  const Case cases[] = {
      {"at the threshold", "stick_down", "arrow_down", {0, 20000}, 0.12},
      {"at full tilt", "stick_down", "arrow_down", {0, 32767}, 0.03},
      {"clamped past full tilt", "stick_up", "arrow_up", {0, 32768}, 0.03},
      {"horizontal tilt for stick_left", "stick_left", "arrow_left", {32767, 20000}, 0.03},
      {"the axis follows the button", "stick_up", "arrow_left", {20000, 32767}, 0.03},
      {"not an arrow", "stick_left", "enter", {32767, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    times.clear();
    clock = 1000.0;
    config.bind(c.button, c.binding);
    start();
    record_times();
    change(c.button, true);
    passes(0.25 + 4 * 0.12 + TICK, c.tilt);
    const auto offsets = repeat_offsets(times);
    if (c.interval == 0) {
      EXPECT_TRUE(offsets.empty());
      continue;
    }
    ASSERT_GE(offsets.size(), 4u);
    EXPECT_NEAR(offsets[0], 0.25, TICK);
    for (size_t i = 1; i < offsets.size(); ++i) {
      EXPECT_NEAR(offsets[i] - offsets[i - 1], c.interval, TICK) << "repeat " << i;
    }
    // The release ends the repeats.
    const size_t before = times.size();
    change(c.button, false);
    passes(0.5, c.tilt);
    EXPECT_EQ(times.size(), before);
  }
}

TEST_F(DriveTest, DpadRepeatsOnlyWhileThePickerShows) {
  start();
  host.variables["%1"]["commandLine"] = "sh /res/pick-project /r '' fzf";
  change("up", true);
  EXPECT_EQ(sent(), Lines{"\x1b[A"});
  passes(0.25 + TICK);
  EXPECT_EQ(sent().size(), 2u);
  // The picker ends while the button is held: the next due repeat drops it.
  host.variables["%1"]["commandLine"] = "claude";
  passes(1.0);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(driver->stick_repeat_at.empty());
}

TEST_F(DriveTest, DpadOutsideThePickerMovesOnceAndNeverRepeats) {
  start();
  change("up", true);
  passes(1.0);
  EXPECT_EQ(host.effects(), (std::vector<Call>{{"select_adjacent", "", "pane_above"}}));
  EXPECT_TRUE(driver->stick_repeat_at.empty());
}

TEST_F(DriveTest, FailedRepeatKeepsItsNewDueTime) {
  start();
  change("stick_down", true);
  host.failures["send_text"] = std::make_exception_ptr(host::ApiCallError("pane gone"));
  clock += 0.25;
  pass({0, 32767});
  EXPECT_EQ(capture.lines, Lines{"[velkor] stick_down repeat failed: pane gone"});
  ASSERT_EQ(driver->stick_repeat_at.size(), 1u);
  EXPECT_DOUBLE_EQ(driver->stick_repeat_at[0].second, clock + 0.03);
}

// --- The long press of start -------------------------------------------

TEST_F(DriveTest, StartFiresItsHoldActionOncePerPress) {
  struct Case {
    const char* name;
    double hold;
    double held;
    size_t closes;
  };
  const Case cases[] = {
      {"shorter than the hold", 1.0, 0.5, 0},
      {"longer than the hold", 1.0, 3.0, 1},
      {"a hold of 0 fires in the pass of the press", 0.0, 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    config.set("close_tab_hold_seconds", c.hold);
    start();
    size_t fired = 0;  // the rumble's cue, once per long press
    driver->long_press_fired = [&fired] { ++fired; };
    host.is_active = false;
    change("start", true);
    pass();
    passes(c.held);
    change("start", false);
    passes(2.0);
    size_t closes = 0;
    for (const Call& call : host.calls) closes += call.op == "close_session";
    EXPECT_EQ(closes, c.closes);
    EXPECT_EQ(fired, c.closes);
    // The press brought the terminal to the front; nothing was bound.
    EXPECT_EQ(host.calls.front().op, "active");
    EXPECT_EQ(host.calls[1].op, "activate");
  }
}

TEST_F(DriveTest, FailedLongPressIsNotRetried) {
  config.set("start_hold_action", std::string("close_tab"));
  start();
  host.failures["close_tab"] = std::make_exception_ptr(host::ApiCallError("no tab"));
  change("start", true);
  passes(3.0);
  EXPECT_EQ(capture.lines, Lines{"[velkor] close_tab failed: no tab"});
}

// --- Pause ---------------------------------------------------------------

TEST_F(DriveTest, PauseForgetsHeldStateAndIsLookedAtEveryTenthSecond) {
  start();
  int looks = 0;
  bool flag = true;
  auto flag_exists = [&] {
    ++looks;
    return flag;
  };
  change("start", true);
  change("stick_down", true);
  run_all(io, actions->run("push_to_talk", true));
  ASSERT_TRUE(actions->ptt_session.has_value());

  for (int i = 0; i < 100; ++i) {  // 0.39 s of passes
    run_all(io, driver->check_pause(flag_exists));
    if (driver->paused) driver->forget_held();
    clock += TICK;
  }
  EXPECT_TRUE(driver->paused);
  EXPECT_EQ(looks, 4);  // at 0 and every time more than 0.1 s had passed
  EXPECT_FALSE(driver->start_down_at.has_value());
  EXPECT_TRUE(driver->stick_repeat_at.empty());
  EXPECT_FALSE(actions->ptt_session.has_value());

  // After the pause, `start` held into it does not fire.
  flag = false;
  clock += 1.0;
  run_all(io, driver->check_pause(flag_exists));
  EXPECT_FALSE(driver->paused);
  const auto before = host.effects().size();
  passes(2.0);
  EXPECT_EQ(host.effects().size(), before);
}

TEST_F(DriveTest, PauseLetsGoOfAPushToTalkKey) {
  config.set("push_to_talk_mode", std::string("key"));
  config.set("push_to_talk_keycode", std::int64_t{49});
  start();
  change("r2", true);
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{49, true}}));
  run_all(io, driver->check_pause([] { return true; }));
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{49, true}, {49, false}}));
  // The release seen after the pause posts nothing more.
  clock += 1.0;
  run_all(io, driver->check_pause([] { return false; }));
  EXPECT_EQ(keys.size(), 2u);
}

// --- When the next pass is due ---------------------------------------------

// The loop sleeps from pass to pass until the driver's next due time (woken
// a microsecond after it, never sooner than PASS_SECONDS after the last
// pass). Runs such passes, the pause flag absent, until one has an effect on
// the host; returns when that was and how many passes it took, or none when
// nothing was due any more.
struct Slept {
  double effect_at;
  int passes;
};
std::optional<Slept> sleep_until_effect(asio::io_context& io, Driver& driver,
                                        const test::FakeHost& host, double& clock, int right_y) {
  const size_t before = host.effects().size();
  for (int passes = 1; passes < 1000; ++passes) {
    const std::optional<double> due = driver.next_due(right_y);
    if (!due) return std::nullopt;
    clock = std::max(*due + 1e-6, clock + PASS_SECONDS);
    run_all(io, driver.check_pause([] { return false; }));
    run_all(io, driver.repeat_pass({}));
    run_all(io, driver.scroll(right_y));
    run_all(io, driver.push_to_talk());
    run_all(io, driver.long_press());
    if (host.effects().size() > before) return Slept{clock, passes};
  }
  return std::nullopt;
}

TEST_F(DriveTest, NextDueIsWhenWorkUnderWayComes) {
  struct Case {
    const char* name;
    std::function<void()> setup;  // starts at 1000.0, the pause flag just looked at
    int right_y;
    double effect_at;
    int passes;  // the pause flag is looked at every 0.1 s on the way
  };
  const Case cases[] = {
      {"a held stick repeats after its delay", [&] { change("stick_down", true); }, 0, 1000.25, 3},
      {"scrolling at full tilt steps again after 0.02 s", [&] { pass({}, 32767); }, 32767, 1000.02,
       1},
      {"push-to-talk in claude mode types its next space", [&] { change("r2", true); }, 0, 1000.03,
       1},
      {"start held fires once held for its time",
       [&] {
         config.set("close_tab_hold_seconds", 0.078125);
         config.set("start_hold_action", std::string("close_tab"));
         start();
         run_all(io, driver->check_pause([] { return false; }));
         change("start", true);
       },
       0, 1000.078125, 1},
      {"a reversal scrolls once the rebound is over",
       [&] {
         pass({}, -32767);
         clock = 1000.05;
         pass({}, 0);  // centred here: reversals wait until 1000.3
         clock = 1000.0625;
         pass({}, 32767);
       },
       32767, 1000.3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config = DEFAULT_CONFIG;
    host.calls.clear();
    clock = 1000.0;
    start();
    run_all(io, driver->check_pause([] { return false; }));
    c.setup();
    const auto slept = sleep_until_effect(io, *driver, host, clock, c.right_y);
    ASSERT_TRUE(slept.has_value());
    EXPECT_NEAR(slept->effect_at, c.effect_at, 1e-5);
    EXPECT_EQ(slept->passes, c.passes);
  }
}

TEST_F(DriveTest, NothingIsDueAtRest) {
  start();
  run_all(io, driver->check_pause([] { return false; }));
  EXPECT_EQ(driver->next_due(0), std::nullopt);
  // A press and release that repeat nothing, a stick let go, a scroll
  // ended by centring: nothing left to do.
  change("south", true);
  change("south", false);
  change("stick_down", true);
  change("stick_down", false);
  pass({}, 32767);
  clock += 0.5;
  pass({}, 0);
  EXPECT_EQ(driver->next_due(0), std::nullopt);
  // The scroll mode switched off leaves a tilted stick idle.
  config.set("right_stick_scroll", std::string("off"));
  EXPECT_EQ(driver->next_due(32767), std::nullopt);
}

TEST_F(DriveTest, PauseFlagIsDueOnlyWhilePausingWouldChangeSomething) {
  config.set("push_to_talk_mode", std::string("key"));
  config.set("push_to_talk_keycode", std::int64_t{49});
  start();
  run_all(io, driver->check_pause([] { return false; }));
  // A key held by push-to-talk has no time of its own, yet a pause must
  // let go of it within 0.1 s.
  change("r2", true);
  EXPECT_EQ(driver->next_due(0), 1000.1);
  change("r2", false);
  EXPECT_EQ(driver->next_due(0), std::nullopt);

  // While paused, only a stick that would scroll once the pause ends makes
  // the flag worth another look.
  clock = 1000.5;
  run_all(io, driver->check_pause([] { return true; }));
  ASSERT_TRUE(driver->paused);
  EXPECT_EQ(driver->next_due(0), std::nullopt);
  EXPECT_EQ(driver->next_due(-32767), 1000.6);
}

// --- Failure lines -------------------------------------------------------

TEST_F(DriveTest, EachGuardedStepWritesItsLineAndGoesOn) {
  start();
  host.is_active = false;
  host.failures["activate"] = std::make_exception_ptr(std::runtime_error("no display"));
  host.failures["send_text"] = std::make_exception_ptr(host::ApiCallError("refused"));
  change("south", true);
  actions->ptt_session = host::Session{"%1"};
  pass({}, -32767);
  EXPECT_EQ(capture.lines,
            (Lines{"[velkor] focus failed: no display", "[velkor] enter failed: refused",
                   "[velkor] scroll failed: no display", "[velkor] push_to_talk failed: refused"}));
  // A failed push-to-talk repeat stops the repeating.
  EXPECT_FALSE(actions->ptt_session.has_value());
}

TEST_F(DriveTest, UnboundAndEmptyBindingsRunNothing) {
  config.bind("guide", "");
  start();
  host.is_active = false;
  change("l3", true);
  change("guide", true);
  EXPECT_EQ(host.effects(), (std::vector<Call>{{"activate", "", ""},
                                               {"refresh_focus", "", ""},
                                               {"activate", "", ""},
                                               {"refresh_focus", "", ""}}));
  EXPECT_EQ(capture.lines, Lines{});
}

TEST_F(DriveTest, UnknownActionIsReported) {
  config.bind("south", "make_coffee");
  start();
  change("south", true);
  EXPECT_EQ(capture.lines, Lines{"[velkor] unknown action: make_coffee"});
}

// --- Bindings per program ----------------------------------------------

class DriveProgramsTest : public DriveTest {
 protected:
  DriveProgramsTest() {
    host.variables["%1"]["program"] = "bash";
    host.variables["%2"] = {{"program", "vim"}, {"commandLine", "vim notes.txt"}};
    config.programs.push_back(
        {.key = "vim",
         .programs = {"vim"},
         .buttons = {
             {"l2", "keys:Escape : w Enter"}, {"stick_up", "arrow_down"}, {"r2", "text:q"}}});
  }
  size_t lookups() const {
    return static_cast<size_t>(
        std::count_if(host.calls.begin(), host.calls.end(),
                      [](const Call& c) { return c.op == "focused_program"; }));
  }
  void tap(const std::string& button) {
    change(button, true);
    change(button, false);
  }
};

TEST_F(DriveTest, WithoutProgramTablesNoProgramIsLookedUp) {
  start();
  change("south", true);
  change("south", false);
  change("l1", true);
  EXPECT_TRUE(std::none_of(host.calls.begin(), host.calls.end(),
                           [](const Call& c) { return c.op == "focused_program"; }));
  EXPECT_EQ(capture.lines, Lines{});
}

TEST_F(DriveProgramsTest, ThePanesProgramChoosesTheBindingsAndTheLineSaysWhich) {
  start();
  tap("south");  // a shell: the general bindings
  host.set_focus("$1", "@1", "%2");
  clock += PROGRAM_CACHE_SECONDS + TICK;
  tap("l2");
  tap("south");  // not in vim's table: the general binding
  host.set_focus("$1", "@1", "%1");
  clock += PROGRAM_CACHE_SECONDS + TICK;
  tap("l2");
  EXPECT_EQ(host.effects(), (std::vector<Call>{{"send_text", "%1", "\r"},
                                               {"send_keys", "%2", "Escape : w Enter"},
                                               {"send_text", "%2", "\r"},
                                               {"split_vertical", "%1", ""},
                                               {"activate_session", "%100", ""},
                                               {"send_text", "%100", "cd /home/u && claude\r"}}));
  EXPECT_EQ(capture.lines, (Lines{"[velkor] bindings: everywhere", "[velkor] bindings: vim",
                                  "[velkor] bindings: everywhere"}));
}

TEST_F(DriveProgramsTest, TheProgramIsLookedUpAtMostEveryQuarterSecondAndAfterAnAction) {
  start();
  tap("l3");                       // unbound: runs nothing
  clock += PROGRAM_CACHE_SECONDS;  // still fresh
  tap("l3");
  EXPECT_EQ(lookups(), 1u);
  clock += TICK;  // stale now
  tap("l3");
  EXPECT_EQ(lookups(), 2u);
  tap("left");  // moves the focus: the next press looks again
  host.set_focus("$1", "@1", "%2");
  tap("l2");
  EXPECT_EQ(lookups(), 3u);
  EXPECT_EQ(host.effects().back(), (Call{"send_keys", "%2", "Escape : w Enter"}));
  // Keys or text may end the program (`:w` and Enter could be `:q`): the
  // next press looks again, in the same instant.
  host.variables["%2"]["program"] = "bash";
  tap("l2");
  EXPECT_EQ(lookups(), 4u);
  const auto effects = host.effects();
  EXPECT_NE(std::find(effects.begin(), effects.end(), Call{"split_vertical", "%2", ""}),
            effects.end())
      << "bash's l2: the general split";
  tap("r2");  // push-to-talk's spaces end nothing
  tap("l3");
  EXPECT_EQ(lookups(), 5u);
}

// The long press of `start` runs an action that may move the focus as any
// press does: the press after it looks the program up again, however soon.
TEST_F(DriveProgramsTest, TheLongPressForgetsTheProgram) {
  config.set("start_hold_action", std::string("focus_left"));
  host.on_call = [this](const Call& call) {
    if (call.op == "select_adjacent") host.set_focus("$1", "@1", "%1");  // to the shell
  };
  start();
  host.set_focus("$1", "@1", "%2");
  change("start", true);
  passes(driver->hold - 0.1);
  tap("l3");  // vim, looked up a tenth of a second before the long press
  EXPECT_EQ(lookups(), 1u);
  passes(0.1 + TICK);  // the long press moves to the shell
  change("start", false);
  tap("l2");  // within the quarter second: in the shell, the general split
  EXPECT_EQ(lookups(), 2u);
  const auto effects = host.effects();
  EXPECT_EQ(std::count(effects.begin(), effects.end(), Call{"send_keys", "%2", "Escape : w Enter"}),
            0);
  EXPECT_NE(std::find(effects.begin(), effects.end(), Call{"split_vertical", "%1", ""}),
            effects.end());
}

TEST_F(DriveProgramsTest, AHeldButtonKeepsTheActionOfItsPress) {
  start();
  host.set_focus("$1", "@1", "%2");
  record_times();
  change("stick_up", true);                  // vim: arrow_down, which repeats
  host.variables["%2"]["program"] = "bash";  // vim exits while the stick is held
  passes(PROGRAM_CACHE_SECONDS + 0.5, {0, 32767});
  change("stick_up", false);
  std::vector<std::string> to_pane = host.sent_to("%2");
  ASSERT_GE(to_pane.size(), 3u);
  EXPECT_TRUE(std::all_of(to_pane.begin(), to_pane.end(),
                          [](const std::string& t) { return t == "\x1b[B"; }));
  // The next press follows the program that now runs.
  clock += PROGRAM_CACHE_SECONDS + TICK;
  change("stick_up", true);
  EXPECT_EQ(host.sent_to("%2").back(), "\x1b[A");
  change("stick_up", false);

  // Push-to-talk pressed in a shell ends on its release even in vim, whose
  // table types "q" for r2.
  host.set_focus("$1", "@1", "%1");
  clock += PROGRAM_CACHE_SECONDS + TICK;
  change("r2", true);
  EXPECT_EQ(actions->ptt_session, host::Session{"%1"});
  host.variables["%1"]["program"] = "vim";
  clock += PROGRAM_CACHE_SECONDS + TICK;
  change("r2", false);
  EXPECT_FALSE(actions->ptt_session.has_value());
  EXPECT_EQ(host.sent_to("%1"), Lines{" "});
}

// The release ends what the press began, through the table the press used:
// not through `[buttons]`, whose action for the button may be another one.
TEST_F(DriveProgramsTest, AReleaseEndsTheActionOfItsPressNotTheGeneralOne) {
  // Push-to-talk bound only in vim's table (l1 is tab_prev everywhere else).
  config.programs.front().buttons.emplace_back("l1", "push_to_talk");
  // r2 types "q" in vim; everywhere else it holds push-to-talk's key.
  config.set("push_to_talk_mode", std::string("key"));
  config.set("push_to_talk_keycode", std::int64_t{49});
  start();
  host.set_focus("$1", "@1", "%2");

  change("r2", true);
  change("r2", false);
  EXPECT_EQ(host.sent_to("%2"), Lines{"q"});
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{})) << "the general release posted a key";

  config.set("push_to_talk_mode", std::string("claude"));
  change("l1", true);
  EXPECT_EQ(actions->ptt_session, host::Session{"%2"});
  change("l1", false);
  EXPECT_FALSE(actions->ptt_session.has_value()) << "push-to-talk went on after its release";
  passes(1.0);
  EXPECT_EQ(host.sent_to("%2"), (Lines{"q", " "}));
}

}  // namespace
}  // namespace velkor::daemon
