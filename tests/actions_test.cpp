// Actions against the recording fake host: what each action, press or
// release, does to the host and which lines it writes.
#include "velkor/daemon/actions.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_host.hpp"
#include "support/run_loop.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"

namespace velkor::daemon {
namespace {

using test::FakeHost;
using test::LineCapture;
using test::run_all;
using Call = FakeHost::Call;

// A host with one window $1, tab @1 and session %1 running a shell in
// /home/u/p; settings at their defaults; a fake clock.
struct Fixture {
  // Only an action's task puts work on this context; each run and tick drives it until that task
  // is done.
  asio::io_context io;
  FakeHost host;
  Settings config = DEFAULT_CONFIG;
  double clock = 1000.0;
  // Declared before actions, so the constructor has stored it before actions' initializer reads
  // it, because members are built in declaration order.
  bool real_clock;
  std::vector<std::pair<int, bool>> keys;
  // The fake clock lambda reads clock through this at each call, so a test moves time by adding to
  // clock. The key poster records each code and down flag in keys and posts nothing.
  Actions actions{host, config,
                  real_clock ? Actions::Clock(monotonic_seconds) : [this] { return clock; },
                  [this](int code, bool down) { keys.emplace_back(code, down); }};
  // The lines the actions write collect here, and the tests compare them with the expected lines.
  LineCapture capture;

