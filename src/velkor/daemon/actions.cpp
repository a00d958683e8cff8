// The action executor: one action name, for a press or a release, carried
// out in the terminal through the host seam.
#include "velkor/daemon/actions.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "velkor/settings/bindings.hpp"
#include "velkor/daemon/post_key.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor::daemon {

// Action names whose press sends a fixed text to the pane in view. `run` reaches this table only
// after the key actions, the picker arrows and the adjacent selection. A picker arrow rewritten to
// `arrow_up` or `arrow_down` lands here.
const std::array<std::pair<std::string_view, std::string_view>, 7> SEND_TEXT = {{
    {"enter", "\r"},
    {"escape", "\x1b"},
    {"shift_tab", "\x1b[Z"},
    {"arrow_up", "\x1b[A"},
    {"arrow_down", "\x1b[B"},
    {"arrow_right", "\x1b[C"},
    {"arrow_left", "\x1b[D"},
}};

// Action names that move to a neighbouring pane or tab. The value is the direction name handed to
// `select_adjacent`.
const std::array<std::pair<std::string_view, std::string_view>, 6> SELECT_ADJACENT = {{
    {"focus_up", "pane_above"},
    {"focus_down", "pane_below"},
    {"focus_left", "pane_left"},
    {"focus_right", "pane_right"},
    {"tab_prev", "previous_tab"},
    {"tab_next", "next_tab"},
}};

// Inside the project picker, the two vertical focus actions become arrow keys. For example,
// `focus_up` is replaced by `arrow_up`, which then matches in SEND_TEXT instead of moving the
// focus.
const std::array<std::pair<std::string_view, std::string_view>, 2> PICKER_ARROWS = {{
    {"focus_up", "arrow_up"},
    {"focus_down", "arrow_down"},
}};

// Takes the first word of the command line, drops trailing slashes and any directory part, and
// compares the rest exactly. For example, "/usr/bin/claude --resume" gives true, while "claudex"
// or an empty line gives false.
bool is_claude_command_line(std::string_view command_line) {
  // Without a space, `find` returns npos and `substr(0, npos)` keeps the whole line.
  std::string_view word = command_line.substr(0, command_line.find(' '));
  while (!word.empty() && word.back() == '/') word.remove_suffix(1);
  // After the trailing slashes go, "bin/claude/" keeps only "claude".
  if (auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word == "claude";
}

// An empty clock or key poster falls back to `monotonic_seconds` and `post_key`, so a caller only
// passes one to replace it.
Actions::Actions(host::TerminalHost& app, const Settings& config, Clock clock, KeyPoster key_poster)
    : app(app),
      config(config),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)),
      key_poster_(key_poster ? std::move(key_poster) : KeyPoster(post_key)) {}

// `push_to_talk` acts on both press and release; every other action acts on press only. The checks
// run in a fixed order, and the session actions, which need a full focus read, come last.
asio::awaitable<void> Actions::run(std::string action, bool pressed) {
  if (action == "push_to_talk") {
    co_await push_to_talk(pressed);
    co_return;
  }
  if (!pressed) co_return;
  if (action == "next_alert") {
    co_await app.next_alert();
    co_return;
  }
  if (is_key_action(action)) {
    co_await run_key_action(action);
    co_return;
  }
  // Because `&&` short-circuits, `in_picker` is awaited only for the two picker arrows. Outside
  // the picker, `focus_up` and `focus_down` fall to the SELECT_ADJACENT branch.
  if (const std::string_view* arrow = table_find(PICKER_ARROWS, action);
      arrow != nullptr && co_await in_picker()) {
    action = std::string(*arrow);
  } else if (const std::string_view* which = table_find(SELECT_ADJACENT, action)) {
    try {
      co_await app.select_adjacent(std::string(*which));
    } catch (const host::SelectAdjacentError&) {
      // A pane or tab that cannot be selected (no pane above, one tab only) is
      // no fault of the user's press.
    }
    co_return;
  }
  // Keys go to the pane in view as tmux finds it when it sends them: one
  // request, never to a pane the focus read before no longer shows.
  if (const std::string_view* text = table_find(SEND_TEXT, action)) {
    co_await app.send_text_to_focus(std::string(*text));
    co_return;
  }
  // One read of the focus serves the session and, for the tab actions, the
  // current window and tab.
  host::Focus focus = co_await app.focus();
  // The session actions need a window, a tab and a session. If any one is missing, NoPaneInView
  // goes to the caller.
  if (!focus.window || !focus.tab || !focus.session) throw host::NoPaneInView();
  co_await run_on_session(action, focus);
}

