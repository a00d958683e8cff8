// The action executor: carries out one action name, for a press or a
// release, in the terminal through the host seam. It types key sequences into
// the focused session, selects adjacent panes and tabs, opens tabs and split
// panes that start the session command or the project picker, closes panes
// and tabs, and drives push-to-talk.
//
// Thread and loop: everything runs on the daemon's single io_context thread;
// nothing is locked. The drive loop co_awaits each `run`; `exit_and_close`
// runs as a task of its own on the same loop and never reaches the caller.
// The clock is injected so that timings can be tested with a fake one.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velkor/daemon/monotonic.hpp"
#include "velkor/host/terminal_host.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::daemon {

// Action name → text sent to the focused session.
extern const std::array<std::pair<std::string_view, std::string_view>, 7> SEND_TEXT;
// Action name → the pane or tab the host selects (host.select_adjacent).
extern const std::array<std::pair<std::string_view, std::string_view>, 6> SELECT_ADJACENT;
// Actions rewritten while the focused pane shows the project picker.
extern const std::array<std::pair<std::string_view, std::string_view>, 2> PICKER_ARROWS;

// The value of `key` in one of the tables above, or null.
template <size_t N>
const std::string_view* table_find(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table,
    std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// The line written after a pane running `claude` did not exit in time.
inline constexpr std::string_view EXIT_TIMEOUT_LINE =
    "[velkor] Claude did not exit in time; pane left open";
// The pause between two looks at a pane that was asked to exit.
inline constexpr double EXIT_POLL_SECONDS = 0.2;

// Whether a command line's first word (the text before the first space)
// names `claude`: its last path component is exactly "claude".
bool is_claude_command_line(std::string_view command_line);

class Actions {
 public:
  using Clock = std::function<double()>;
  // Posts one synthetic key event (`post_key` by default; tests record).
  using KeyPoster = std::function<void(int key_code, bool down)>;

  // `app` is the host connection and its app object in one (on tmux the
  // control connection is both); `config` is the settings map held by the
  // drive loop, read at each use. Both must outlive the Actions.
  Actions(host::TerminalHost& app, const Settings& config, Clock clock = monotonic_seconds,
          KeyPoster key_poster = {});

  // Fields, in this order. `app` also serves as the connection on which
  // adjacent panes and tabs are selected.
  host::TerminalHost& app;
  const Settings& config;
  // The session receiving push-to-talk spaces; absent while push-to-talk is
  // idle. The drive loop sets it to absent while paused and after a failed
  // repeat.
  std::optional<host::Session> ptt_session;
  double ptt_last = 0.0;
  // Right-stick scrolling state (see `scroll`, added by the scrolling code).
  double scroll_last = 0.0;
  int scroll_dir = 0;
  std::optional<double> scroll_centered_at;

  // Carries out one action. Host errors and settings conversion errors
  // propagate; a failure to select an adjacent pane or tab is ignored; a
  // press that needs a session when no terminal window shows one throws
  // host::NoPaneInView, so that it leaves a line; an
  // unknown name with a current session writes
  // "[velkor] unknown action: {action}". Text and keys go to the session in
  // view as the host finds it when it sends them (send_text_to_focus). A key action
  // (`keys:…`, `text:…`, bindings.hpp) sends its keys or text to the current
  // session on a press; a malformed one does nothing (the settings check
  // reported it at load). `next_alert` goes to the next tab that rang
  // (host.next_alert), with or without a current session.
  asio::awaitable<void> run(std::string action, bool pressed);

  // Brings the terminal to the front when another application is active,
  // then refreshes the focus. Costs nothing while the terminal is active.
  asio::awaitable<void> focus_terminal();

  // Whether the focused pane shows the project picker: its commandLine
  // contains the picker script's file name. False without a session.
  asio::awaitable<bool> in_picker();

  // Whether `session`'s foreground job is `claude`.
  asio::awaitable<bool> runs_claude(host::Session session);

  // Closes a pane, asking `claude` to exit first. Meant to run as its own
  // task (`run` starts it with co_spawn); errors are its own to report.
  asio::awaitable<void> exit_and_close(host::Session session);

  // Push-to-talk repeat; called on every pass of the drive loop.
  asio::awaitable<void> tick();

  // Right-stick scrolling, called on every pass that is not paused with the
  // stick's last vertical value (negative = up). Talks to the host only when
  // a step is due; host errors propagate (scroll.cpp).
  asio::awaitable<void> scroll(int value);

  // The injected clock's current monotonic seconds.
  double now() const { return clock_(); }

  // The line typed for `start_command_in` (empty: nothing is typed).
  std::string start_command_line(const std::optional<std::string>& cwd) const;
  // The line typed for `pick_project_in`.
  std::string pick_project_line(const std::optional<std::string>& cwd) const;

 private:
  // The current session (the current terminal window's current tab's
  // current session), or absent. Awaitable: on tmux the focus is read fresh
  // with one request at each call.
  asio::awaitable<std::optional<host::Session>> current_session();

  // Types the session command (setting `new_session_command`) into
  // `session`, after a change to `cwd` when that is present and not empty.
  asio::awaitable<void> start_command_in(host::Session session, std::optional<std::string> cwd);

  // Types the project picker line into `session`.
  asio::awaitable<void> pick_project_in(host::Session session, std::optional<std::string> cwd);

  asio::awaitable<void> push_to_talk(bool pressed);
  asio::awaitable<void> run_on_session(const std::string& action, host::Focus focus);
  asio::awaitable<void> run_key_action(const std::string& action);
  // The body of exit_and_close, whose errors the wrapper reports.
  asio::awaitable<void> close_after_exit(host::Session session);

  Clock clock_;
  KeyPoster key_poster_;
};

}  // namespace velkor::daemon
