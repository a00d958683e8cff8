// TmuxHost's operations: the terminal host's views and actions as tmux
// commands on the connection (tmux_connection.cpp), and the choice of the
// current client.
#include "velkor/host/tmux_host.hpp"

#include <cstdint>
#include <cstdlib>

#include "velkor/host/terminal_window.hpp"
#include "velkor/host/tmux_control.hpp"
#include "velkor/host/tmux_host_state.hpp"
#include "velkor/host/tmux_proc.hpp"

namespace velkor::host {
namespace {

using tmux_control::fields;

// A key name as one word in tmux's command syntax. Single quotes take
// everything literally; the key `'` (alone or with modifiers) goes in double
// quotes, where a key name has nothing else tmux would read specially.
std::string key_word(std::string_view key) {
  if (key.find_first_of("\n\r") != std::string_view::npos)
    throw ApiCallError("cannot pass to tmux: a key name with a line break");
  if (key.find('\'') == std::string_view::npos) return "'" + std::string(key) + "'";
  if (key.find_first_of("\"\\$") != std::string_view::npos)
    throw ApiCallError("cannot pass to tmux: " + std::string(key));
  return "\"" + std::string(key) + "\"";
}

// Forgets the clients kept while a request that moves a client to another
// session is made, and again once it is over, however it ended: tmux tells
// of the move only after its answer.
class ClientMoves {
 public:
  explicit ClientMoves(FocusCache& focus) : focus_(focus) { focus_.invalidate(); }
  ~ClientMoves() { focus_.invalidate(); }
  ClientMoves(const ClientMoves&) = delete;
  ClientMoves& operator=(const ClientMoves&) = delete;