asio::awaitable<void> Actions::run_key_action(const std::string& action) {
  // A malformed key action was reported when the settings were loaded.
  std::optional<KeyAction> parsed = parse_key_action(action);
  // A malformed action is dropped silently here, since it was already reported when the settings
  // were loaded.
  if (!parsed) co_return;
  if (parsed->kind == KeyAction::Kind::kText)
    co_await app.send_text_to_focus(std::move(parsed->text));
  else
    co_await app.send_keys_to_focus(std::move(parsed->keys));
}

// The path variable is read before the tab or split is created, so the new pane's command can
// start in the same directory. Only a split activates the new session.
asio::awaitable<void> Actions::run_on_session(const std::string& action, host::Focus focus) {
  const host::Session session = *focus.session;
  if (action == "new_tab" || action == "new_tab_claude" || action == "new_tab_pick") {
    std::optional<std::string> path = co_await app.variable(session, "path");
    host::Session created = co_await app.create_tab(*focus.window);
    if (action == "new_tab_claude") co_await start_command_in(created, path);
    if (action == "new_tab_pick") co_await pick_project_in(created, path);
  } else if (action == "split" || action == "split_claude" || action == "split_pick") {
    std::optional<std::string> path = co_await app.variable(session, "path");
    host::Session created = co_await app.split_vertical(session);
    co_await app.activate_session(created);
    if (action == "split_claude") co_await start_command_in(created, path);
    if (action == "split_pick") co_await pick_project_in(created, path);
  } else if (action == "exit_and_close") {
    // Spawned detached on the same executor, so `run` returns at once while the close waits on the
    // exit polling. Its errors are logged by `exit_and_close`, not thrown.
    asio::co_spawn(co_await asio::this_coro::executor, exit_and_close(session), asio::detached);
  } else if (action == "close_pane") {
    co_await app.close_session(session, false);
  } else if (action == "close_tab") {
    co_await app.close_tab(*focus.tab);
  } else {
    // An unknown name is reported as an output line rather than thrown.
    write_line(std::string(LINE_PREFIX) + "unknown action: " + action);
  }
}

// Does nothing when the terminal is already active. Otherwise it activates the terminal and then
// refreshes its focus.
asio::awaitable<void> Actions::focus_terminal() {
  if (app.active()) co_return;
  co_await app.activate();
  co_await app.refresh_focus();
}

asio::awaitable<std::optional<host::Session>> Actions::current_session() {
  host::Focus focus = co_await app.focus();
  // A focus with a window and a tab but no session still yields nullopt, because `focus.session`
  // is returned as is.
  if (!focus.window || !focus.tab) co_return std::nullopt;
  co_return focus.session;
}

// The picker is recognised when the session's command line contains PICK_SCRIPT's file name. No
// session or no command line gives false.
asio::awaitable<bool> Actions::in_picker() {
  std::optional<host::Session> session = co_await current_session();
  if (!session) co_return false;
  std::optional<std::string> line = co_await app.variable(*session, "commandLine");
  const std::string name = paths().PICK_SCRIPT.filename().string();
  co_return line && line->find(name) != std::string::npos;
}

asio::awaitable<bool> Actions::runs_claude(host::Session session) {
  std::optional<std::string> line = co_await app.variable(session, "commandLine");
  co_return is_claude_command_line(line.value_or(""));
}

// An empty `new_session_command` gives an empty line, which `start_command_in` then skips. A
// non-empty cwd adds "cd <quoted cwd> && " before the command, and a carriage return ends the
// line.
std::string Actions::start_command_line(const std::optional<std::string>& cwd) const {
  const std::string& command = config.options.new_session_command;
  if (command.empty()) return {};
  if (cwd && !cwd->empty()) return "cd " + shell_quote(*cwd) + " && " + command + "\r";
  return command + "\r";
}

