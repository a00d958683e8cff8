// TmuxHost: the terminal host on tmux, over one persistent control-mode
// client (`tmux -C attach-session`) driven by the daemon's asio loop.
//
// Mapping: the app is the tmux server; the current terminal window is the
// session of the current client (`current_client`: the one whose terminal
// window is the desktop's active window, else the most recently active);
// a tab is a tmux window; a session is a pane. Which client is current is
// kept between presses while tmux's notifications show that no client came,
// went or changed session (tmux_focus.hpp); what that client shows is never
// kept: it is read fresh at each look, or named by the client so that tmux
// finds the pane when it runs the command (the sends and moves of a press:
// one request, aimed at the pane on the person's screen at that moment).
// Text is sent byte-exact (`send-keys -H`).
// `commandLine` is the command line of the pane's foreground job, read from /proc; `path` is
// `pane_current_path`.
//
// Connection: `connect` waits while no tmux server is there (a look at its
// socket at most twice a second, WAITING_LINE written once) and returns once
// the control client is attached. After that the host keeps the connection: when it is lost and
// the server is still there (the session it was attached to was closed) it
// attaches again quietly; when the server is gone it writes LOST_LINE, waits
// for a server again in the same way, and writes RECONNECTED_LINE when it is
// back. Requests made while not connected throw ApiCallError.
//
// Thread and loop: everything runs on the io_context of the executor given
// at construction, on one thread; reads and writes are asynchronous, one
// process (the control client) lives per connection.
#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velkor/host/terminal_host.hpp"
#include "velkor/host/tmux_clients.hpp"
#include "velkor/host/tmux_lines.hpp"
#include "velkor/host/tmux_proc.hpp"
#include "velkor/host/tmux_server.hpp"

namespace velkor::host {

// What TmuxHost shares between its connection and its operations
// (tmux_host_state.hpp).
struct TmuxHostState;

// The line of `connect` for a first look that found no server (WAITING_LINE,
// or the reason the socket cannot be reached; tmux_lines.hpp).
std::string waiting_line(const std::filesystem::path& socket, const std::error_code& why);

// The longest pause between two looks for a tmux server.
inline constexpr double SERVER_POLL_SECONDS = 0.5;
// How long the end of the host waits for tmux to remove our hooks.
inline constexpr double UNHOOK_WAIT_SECONDS = 1.0;
// How long a request waits for tmux's reply before it fails.
inline constexpr double REPLY_TIMEOUT_SECONDS = 5.0;
// The error of a request that tmux did not answer in time, and of every
// request made after it until tmux answers again.
inline constexpr std::string_view NO_ANSWER = "tmux does not answer";
// The error of the requests in flight when tmux's replies no longer met
// them (tmux_lines.hpp OUT_OF_STEP_LINE).
inline constexpr std::string_view OUT_OF_STEP = "tmux's replies were out of step";

// The prompts tmux shows before closing a pane or a window that runs a
// program other than its shell.
inline constexpr std::string_view CONFIRM_CLOSE_PANE = "Fermer ce volet ? (y/n)";
inline constexpr std::string_view CONFIRM_CLOSE_TAB = "Fermer cet onglet ? (y/n)";

class TmuxHost : public TerminalHost {
 public:
  explicit TmuxHost(asio::any_io_executor executor, TmuxServer server = {});
  ~TmuxHost() override;
  TmuxHost(const TmuxHost&) = delete;
  TmuxHost& operator=(const TmuxHost&) = delete;

  // Waits until a tmux server accepts the control client, then returns; the
  // connection is kept (and remade after a loss) until `close` or the
  // destructor.
  asio::awaitable<void> connect();
  // Whether the control client is attached now.
  bool connected() const;
  // Removes our hooks from the server (waiting a moment for tmux to run
  // that), ends the connection and stops remaking it.
  void close() override;
  // The socket of the server this host talks to.
  std::filesystem::path socket_path() const;

  // Runs one tmux command (one line in tmux's command syntax) and returns
  // its output lines. Throws ApiCallError with tmux's error text, when not
  // connected, or when tmux does not answer in time.
  asio::awaitable<std::vector<std::string>> command(std::string line);
  // Runs several commands, written together and run by tmux in that order
  // (one trip for all of them); returns the output lines of each. Throws as
  // `command` does for the first that fails; those after it still run.
  asio::awaitable<std::vector<std::vector<std::string>>> commands(std::vector<std::string> lines);

