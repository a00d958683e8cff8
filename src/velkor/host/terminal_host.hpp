// The terminal host seam: every operation the daemon performs in the terminal
// (windows, tabs, panes, typed text, moves to adjacent panes and tabs), as one
// abstract class. The daemon talks to the host through it alone; on Linux
// `TmuxHost` (tmux_host.hpp) implements it over a tmux control-mode
// connection, and the tests use a recording fake.
//
// Vocabulary: a *terminal window* is what a person looks at (on tmux: the
// session shown by the client in the active desktop window, else by the most
// recently used client; see tmux_host.hpp), a *tab* is one page of
// it (a tmux window) and a *session* is one pane. Handles are small values
// naming an object of the host; they stay valid as names after the object is
// gone, and any operation on a gone object throws ApiCallError.
//
// Thread and loop: every method runs on the daemon's single asio::io_context
// thread. Operations that talk to the host are `asio::awaitable`: the caller
// co_awaits each result, and other tasks on the loop run meanwhile. Views of
// the focus show it as it is at each call: a host keeps what it read between
// calls only while it knows that the focus has not moved.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::host {

// The host refused or could not carry out a request (for example because
// the pane no longer exists, or the host is not connected).
class ApiCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of NoPaneInView.
inline constexpr std::string_view NO_PANE_IN_VIEW = "aucun terminal ne montre de volet tmux";

// What needed the session in view found none: no terminal window shows one
// (on tmux: no client is attached).
class NoPaneInView : public ApiCallError {
 public:
  NoPaneInView() : ApiCallError(std::string(NO_PANE_IN_VIEW)) {}
};

// An adjacent pane or tab could not be selected.
class SelectAdjacentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A terminal window (on tmux: a tmux session, "$3").
struct Window {
  std::string id;
  bool operator==(const Window&) const = default;
};

// A tab (on tmux: a tmux window, "@7").
struct Tab {
  std::string id;
  bool operator==(const Tab&) const = default;
};

// A session, that is one pane (on tmux: a pane, "%12").
struct Session {
  std::string id;
  bool operator==(const Session&) const = default;
};

// The focus chain as read at one moment: the current terminal window, its
// current tab and that tab's current session. A link is absent when the one
// before it is absent or has none.
struct Focus {
  std::optional<Window> window;
  std::optional<Tab> tab;
  std::optional<Session> session;
  bool operator==(const Focus&) const = default;
};

// A tab that rang its bell (a program in it wrote BEL) and that nobody has
// looked at since. `label` names it as its user does ("main:2 (claude)" on
// tmux: the session's name, the window's index and its name).
struct Alert {
  std::string tab;
  std::string label;
  bool operator==(const Alert&) const = default;
};

// Called with every tab that waits, in the host's order, each time that set
// may have changed.
using AlertsChanged = std::function<void(std::vector<Alert>)>;

class TerminalHost {
 public:
  virtual ~TerminalHost() = default;

  // Whether the terminal is the active application. Never waits; a host that
  // cannot tell counts as always active.
  virtual bool active() = 0;

  // Brings the terminal to the front without raising all of its windows,
  // ignoring other applications. Returns once asked; does not wait for the
  // window manager.
  virtual asio::awaitable<void> activate() = 0;

  // Updates the host's knowledge of the focused window, tab and session, so
  // that `focus()` afterwards shows what now has the focus.
  virtual asio::awaitable<void> refresh_focus() = 0;

  // The current terminal window, tab and session as they are now (at most
  // one request).
  virtual asio::awaitable<Focus> focus() = 0;

  // Creates a tab in `window` with no options; returns the new tab's current
  // session.
  virtual asio::awaitable<Session> create_tab(Window window) = 0;

  // Splits the pane of `session` with a vertical divider (the new pane to its
  // right); returns the new session.
  virtual asio::awaitable<Session> split_vertical(Session session) = 0;

  // Gives `session` the focus (its tab becomes current as well).
  virtual asio::awaitable<void> activate_session(Session session) = 0;

  // Sends `text` to `session`, byte-exact, as typed input for the program in
  // the pane (on tmux, after leaving copy mode or any other mode).
  virtual asio::awaitable<void> send_text(Session session, std::string text) = 0;

  // Sends `keys` to `session` as key presses, in order, each a key name of
  // the grammar in bindings.hpp (already checked): the host turns each into
  // what its terminal sends for that key (on tmux, `send-keys` with the
  // names, each passed as one argument, never as command text).
  virtual asio::awaitable<void> send_keys(Session session, std::vector<std::string> keys) = 0;