// A leading "~" in `projects_root` becomes the home folder, so "~/src" becomes home + "/src". The
// finder is FZF_PATH when it exists, with an `exists` error counting as absent; otherwise it is
// "fzf". When the script succeeds, its output is the directory to enter; when it fails, the shell
// exits.
std::string Actions::pick_project_line(const std::optional<std::string>& cwd) const {
  std::string root = config.options.projects_root;
  if (!root.empty() && root.front() == '~') root = paths().home.string() + root.substr(1);
  std::error_code ec;
  const std::filesystem::path& fzf = paths().FZF_PATH;
  const std::string finder = std::filesystem::exists(fzf, ec) ? fzf.string() : "fzf";
  const std::string args = shell_quote(paths().PICK_SCRIPT.string()) + " " + shell_quote(root) +
                           " " + shell_quote(cwd.value_or("")) + " " + shell_quote(finder);
  std::string command = config.options.new_session_command;
  // "true" keeps the shell line valid when no command is configured.
  if (command.empty()) command = "true";
  return "clear; if d=$(" + args + "); then cd \"$d\" && clear && " + command + "; else exit; fi\r";
}

asio::awaitable<void> Actions::start_command_in(host::Session session,
                                                std::optional<std::string> cwd) {
  std::string line = start_command_line(cwd);
  if (!line.empty()) co_await app.send_text(session, std::move(line));
}

asio::awaitable<void> Actions::pick_project_in(host::Session session,
                                               std::optional<std::string> cwd) {
  co_await app.send_text(session, pick_project_line(cwd));
}

asio::awaitable<void> Actions::exit_and_close(host::Session session) {
  try {
    co_await close_after_exit(std::move(session));
  } catch (const std::exception& error) {
    write_line(std::string(LINE_PREFIX) + "exit_and_close failed: " + error.what());
  }
}

// A pane not running claude is closed at once. Otherwise the exit text is sent and the pane is
// polled every EXIT_POLL_SECONDS until `exit_timeout_seconds` pass. For example, 5 s with 0.5 s
// polls gives about ten checks. On timeout the pane stays open.
asio::awaitable<void> Actions::close_after_exit(host::Session session) {
  if (!co_await runs_claude(session)) {
    co_await app.close_session(session, false);
    co_return;
  }
  co_await app.send_text(session, "\x15/exit\r");
  const double deadline = now() + config.options.exit_timeout_seconds;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (now() < deadline) {
    // `expires_after` needs a steady_clock duration, so the fractional seconds are cast to its
    // ticks.
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(EXIT_POLL_SECONDS)));
    co_await timer.async_wait(asio::use_awaitable);
    bool still_claude = false;
    try {
      still_claude = co_await runs_claude(session);
    } catch (const host::ApiCallError&) {
      co_return;  // the pane is gone: nothing left to close
    }
    if (!still_claude) {
      co_await app.close_session(session, true);
      co_return;
    }
  }
  write_line(EXIT_TIMEOUT_LINE);
}

// In "claude" mode, a press records the current session and a release clears it. Resetting
// `ptt_last` to 0 lets the next tick send at once. In other modes the configured keycode is posted
// for both edges; with no keycode, nothing happens.
asio::awaitable<void> Actions::push_to_talk(bool pressed) {
  if (config.options.push_to_talk_mode == "claude") {
    if (pressed) {
      ptt_session = co_await current_session();
      if (!ptt_session) throw host::NoPaneInView();
    } else {
      ptt_session.reset();
    }
    ptt_last = 0.0;
    co_await tick();
    co_return;
  }
  if (std::optional<std::int64_t> code = config.options.push_to_talk_keycode) {
    key_poster_(static_cast<int>(*code), pressed);
  }
}

// Sends a space to the recorded session at most once per repeat period. For example, with 0.2 s,
// ticks at 1.0, 1.1 and 1.25 send at 1.0 and 1.25.
asio::awaitable<void> Actions::tick() {
  if (!ptt_session) co_return;
  const double t = now();
  if (t - ptt_last >= config.options.push_to_talk_repeat_seconds) {
    ptt_last = t;
    co_await app.send_text(*ptt_session, " ");
  }
}

}  // namespace velkor::daemon