  explicit Fixture(bool real_clock = false) : real_clock(real_clock) {
    host.set_focus("$1", "@1", "%1");
    // The command line "-zsh" is not claude, and path is the folder that the _claude and _pick
    // actions type into their new session.
    host.variables["%1"] = {{"commandLine", "-zsh"}, {"path", "/home/u/p"}};
  }
  // An error from the action comes out of run, as HostErrorsReachTheCaller checks.
  void run(const std::string& action, bool pressed) { run_all(io, actions.run(action, pressed)); }
};

// Builds the line a _pick action is expected to type: clear, run the pick script on home's
// Koruvan/DEV from cwd_word with fzf, then cd into the choice and run command, or exit when
// nothing is chosen. The caller passes cwd_word already shell-quoted, such as ''.
std::string picker_line(const std::string& cwd_word, const std::string& command) {
  const std::string root = (paths().home / "Koruvan/DEV").string();
  return "clear; if d=$(" + paths().PICK_SCRIPT.string() + " " + root + " " + cwd_word +
         " fzf); then cd \"$d\" && clear && " + command + "; else exit; fi\r";
}

// One row of the table. setup runs on a fresh fixture before the action, effects are the host
// calls in the order they were made, and lines are the lines written.
struct Case {
  const char* name;
  std::string action;
  bool pressed;
  std::function<void(Fixture&)> setup;
  std::vector<Call> effects;
  std::vector<std::string> lines;
  // A press that cannot be delivered fails, so that the drive loop writes
  // its line: the error's text (empty: none).
  std::string fails = {};
};

// The picker running in the session: while it runs, focus_up and focus_down send arrow keys in
// place of moving between panes.
const std::string PICKER = "/bin/sh /opt/res/pick-project /r /w fzf";

std::vector<Case> cases() {
  // The error text expected when an action needs a focused session and the host reports none.
  const std::string NO_PANE(host::NO_PANE_IN_VIEW);
  // no_window clears the window, tab and session; no_session keeps the window and tab and clears
  // only the session.
  auto no_window = [](Fixture& f) { f.host.set_focus("", "", ""); };
  auto no_session = [](Fixture& f) { f.host.set_focus("$1", "@1", ""); };
  auto in_picker = [](Fixture& f) { f.host.variables["%1"]["commandLine"] = PICKER; };
  auto odd_path = [](Fixture& f) { f.host.variables["%1"]["path"] = "/tmp/a b/it's"; };
  auto no_path = [](Fixture& f) { f.host.variables["%1"].erase("path"); };
  // An empty new_session_command makes the _claude actions type nothing after the new tab or
  // split, and makes the _pick ones run true after cd.
  auto no_command = [](Fixture& f) { f.config.set("new_session_command", std::string()); };
  auto key_mode = [](Fixture& f) { f.config.set("push_to_talk_mode", std::string("key")); };
  // %100 is the session the fake host gives a new tab or split. odd_path's /tmp/a b/it's is
  // expected as '/tmp/a b/it'"'"'s': the quote closes, the apostrophe is written inside double
  // quotes, and the quote reopens.
  return {
      {"enter", "enter", true, {}, {{"send_text", "%1", "\r"}}, {}},
      {"release does nothing", "enter", false, {}, {}, {}},
      {"a move's release does nothing", "focus_up", false, {}, {}, {}},
      {"focus_up selects the pane above",
       "focus_up",
       true,
       {},
       {{"select_adjacent", "", "pane_above"}},
       {}},
      {"focus_up in the picker sends an arrow",
       "focus_up",
       true,
       in_picker,
       {{"send_text", "%1", "\x1b[A"}},
       {}},
      {"focus_down in the picker sends an arrow",
       "focus_down",
       true,
       in_picker,
       {{"send_text", "%1", "\x1b[B"}},
       {}},
      {"focus_left in the picker still moves",
       "focus_left",
       true,
       in_picker,
       {{"select_adjacent", "", "pane_left"}},
       {}},
      {"tab_next without a window is still selected",
       "tab_next",
       true,
       no_window,
       {{"select_adjacent", "", "next_tab"}},
       {}},
      {"a failure to select an adjacent pane or tab is ignored",
       "tab_prev",
       true,
       [](Fixture& f) {
         // A SelectAdjacentError is swallowed: the call is still recorded, but nothing fails and
         // no line is written.
         f.host.failures["select_adjacent"] =
             std::make_exception_ptr(host::SelectAdjacentError("no previous window"));
       },
       {{"select_adjacent", "", "previous_tab"}},
       {}},
      {"enter without a window", "enter", true, no_window, {}, {}, NO_PANE},
      {"split without a session", "split", true, no_session, {}, {}, NO_PANE},
      {"close_tab without a window", "close_tab", true, no_window, {}, {}, NO_PANE},
      {"unknown action without a window", "dance", true, no_window, {}, {}, NO_PANE},
      {"unknown action", "dance", true, {}, {}, {"[velkor] unknown action: dance"}},
      {"unknown action release", "dance", false, {}, {}, {}},
      {"keys", "keys:Escape : w Enter", true, {}, {{"send_keys", "%1", "Escape : w Enter"}}, {}},
      {"keys release does nothing", "keys:C-c", false, {}, {}, {}},
      {"keys without a window", "keys:C-c", true, no_window, {}, {}, NO_PANE},
      {"keys in the picker are still keys",
       "keys:Up",
       true,
       in_picker,
       {{"send_keys", "%1", "Up"}},
       {}},
      {"malformed keys do nothing, quietly", "keys:Nope", true, {}, {}, {}},
      {"text with newlines typed as Enter",
       "text::w\n",
       true,
       {},
       {{"send_text", "%1", ":w\r"}},
       {}},
      {"empty text does nothing", "text:", true, {}, {}, {}},
      {"new_tab", "new_tab", true, {}, {{"create_tab", "$1", ""}}, {}},
      {"new_tab_claude",
       "new_tab_claude",
       true,
       {},
       {{"create_tab", "$1", ""}, {"send_text", "%100", "cd /home/u/p && claude\r"}},
       {}},
      {"new_tab_claude quotes the path",
       "new_tab_claude",
       true,
       odd_path,
       {{"create_tab", "$1", ""}, {"send_text", "%100", "cd '/tmp/a b/it'\"'\"'s' && claude\r"}},
       {}},
      {"new_tab_claude without a path",
       "new_tab_claude",
       true,
       no_path,
       {{"create_tab", "$1", ""}, {"send_text", "%100", "claude\r"}},
       {}},
      {"new_tab_claude with no command",
       "new_tab_claude",
       true,
       no_command,
       {{"create_tab", "$1", ""}},
       {}},
      {"new_tab_pick",
       "new_tab_pick",
       true,
       {},
       {{"create_tab", "$1", ""}, {"send_text", "%100", picker_line("/home/u/p", "claude")}},
       {}},
      {"split",
       "split",
       true,
       {},
       {{"split_vertical", "%1", ""}, {"activate_session", "%100", ""}},
       {}},
      {"split_claude",
       "split_claude",
       true,
       {},
       {{"split_vertical", "%1", ""},
        {"activate_session", "%100", ""},
        {"send_text", "%100", "cd /home/u/p && claude\r"}},
       {}},
      {"split_claude with no command",
       "split_claude",
       true,
       no_command,
       {{"split_vertical", "%1", ""}, {"activate_session", "%100", ""}},
       {}},
      {"split_pick without a path and with no command",
       "split_pick",
       true,
       [=](Fixture& f) {
         // Together, the missing path becomes '' in the picker line and the empty command becomes
         // true.
         no_path(f);
         no_command(f);
       },
       {{"split_vertical", "%1", ""},
        {"activate_session", "%100", ""},
        {"send_text", "%100", picker_line("''", "true")}},
       {}},
      {"split_pick quotes the path",
       "split_pick",
       true,
       odd_path,
       {{"split_vertical", "%1", ""},
        {"activate_session", "%100", ""},
        {"send_text", "%100", picker_line("'/tmp/a b/it'\"'\"'s'", "claude")}},
       {}},
      {"close_pane asks", "close_pane", true, {}, {{"close_session", "%1", "ask"}}, {}},
      {"close_tab", "close_tab", true, {}, {{"close_tab", "@1", ""}}, {}},
      {"exit_and_close without claude closes, not forced",
       "exit_and_close",
       true,
       {},
       {{"close_session", "%1", "ask"}},
       {}},
      {"push_to_talk press sends a space at once",
       "push_to_talk",
       true,
       {},
       {{"send_text", "%1", " "}},
       {}},
      {"push_to_talk release sends nothing", "push_to_talk", false, {}, {}, {}},
      {"push_to_talk without a session", "push_to_talk", true, no_window, {}, {}, NO_PANE},
      {"push_to_talk in key mode without a key code", "push_to_talk", true, key_mode, {}, {}},
  };
}

// A fresh Fixture for each case keeps one case's host state and settings out of the next. Only
// ApiCallError is caught, so failed stays empty when the action returns normally.
TEST(Actions, RunDoesWhatTheTableSays) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) c.setup(f);
    std::string failed;
    try {
      f.run(c.action, c.pressed);
    } catch (const host::ApiCallError& error) {
      failed = error.what();
    }
    // A case that expects no failure holds an empty fails, which matches the empty failed.
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(f.host.effects(), c.effects);
    EXPECT_EQ(f.capture.lines, c.lines);
    // No case sets key mode together with a key code, so no case may post a key.
    EXPECT_TRUE(f.keys.empty());
  }
}