 private:
  FocusCache& focus_;
};

// The pane that `client` shows, as a target that tmux resolves when it runs
// the command: the client's session (a session target may name a client),
// its current window, that window's active pane. So a command aimed at it
// reaches the pane on the person's screen at that moment, whatever moved
// since the daemon last looked (a swap-window or a respawn tmux does not
// report, a window selected by a key binding). A session named exactly as
// the client's terminal would be taken first; tmux names clients by their
// terminal's path ("/dev/pts/3"), which no session is given by chance.
std::string in_view(const TmuxClient& client) { return client.name + ":"; }

// The format of the pane a client shows, read by `viewed` in one request.
constexpr std::string_view VIEW_FORMAT = "#{session_id} #{window_id} #{pane_id} #{pane_pid}";

}  // namespace

// A word in tmux's command syntax: single quotes take everything literally.
std::string tmux_word(std::string_view word) {
  if (word.find('\'') != std::string_view::npos || word.find('\n') != std::string_view::npos)
    throw ApiCallError("cannot pass to tmux: " + std::string(word));
  return "'" + std::string(word) + "'";
}

bool TmuxHost::active() {
  if (state_->client_pid <= 0) return !terminal_window::desktop_available();
  return terminal_window::is_active(state_->client_pid);
}

asio::awaitable<void> TmuxHost::activate() {
  co_await current();  // learns the current client
  if (state_->client_pid > 0) terminal_window::bring_to_front(state_->client_pid);
}

asio::awaitable<void> TmuxHost::refresh_focus() {
  // The desktop's focus moved: the next look lists the clients again.
  state_->focus.invalidate();
  co_return;
}

asio::awaitable<std::vector<TmuxClient>> TmuxHost::clients() {
  co_return parse_clients(co_await command(
      "list-clients -F '#{client_control_mode} #{client_activity} #{client_created} "
      "#{client_pid} #{session_id} #{window_id} #{pane_id} #{pane_pid} #{client_name}'"));
}

namespace {

// The clients in the desktop's active window, as indices into `all`; empty
// when there is one client or none, or when the desktop cannot tell.
std::vector<size_t> shown_clients(const std::vector<TmuxClient>& all) {
  if (all.size() <= 1) return {};
  std::vector<pid_t> pids;
  for (const TmuxClient& c : all) pids.push_back(c.pid);
  try {
    return terminal_window::clients_in_active_window(pids);
  } catch (const ApiCallError&) {
    // The desktop could not tell this time (a window just closed): the
    // most recently active client serves.
    return {};
  }
}

}  // namespace

asio::awaitable<std::optional<TmuxClient>> TmuxHost::current(bool* listed) {
  if (listed != nullptr) *listed = false;
  std::vector<TmuxClient> all;
  std::vector<size_t> shown;
  read_what_came();
  const std::vector<TmuxClient>* kept = state_->focus.clients();
  if (kept != nullptr) {
    all = *kept;
    shown = shown_clients(all);
  }
  if (kept == nullptr || !kept_clients_suffice(all, shown)) {
    const std::uint64_t asked_at = state_->focus.generation();
    std::vector<TmuxClient> fresh = co_await clients();
    state_->focus.keep(fresh, asked_at);
    // The desktop's answer depends on the clients' processes only: asked
    // again when they changed.
    const bool same_processes =
        kept != nullptr &&
        std::equal(all.begin(), all.end(), fresh.begin(), fresh.end(),
                   [](const TmuxClient& a, const TmuxClient& b) { return a.pid == b.pid; });
    all = std::move(fresh);
    if (!same_processes) shown = shown_clients(all);
    if (listed != nullptr) *listed = true;
  }
  for (TmuxClient& c : all)
    if (auto it = state_->client_events.find(c.name); it != state_->client_events.end())
      c.event = it->second;
  std::optional<size_t> index = current_client(all, shown);
  if (!index) co_return std::nullopt;
  state_->client_pid = all[*index].pid;
  co_return all[*index];
}

asio::awaitable<std::optional<TmuxClient>> TmuxHost::viewed() {
  bool listed = false;
  std::optional<TmuxClient> client = co_await current(&listed);
  if (!client || listed) co_return client;
  // The client kept; what it shows, read now. A client gone meanwhile (its
  // detach not read yet) fails the look: the clients are listed again.
  std::vector<std::string> lines;
  bool gone = false;
  try {
    lines = co_await command("list-panes -t " + tmux_word(in_view(*client)) +
                             " -f '#{pane_active}' -F '" + std::string(VIEW_FORMAT) + "'");
  } catch (const ApiCallError&) {
    if (!connected()) throw;
    gone = true;
  }
  if (gone) {
    state_->focus.invalidate();
    co_return co_await current();
  }
  const std::vector<std::string> f = fields(lines.empty() ? "" : lines.front(), 4);
  if (f.size() < 4) co_return client;
  client->session = f[0];
  client->window = f[1];
  client->pane = f[2];
  client->pane_pid = static_cast<pid_t>(std::atol(f[3].c_str()));
  co_return client;
}

asio::awaitable<Focus> TmuxHost::focus() {
  std::optional<TmuxClient> client = co_await viewed();
  Focus focus;
  if (!client || client->session.empty()) co_return focus;
  focus.window = Window{client->session};
  if (client->window.empty()) co_return focus;
  focus.tab = Tab{client->window};
  if (!client->pane.empty()) focus.session = Session{client->pane};
  co_return focus;
}

asio::awaitable<Session> TmuxHost::create_tab(Window window) {
  std::vector<std::string> lines =
      co_await command("new-window -P -F '#{pane_id}' -t " + tmux_word(window.id + ":"));
  if (lines.empty()) throw ApiCallError("tmux made a window but gave no pane");
  co_return Session{lines.front()};
}

asio::awaitable<Session> TmuxHost::split_vertical(Session session) {
  std::vector<std::string> lines =
      co_await command("split-window -h -P -F '#{pane_id}' -t " + tmux_word(session.id));
  if (lines.empty()) throw ApiCallError("tmux split the pane but gave no new pane");
  co_return Session{lines.front()};
}

asio::awaitable<void> TmuxHost::activate_session(Session session) {
  ClientMoves moves(state_->focus);
  co_await command("select-window -t " + tmux_word(session.id));
  co_await command("select-pane -t " + tmux_word(session.id));
  // A pane of another tmux session: the current client moves to it.
  std::optional<TmuxClient> client = co_await viewed();
  if (client && client->pane != session.id)
    co_await command("switch-client -c " + tmux_word(client->name) + " -t " +
                     tmux_word(session.id));
}

std::string TmuxHost::leave_mode(const std::string& target) {
  // In copy mode (or any other mode) keys go to the mode's key table, not to
  // the pane's program: leave the mode first. `copy-mode -q` leaves every
  // mode and does nothing in a pane without one, and answers with one block
  // (a condition such as if-shell would answer with one more when it runs
  // its command).
  return "copy-mode -q -t " + tmux_word(target);
}

std::vector<std::string> TmuxHost::text_commands(const std::string& target,
                                                 const std::string& text) {
  // Leaving the mode and the text go together, in one trip: tmux runs them
  // in order.
  std::vector<std::string> lines = {leave_mode(target)};
  // send-keys -H takes each byte as a hexadecimal number and writes it to the
  // pane as it is, whatever the pane's program does with it.
  static constexpr char HEX[] = "0123456789abcdef";
  constexpr size_t CHUNK = 512;
  for (size_t start = 0; start < text.size(); start += CHUNK) {
    std::string line = "send-keys -t " + tmux_word(target) + " -H";
    for (size_t i = start; i < text.size() && i < start + CHUNK; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      line += ' ';
      line += HEX[byte >> 4];
      line += HEX[byte & 15];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> TmuxHost::keys_commands(const std::string& target,
                                                 const std::vector<std::string>& keys) {
  // Each key is one quoted word after "--", so that tmux reads it as a key
  // name and nothing else: not an option, not a command separator.
  std::string line = "send-keys -t " + tmux_word(target) + " --";
  for (const std::string& key : keys) {
    line += ' ';
    line += key_word(key);
  }
  return {leave_mode(target), std::move(line)};
}

// The commands of a trip go into a named variable before the co_await: GCC
// 12 destroys a temporary argument of a coroutine call twice when that call
// ends in an exception.
asio::awaitable<void> TmuxHost::send_text(Session session, std::string text) {
  std::vector<std::string> lines = text_commands(session.id, text);
  co_await commands(std::move(lines));
}

asio::awaitable<void> TmuxHost::send_keys(Session session, std::vector<std::string> keys) {
  if (keys.empty()) co_return;
  std::vector<std::string> lines = keys_commands(session.id, keys);
  co_await commands(std::move(lines));
}

asio::awaitable<void> TmuxHost::send_text_to_focus(std::string text) {
  const std::optional<TmuxClient> client = co_await current();
  if (!client) throw NoPaneInView();
  std::vector<std::string> lines = text_commands(in_view(*client), text);
  co_await send_in_view(std::move(lines));
}

asio::awaitable<void> TmuxHost::send_keys_to_focus(std::vector<std::string> keys) {
  const std::optional<TmuxClient> client = co_await current();
  if (!client) throw NoPaneInView();
  if (keys.empty()) co_return;
  std::vector<std::string> lines = keys_commands(in_view(*client), keys);
  co_await send_in_view(std::move(lines));
}

asio::awaitable<void> TmuxHost::send_in_view(std::vector<std::string> lines) {
  try {
    co_await commands(std::move(lines));
  } catch (const ApiCallError&) {
    // The client kept may be gone (its detach not read yet): the next look
    // lists the clients again.
    state_->focus.invalidate();
    throw;
  }
}

asio::awaitable<std::optional<std::string>> TmuxHost::focused_program() {
  std::optional<TmuxClient> client = co_await viewed();
  if (!client || client->pane.empty() || client->pane_pid <= 0) co_return std::nullopt;
  co_return foreground_name(client->pane_pid, co_await shells());
}

asio::awaitable<void> TmuxHost::send_scroll(Session session, std::string text, bool up) {
  std::string mode = co_await pane_format(session, "#{pane_in_mode} #{pane_mode}");
  co_await scroll_pane(std::move(session), std::move(mode), std::move(text), up);
}

asio::awaitable<void> TmuxHost::send_scroll_to_focus(std::string text, bool up) {
  const std::optional<TmuxClient> client = co_await current();
  if (!client) throw NoPaneInView();
  // The pane in view and its mode in one look; the step follows at once.
  std::vector<std::string> lines;
  try {
    lines = co_await command("list-panes -t " + tmux_word(in_view(*client)) +
                             " -f '#{pane_active}' -F '#{pane_id} #{pane_in_mode} #{pane_mode}'");
  } catch (const ApiCallError&) {
    if (connected()) state_->focus.invalidate();
    throw;
  }
  const std::vector<std::string> f = fields(lines.empty() ? "" : lines.front(), 2);
  if (f.size() < 2) throw NoPaneInView();
  Session pane{f[0]};
  std::string mode = f[1];
  co_await scroll_pane(std::move(pane), std::move(mode), std::move(text), up);
}

asio::awaitable<void> TmuxHost::scroll_pane(Session session, std::string mode, std::string text,
                                            bool up) {
  // A pane the user put in copy mode is reading its history: the stick
  // scrolls that history, as the mouse wheel does there, instead of
  // leaving the mode and typing into the program.
  if (mode == "1 copy-mode") {
    co_await command("send-keys -X -t " + tmux_word(session.id) +
                     (up ? " scroll-up" : " scroll-down"));
    co_return;
  }
  co_await send_text(std::move(session), std::move(text));
}

asio::awaitable<std::string> TmuxHost::pane_format(const Session& session,
                                                   const std::string& format) {
  // list-panes fails on a pane that is gone (display-message would fall back
  // to another pane); the filter keeps the one pane of its window.
  std::vector<std::string> lines = co_await command(
      "list-panes -t " + tmux_word(session.id) + " -f " +
      tmux_word("#{==:#{pane_id}," + session.id + "}") + " -F " + tmux_word(format));
  if (lines.empty()) throw ApiCallError("can't find pane: " + session.id);
  co_return lines.front();
}

asio::awaitable<std::optional<std::string>> TmuxHost::variable(Session session, std::string name) {
  if (name == "path") co_return co_await pane_format(session, "#{pane_current_path}");
  if (name == "commandLine") {
    const std::string pid = co_await pane_format(session, "#{pane_pid}");
    co_return foreground_command_line(static_cast<pid_t>(std::atol(pid.c_str())),
                                      co_await shells());
  }
  co_return std::nullopt;
}

asio::awaitable<std::string> TmuxHost::client_to_ask(const std::string& session_id) {
  // The current client when it shows that session, else the most recently
  // active one that does, else the current one.
  std::optional<TmuxClient> now = co_await current();
  if (!now) throw ApiCallError("no tmux client to ask before closing");
  if (now->session == session_id) co_return now->name;
  std::vector<TmuxClient> showing;
  for (TmuxClient& c : co_await clients())
    if (c.session == session_id) showing.push_back(std::move(c));
  if (std::optional<size_t> best = current_client(showing, {})) co_return showing[*best].name;
  co_return now->name;
}

asio::awaitable<std::vector<std::string>> TmuxHost::shells() {
  if (state_->shells) co_return *state_->shells;
  std::vector<std::string> lines = co_await command("show-options -gv default-shell");
  const char* user = std::getenv("SHELL");
  state_->shells = known_shells(user != nullptr ? user : "", lines.empty() ? "" : lines.front());
  co_return *state_->shells;
}

asio::awaitable<void> TmuxHost::close_session(Session session, bool force) {
  const std::string kill = "kill-pane -t " + session.id;
  if (force) {
    co_await command(kill);
    co_return;
  }
  std::vector<std::string> f =
      fields(co_await pane_format(session, "#{pane_pid} #{session_id}"), 2);
  if (f.size() < 2 ||
      pane_is_idle(static_cast<pid_t>(std::atol(f[0].c_str())), co_await shells())) {
    co_await command(kill);
    co_return;
  }
  const std::string client = co_await client_to_ask(f[1]);
  co_await command("confirm-before -b -t " + tmux_word(client) + " -p " +
                   tmux_word(CONFIRM_CLOSE_PANE) + " " + tmux_word(kill));
}

asio::awaitable<void> TmuxHost::close_tab(Tab tab) {
  const std::string kill = "kill-window -t " + tab.id;
  std::vector<std::string> lines =
      co_await command("list-panes -t " + tmux_word(tab.id) + " -F '#{pane_pid} #{session_id}'");
  const std::vector<std::string> known = co_await shells();
  bool idle = true;
  std::string session_id;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line, 2);
    if (f.size() < 2) continue;
    session_id = f[1];
    idle = idle && pane_is_idle(static_cast<pid_t>(std::atol(f[0].c_str())), known);
  }
  if (idle) {
    co_await command(kill);
    co_return;
  }
  const std::string client = co_await client_to_ask(session_id);
  co_await command("confirm-before -b -t " + tmux_word(client) + " -p " +
                   tmux_word(CONFIRM_CLOSE_TAB) + " " + tmux_word(kill));
}

asio::awaitable<void> TmuxHost::select_adjacent(std::string which) {
  struct Item {
    std::string_view which;
    std::string_view command;
  };
  static constexpr Item ITEMS[] = {
      {"pane_above", "select-pane -U"},     // focus_up
      {"pane_below", "select-pane -D"},     // focus_down
      {"pane_left", "select-pane -L"},      // focus_left
      {"pane_right", "select-pane -R"},     // focus_right
      {"previous_tab", "previous-window"},  // tab_prev
      {"next_tab", "next-window"},          // tab_next
  };
  const Item* item = nullptr;
  for (const Item& i : ITEMS)
    if (i.which == which) item = &i;
  if (item == nullptr) throw SelectAdjacentError("nothing adjacent named " + which);
  // Aimed at what the client shows when tmux runs it: its active pane, or
  // its session.
  const std::optional<TmuxClient> client = co_await current();
  if (!client) throw SelectAdjacentError("no terminal window for " + which);
  try {
    co_await command(std::string(item->command) + " -t " + tmux_word(in_view(*client)));
  } catch (const ApiCallError& error) {
    if (!connected()) throw;
    throw SelectAdjacentError(error.what());
  }
}

}  // namespace velkor::host