  // Sends `text` (as send_text) or `keys` (as send_keys) to the current
  // session as it is when the host carries the send out, which a focus
  // read before may no longer be. Throws NoPaneInView when no terminal
  // window shows a session. By default, a read of the focus
  // and a send to its session.
  virtual asio::awaitable<void> send_text_to_focus(std::string text) {
    co_await send_text(co_await session_in_view(), std::move(text));
  }
  virtual asio::awaitable<void> send_keys_to_focus(std::vector<std::string> keys) {
    co_await send_keys(co_await session_in_view(), std::move(keys));
  }

  // The command name of the foreground program in the current session's
  // pane, as `ps -o comm` shows it ("vim", "less", "bash"); absent when there
  // is no current session or the host cannot tell. By default, the last path
  // component of the first word of `commandLine`.
  virtual asio::awaitable<std::optional<std::string>> focused_program() {
    const Focus now = co_await focus();
    if (!now.window || !now.tab || !now.session) co_return std::nullopt;
    const std::optional<std::string> line = co_await variable(*now.session, "commandLine");
    if (!line) co_return std::nullopt;
    std::string word = line->substr(0, line->find(' '));
    if (const size_t slash = word.rfind('/'); slash != std::string::npos) word.erase(0, slash + 1);
    if (word.empty()) co_return std::nullopt;
    co_return word;
  }

  // Sends one scroll step to `session`: `text` is the step as typed input
  // (a mouse-wheel report or Page Up / Page Down), `up` its direction. A
  // host may scroll a view of the pane's history instead when the user
  // shows one; by default the text is sent.
  virtual asio::awaitable<void> send_scroll(Session session, std::string text, bool up) {
    (void)up;
    co_await send_text(std::move(session), std::move(text));
  }
  // send_scroll to the current session as it is when the host carries the
  // step out; throws as send_text_to_focus.
  virtual asio::awaitable<void> send_scroll_to_focus(std::string text, bool up) {
    co_await send_scroll(co_await session_in_view(), std::move(text), up);
  }

  // Reads a session variable: "commandLine" (the command line of the job in
  // the foreground, arguments joined by spaces) or "path" (the working
  // directory). Absent when the host has no value or the name is unknown.
  virtual asio::awaitable<std::optional<std::string>> variable(Session session,
                                                               std::string name) = 0;

  // Closes `session`: forced at once, or not forced, in which case the host
  // asks the user first unless the pane runs only an idle shell (a pane
  // whose own command is an editor or any other program always asks).
  virtual asio::awaitable<void> close_session(Session session, bool force) = 0;

  // Closes `tab`, not forced (the host may ask the user first).
  virtual asio::awaitable<void> close_tab(Tab tab) = 0;

  // Selects the pane or tab that `which` names next to the current one:
  // "pane_above", "pane_below", "pane_left", "pane_right", "previous_tab" or
  // "next_tab" (the values of actions.hpp `SELECT_ADJACENT`). Throws
  // SelectAdjacentError when it cannot be selected, for example for an
  // unknown name or when there is no pane on that side.
  virtual asio::awaitable<void> select_adjacent(std::string which) = 0;

  // Follows the tabs that rang: `changed` is then called on the loop with
  // every tab that waits, from the first report on. A host that cannot tell
  // never calls it (the default).
  virtual void watch_alerts(AlertsChanged changed) { (void)changed; }

  // Moves the current terminal window to the next tab that rang and was not
  // looked at since; when that is the tab in view, brings the terminal to
  // the front on it instead. Does nothing when none waits (the default).
  virtual asio::awaitable<void> next_alert() { co_return; }

  // The person used the terminal: the tab in view, if it waits, no longer
  // does. Costs nothing while no tab waits (the default does nothing).
  virtual asio::awaitable<void> seen_in_view() { co_return; }

  // The daemon ends: the host takes back what it set in the terminal for
  // its own use and lets go of it. Waits at most a moment; never throws.
  // Nothing by default.
  virtual void close() {}

 protected:
  // The current session, read now; throws NoPaneInView when there is none.
  asio::awaitable<Session> session_in_view() {
    const Focus now = co_await focus();
    if (!now.window || !now.tab || !now.session) throw NoPaneInView();
    co_return *now.session;
  }
};

}  // namespace velkor::host