  bool active() override;
  asio::awaitable<void> activate() override;
  asio::awaitable<void> refresh_focus() override;
  asio::awaitable<Focus> focus() override;
  asio::awaitable<Session> create_tab(Window window) override;
  asio::awaitable<Session> split_vertical(Session session) override;
  asio::awaitable<void> activate_session(Session session) override;
  asio::awaitable<void> send_text(Session session, std::string text) override;
  asio::awaitable<void> send_keys(Session session, std::vector<std::string> keys) override;
  // One request each, aimed at the current client's pane as tmux finds it
  // when it runs them.
  asio::awaitable<void> send_text_to_focus(std::string text) override;
  asio::awaitable<void> send_keys_to_focus(std::vector<std::string> keys) override;
  // The current client's pane's foreground program, read from /proc with
  // the one request that finds the current client.
  asio::awaitable<std::optional<std::string>> focused_program() override;
  asio::awaitable<void> send_scroll(Session session, std::string text, bool up) override;
  // The pane in view and its mode in one request, then the step.
  asio::awaitable<void> send_scroll_to_focus(std::string text, bool up) override;
  asio::awaitable<std::optional<std::string>> variable(Session session, std::string name) override;
  asio::awaitable<void> close_session(Session session, bool force) override;
  asio::awaitable<void> close_tab(Tab tab) override;
  asio::awaitable<void> select_adjacent(std::string which) override;
  // Bells are heard through a subscription of the control client and our
  // hooks, set again on each connection (tmux_alerts.hpp); a tmux that
  // refuses either leaves the host as it was, with one line saying so.
  void watch_alerts(AlertsChanged changed) override;
  // The window in view waits: its terminal comes to the front and the
  // window is seen. Else the client of `focus` goes to the next window that
  // waits (an alert flag, as `next-window -a` sees them, or a bell not seen):
  // in its own session first, in tmux's order, else the first such window of
  // another session, its terminal brought to the front.
  asio::awaitable<void> next_alert() override;
  // The window in view is marked seen when the last report lists it.
  asio::awaitable<void> seen_in_view() override;

 private:
  // One line of `format` for the pane of `session`; throws ApiCallError
  // when the pane is gone.
  asio::awaitable<std::string> pane_format(const Session& session, const std::string& format);

  // The command that leaves copy mode or any other mode of the pane
  // `target`, so that what is sent after it reaches its program.
  static std::string leave_mode(const std::string& target);
  // The commands that send `text` (byte-exact) or `keys` to `target`.
  static std::vector<std::string> text_commands(const std::string& target, const std::string& text);
  static std::vector<std::string> keys_commands(const std::string& target,
                                                const std::vector<std::string>& keys);
  // Runs the commands of a send aimed at the current client's view.
  asio::awaitable<void> send_in_view(std::vector<std::string> lines);
  // One scroll step to `session`, whose mode is `mode` ("#{pane_in_mode}
  // #{pane_mode}").
  asio::awaitable<void> scroll_pane(Session session, std::string mode, std::string text, bool up);
  // Handles what the control client has already written and the loop not
  // yet read (notifications of a move made just before), without waiting.
  void read_what_came();
  // Every client that shows a session, and the current one (it is also
  // remembered as the terminal whose window `active` and `activate` use).
  // `current` may answer from the clients kept: its name, process and
  // session are right, what it shows may not be; `listed`, when given, is
  // set when the clients were listed by this call (all fields fresh).
  asio::awaitable<std::vector<TmuxClient>> clients();
  asio::awaitable<std::optional<TmuxClient>> current(bool* listed = nullptr);
  // The current client with its session, window, pane and pane process as
  // they are now (one request).
  asio::awaitable<std::optional<TmuxClient>> viewed();
  // The client that shows the confirmation before closing in `session_id`.
  asio::awaitable<std::string> client_to_ask(const std::string& session_id);
  // The shells a pane may run (known_shells with tmux's default-shell),
  // asked once per connection.
  asio::awaitable<std::vector<std::string>> shells();
  // The windows a person is looking at: each shown by a client whose
  // terminal window is the desktop's active window. None where the desktop
  // cannot tell (no X display, no window manager that says).
  asio::awaitable<std::vector<std::string>> looked_at();
  // Takes a report of the windows that wait (or, with none, the last report
  // again once the active window changed) and has it reviewed: the windows
  // a person is looking at are marked seen and left out of what the daemon
  // hears. One review at a time, in order (tmux_alerts.cpp).
  void review(std::optional<std::vector<Alert>> report);
  static asio::awaitable<void> reviews(TmuxHost* host, std::shared_ptr<TmuxHostState> state);

  std::shared_ptr<TmuxHostState> state_;
};

}  // namespace velkor::host