// Each plain key action types its bytes with one send_text into the focused session %1.
TEST(Actions, EverySendTextKeyTypesItsBytes) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"enter", "\r"},          {"escape", "\x1b"},       {"shift_tab", "\x1b[Z"},
      {"arrow_up", "\x1b[A"},   {"arrow_down", "\x1b[B"}, {"arrow_right", "\x1b[C"},
      {"arrow_left", "\x1b[D"},
  };
  for (const auto& [action, bytes] : expected) {
    Fixture f;
    f.run(action, true);
    EXPECT_EQ(f.host.sent_to("%1"), std::vector<std::string>{bytes}) << action;
  }
}

// A send_text failure propagates as ApiCallError. Then a number stored where new_session_command
// should be a text makes split_claude throw runtime_error when the setting is read.
TEST(Actions, HostErrorsReachTheCaller) {
  Fixture f;
  f.host.failures["send_text"] = std::make_exception_ptr(host::ApiCallError("pane gone"));
  EXPECT_THROW(f.run("enter", true), host::ApiCallError);
  f.config.set("new_session_command", std::int64_t{3});
  // Effect 0 is the send_text that failed in the first run, and it is recorded even though it
  // failed.
  EXPECT_THROW(f.run("split_claude", true), std::runtime_error);
  // The split happened before the bad setting was read, and stays.
  EXPECT_EQ(f.host.effects().at(1), (Call{"split_vertical", "%1", ""}));
}

// Codes 0 and 49 are both posted, so 0 counts as a code and not as a missing one. The press posts
// down, the release posts up, and the host sees no call.
TEST(Actions, PushToTalkKeyModePostsDownAndUp) {
  for (std::int64_t code : {std::int64_t{0}, std::int64_t{49}}) {
    Fixture f;
    f.config.set("push_to_talk_mode", std::string("key"));
    f.config.set("push_to_talk_keycode", code);
    f.run("push_to_talk", true);
    f.run("push_to_talk", false);
    EXPECT_EQ(f.keys, (std::vector<std::pair<int, bool>>{{code, true}, {code, false}}));
    EXPECT_TRUE(f.host.effects().empty());
  }
  Fixture claude_mode;  // the key code is ignored in claude mode
  // In claude mode neither the press nor the key code posts any key.
  claude_mode.config.set("push_to_talk_keycode", std::int64_t{49});
  claude_mode.run("push_to_talk", true);
  EXPECT_TRUE(claude_mode.keys.empty());
}

// With a repeat of 0.25: the press at 1000 sends the first space, tick at 1000.125 is early,
// 1000.25 sends the second and 1000.5 the third. All three go to %1, the session focused at the
// press, although the focus moved to %2.
TEST(Actions, PushToTalkRepeatsIntoThePaneFocusedAtThePress) {
  Fixture f;
  f.config.set("push_to_talk_repeat_seconds", 0.25);
  f.run("push_to_talk", true);
  EXPECT_EQ(f.host.sent_to("%1").size(), 1u);
  f.host.set_focus("$1", "@1", "%2");  // the focus moves while held
  f.clock += 0.125;
  run_all(f.io, f.actions.tick());  // too early
  f.clock += 0.125;
  run_all(f.io, f.actions.tick());
  f.clock += 0.25;
  run_all(f.io, f.actions.tick());
  EXPECT_EQ(f.host.sent_to("%1").size(), 3u);
  EXPECT_TRUE(f.host.sent_to("%2").empty());
  f.run("push_to_talk", false);
  // Releasing clears ptt_session, and a tick a second later sends nothing more.
  EXPECT_FALSE(f.actions.ptt_session);
  f.clock += 1.0;
  run_all(f.io, f.actions.tick());
  EXPECT_EQ(f.host.sent_to("%1").size(), 3u);
}

// While the fake host reports its app active, focus_terminal makes no call; with is_active false
// it calls activate and then refresh_focus, in that order.
TEST(Actions, FocusTerminalActivatesOnlyWhenAnotherAppIsActive) {
  Fixture f;
  run_all(f.io, f.actions.focus_terminal());
  EXPECT_TRUE(f.host.effects().empty());
  f.host.is_active = false;
  run_all(f.io, f.actions.focus_terminal());
  EXPECT_EQ(f.host.effects(), (std::vector<Call>{{"activate", "", ""}, {"refresh_focus", "", ""}}));
}

// exit_and_close: a real clock, since the task waits on real timers.
struct ExitFixture : Fixture {
  // The session runs claude with an argument, so exit_and_close types the exit text first and
  // waits on real timers for claude to leave.
  ExitFixture() : Fixture(true) {
    host.variables["%1"]["commandLine"] = "/usr/local/bin/claude --resume";
  }
};

// on_call turns the command line back into a shell as soon as the exit text is sent, so the next
// check finds claude gone and the session is closed with force. The sent text starts with the byte
// \x15.
TEST(Actions, ExitAndCloseClosesForcedOnceClaudeHasGone) {
  ExitFixture f;
  f.host.on_call = [&](const Call& call) {
    if (call.op == "send_text") f.host.variables["%1"]["commandLine"] = "-zsh";
  };
  f.run("exit_and_close", true);
  EXPECT_EQ(f.host.effects(), (std::vector<Call>{{"send_text", "%1", "\x15/exit\r"},
                                                 {"close_session", "%1", "force"}}));
  EXPECT_TRUE(f.capture.lines.empty());
}

TEST(Actions, ExitAndCloseLeavesAStubbornClaudeOpen) {
  // Claude never leaves here, whether the timeout is 0 or 0.5, so no close follows and
  // EXIT_TIMEOUT_LINE is written exactly once.
  for (double timeout : {0.0, 0.5}) {
    ExitFixture f;
    f.config.set("exit_timeout_seconds", timeout);
    f.run("exit_and_close", true);
    EXPECT_EQ(f.host.effects(), (std::vector<Call>{{"send_text", "%1", "\x15/exit\r"}}));
    EXPECT_EQ(f.capture.lines, std::vector<std::string>{std::string(EXIT_TIMEOUT_LINE)});
  }
}

// After the exit text, reading the session's variable fails as though the pane had closed; the
// action then stops with no close and no line.
TEST(Actions, ExitAndCloseEndsQuietlyWhenThePaneGoes) {
  ExitFixture f;
  f.host.on_call = [&](const Call& call) {
    if (call.op == "send_text")
      f.host.failures["variable"] = std::make_exception_ptr(host::ApiCallError("gone"));
  };
  f.run("exit_and_close", true);
  EXPECT_EQ(f.host.effects(), (std::vector<Call>{{"send_text", "%1", "\x15/exit\r"}}));
  EXPECT_TRUE(f.capture.lines.empty());
}

// The session runs a shell, so exit_and_close goes straight to a close that asks. The close's
// failure becomes a written line and is not thrown.
TEST(Actions, ExitAndCloseFailuresNeverReachTheCaller) {
  Fixture f;
  f.host.failures["close_session"] = std::make_exception_ptr(host::ApiCallError("refused"));
  EXPECT_NO_THROW(f.run("exit_and_close", true));
  EXPECT_EQ(f.capture.lines, std::vector<std::string>{"[velkor] exit_and_close failed: refused"});
}

// Only the first space-separated word counts, and its last path component, ignoring a trailing
// slash, must be exactly claude. A leading space makes that first word empty, case matters, and
// claude-code is a different name.
TEST(Actions, ClaudeDetectionLooksAtTheFirstWordOnly) {
  const std::vector<std::pair<std::string, bool>> lines = {
      {"claude", true},
      {"claude --resume", true},
      {"/opt/bin/claude -p x", true},
      {"/opt/bin/claude/", true},
      {"claude-code", false},
      {" claude", false},
      {"node /usr/lib/claude", false},
      {"", false},
      {"Claude", false},
  };
  for (const auto& [line, expected] : lines)
    EXPECT_EQ(is_claude_command_line(line), expected) << line;
}

}  // namespace
}  // namespace velkor::daemon
