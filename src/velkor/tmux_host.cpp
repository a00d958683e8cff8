// TmuxHost: the terminal host over one tmux control-mode client.
//
// The control client is `tmux -C attach-session -f no-output,ignore-size`,
// started with posix_spawn; its standard input and output are one end of a
// socket pair that the asio loop reads and writes. Each command written is
// one line, and tmux answers each with one block, `%begin … %end` or
// `%begin … %error`, in the order the commands were written; blocks flagged
// as coming from this client are matched to the waiting requests in that
// order. Notifications outside blocks are ignored.
#include "velkor/tmux_host.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "velkor/output.hpp"
#include "velkor/terminal_window.hpp"
#include "velkor/tmux_control.hpp"
#include "velkor/tmux_proc.hpp"
#include "velkor/unique_fd.hpp"

extern char** environ;

namespace velkor::host {
namespace {

using Stream = asio::local::stream_protocol::socket;

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

// One request waiting for its block.
struct Pending {
  explicit Pending(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::vector<std::string> lines;
  bool done = false;
  bool error = false;

  void finish(std::vector<std::string> output, bool failed) {
    lines = std::move(output);
    error = failed;
    done = true;
    timer.cancel();
  }
};

// One control client and its stream.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : stream(executor) {}
  Stream stream;
  pid_t pid = -1;
  bool alive = true;
  tmux_control::Parser parser;
  std::string out;
  bool writing = false;
  // The reply to the attach command, the first block of the connection.
  std::shared_ptr<Pending> attach;
  // Requests in the order they were written, each waiting for its block;
  // one whose caller gave up stays until its block comes, so that later
  // blocks still meet their own requests.
  std::deque<std::shared_ptr<Pending>> pending;
  // Set when a request went unanswered for the whole reply time-out; until
  // tmux answers again, requests fail at once instead of each waiting.
  bool unresponsive = false;
};

}  // namespace

struct TmuxHost::State {
  asio::any_io_executor executor;
  TmuxServer server;
  std::shared_ptr<Connection> connection;  // null while not connected
  bool closing = false;
  // The process of the client that was current at the last look.
  pid_t client_pid = 0;
  // Client name → wall-clock seconds (with their fraction) of the last
  // event tmux reported for it (a change of session), finer than
  // client_activity's whole seconds.
  std::map<std::string, double> client_events;
};

namespace {

using State = TmuxHost::State;

using tmux_control::fields;

// A word in tmux's command syntax: single quotes take everything literally.
std::string tmux_word(std::string_view word) {
  if (word.find('\'') != std::string_view::npos || word.find('\n') != std::string_view::npos)
    throw ApiCallError("cannot pass to tmux: " + std::string(word));
  return "'" + std::string(word) + "'";
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A notification: a client that changed session is the one the user just
// used; one that detached shows nothing any more.
void handle_notification(State& state, const std::string& line) {
  if (line.starts_with("%client-session-changed ")) {
    state.client_events[tmux_control::fields(line, 3).at(1)] = wall_seconds();
  } else if (line.starts_with("%client-detached ")) {
    state.client_events.erase(tmux_control::fields(line, 2).at(1));
  }
}

void handle_event(State& state, Connection& c, tmux_control::Event event) {
  if (auto* note = std::get_if<tmux_control::Notification>(&event)) {
    handle_notification(state, note->line);
    return;
  }
  auto* reply = std::get_if<tmux_control::Reply>(&event);
  if (reply == nullptr) return;
  std::shared_ptr<Pending> pending;
  if (c.attach && !c.attach->done) {
    pending = c.attach;
  } else if (reply->ours && !c.pending.empty()) {
    pending = std::move(c.pending.front());
    c.pending.pop_front();
  }
  c.unresponsive = false;
  if (pending && !pending->done) pending->finish(std::move(reply->lines), reply->failed);
}

void fail_all(Connection& c) {
  c.alive = false;
  if (c.attach && !c.attach->done) c.attach->finish({"tmux connection lost"}, true);
  while (!c.pending.empty()) {
    c.pending.front()->finish({"tmux connection lost"}, true);
    c.pending.pop_front();
  }
}

asio::awaitable<void> writer(std::shared_ptr<Connection> c) {
  while (!c->out.empty() && c->alive) {
    std::string chunk = std::move(c->out);
    c->out.clear();
    std::error_code ec;
    co_await asio::async_write(c->stream, asio::buffer(chunk),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  c->writing = false;
}

void write(const std::shared_ptr<Connection>& c, std::string_view data) {
  c->out.append(data);
  if (c->writing) return;
  c->writing = true;
  asio::co_spawn(c->stream.get_executor(), writer(c), asio::detached);
}

// Collects the control client's exit status without blocking the loop.
asio::awaitable<void> reap(pid_t pid) {
  if (pid <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) co_return;
    timer.expires_after(std::chrono::milliseconds(20));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> server_arguments(const TmuxServer& server) {
  if (!server.socket_path.empty()) return {"-S", server.socket_path};
  if (!server.socket_name.empty()) return {"-L", server.socket_name};
  return {};
}

// Starts a control client attached to the most recently used session.
std::shared_ptr<Connection> spawn_client(const asio::any_io_executor& executor,
                                         const TmuxServer& server) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw ApiCallError("cannot make a socket pair for tmux");
  UniqueFd ours(pair[0]), theirs(pair[1]);
  std::vector<std::string> args = {"tmux"};
  for (std::string& a : server_arguments(server)) args.push_back(std::move(a));
  for (const char* a : {"-C", "attach-session", "-f", "no-output,ignore-size"}) args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw ApiCallError("cannot start tmux: " + std::string(std::strerror(rc)));

  auto c = std::make_shared<Connection>(executor);
  c->pid = pid;
  c->stream.assign(asio::local::stream_protocol(), ours.release());
  return c;
}

asio::awaitable<void> reconnect(std::shared_ptr<State> state);

// Reads the control client's lines until its stream ends, then remakes the
// connection unless the host is closing.
asio::awaitable<void> reader(std::shared_ptr<State> state, std::shared_ptr<Connection> c) {
  char buffer[16384];
  for (;;) {
    std::error_code ec;
    const size_t n = co_await c->stream.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    for (tmux_control::Event& event : c->parser.feed(std::string_view(buffer, n)))
      handle_event(*state, *c, std::move(event));
  }
  fail_all(*c);
  std::error_code ignored;
  c->stream.close(ignored);
  const pid_t pid = std::exchange(c->pid, -1);
  if (state->connection == c) {
    state->connection.reset();
    if (!state->closing) asio::co_spawn(state->executor, reconnect(state), asio::detached);
  }
  co_await reap(pid);
}

// Whether a server accepts connections on the socket, without starting one:
// no error when it does.
asio::awaitable<std::error_code> server_listens(const std::filesystem::path& socket) {
  Stream probe(co_await asio::this_coro::executor);
  std::error_code ec;
  co_await probe.async_connect(asio::local::stream_protocol::endpoint(socket.string()),
                               asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// One try: look for the server, start a control client, wait for its attach.
// `why`, when given, receives the reason no server could be reached.
asio::awaitable<bool> try_attach(std::shared_ptr<State> state, std::filesystem::path socket,
                                 std::error_code* why = nullptr) {
  if (state->closing) co_return false;
  if (std::error_code ec = co_await server_listens(socket)) {
    if (why != nullptr) *why = ec;
    co_return false;
  }
  std::shared_ptr<Connection> c;
  try {
    c = spawn_client(state->executor, state->server);
  } catch (const ApiCallError&) {
    co_return false;
  }
  c->attach = std::make_shared<Pending>(state->executor);
  asio::co_spawn(state->executor, reader(state, c), asio::detached);
  c->attach->timer.expires_after(seconds(REPLY_TIMEOUT_SECONDS));
  std::error_code ec;
  co_await c->attach->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!c->attach->done || c->attach->error || !c->alive || state->closing) {
    c->stream.close(ec);  // the reader ends and collects the client
    co_return false;
  }
  state->connection = c;
  co_return true;
}

std::filesystem::path socket_of(const TmuxServer& server) {
  if (!server.socket_path.empty()) return server.socket_path;
  if (server.socket_name.empty()) {
    const char* tmux = std::getenv("TMUX");
    if (tmux != nullptr && *tmux != '\0' && *tmux != ',') {
      std::string value(tmux);
      return value.substr(0, value.find(','));
    }
  }
  const char* tmpdir = std::getenv("TMUX_TMPDIR");
  std::filesystem::path base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(base, ec);
  if (!ec) base = resolved;
  return base / ("tmux-" + std::to_string(::getuid())) /
         (server.socket_name.empty() ? "default" : server.socket_name);
}

asio::awaitable<void> pause(double s) {
  asio::steady_timer timer(co_await asio::this_coro::executor, seconds(s));
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> reconnect(std::shared_ptr<State> state) {
  const std::filesystem::path socket = socket_of(state->server);
  // The session the client was attached to may have closed while the server
  // lives on: attach again at once, quietly.
  if (co_await try_attach(state, socket)) co_return;
  if (state->closing) co_return;
  write_line(LOST_LINE);
  while (!state->closing) {
    co_await pause(SERVER_POLL_SECONDS);
    if (co_await try_attach(state, socket)) {
      write_line(RECONNECTED_LINE);
      co_return;
    }
  }
}

}  // namespace

TmuxHost::TmuxHost(asio::any_io_executor executor, TmuxServer server)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->server = std::move(server);
}

TmuxHost::~TmuxHost() { close(); }

std::filesystem::path TmuxHost::socket_path() const { return socket_of(state_->server); }

bool TmuxHost::connected() const { return state_->connection && state_->connection->alive; }

void TmuxHost::close() {
  state_->closing = true;
  if (std::shared_ptr<Connection> c = std::exchange(state_->connection, nullptr)) {
    fail_all(*c);
    std::error_code ec;
    c->stream.close(ec);
    if (const pid_t pid = std::exchange(c->pid, -1); pid > 0) {
      // The client exits when its input closes; a signal makes sure.
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

std::string waiting_line(const std::filesystem::path& socket, const std::error_code& why) {
  // The error comes from the socket layer: its value is the errno.
  if (!why || why.value() == ENOENT || why.value() == ECONNREFUSED)
    return std::string(WAITING_LINE);
  return std::string(WAITING_LINE.substr(0, WAITING_LINE.find(" — "))) + " — cannot reach " +
         socket.string() + ": " + why.message();
}

asio::awaitable<void> TmuxHost::connect() {
  const std::filesystem::path socket = socket_path();
  state_->closing = false;
  bool said = false;
  for (;;) {
    std::error_code why;
    if (co_await try_attach(state_, socket, &why)) co_return;
    if (!said) {
      write_line(waiting_line(socket, why));
      said = true;
    }
    co_await pause(SERVER_POLL_SECONDS);
  }
}

asio::awaitable<std::vector<std::string>> TmuxHost::command(std::string line) {
  std::shared_ptr<Connection> c = state_->connection;
  if (!c || !c->alive) throw ApiCallError("not connected to tmux");
  // A server that let a request go unanswered (stopped, or too busy) fails
  // the requests of the same spell at once: one time-out, not one each.
  if (c->unresponsive) throw ApiCallError(std::string(NO_ANSWER));
  auto pending = std::make_shared<Pending>(state_->executor);
  c->pending.push_back(pending);
  write(c, line + "\n");
  pending->timer.expires_after(seconds(REPLY_TIMEOUT_SECONDS));
  std::error_code ec;
  co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!pending->done) {
    c->unresponsive = true;
    // Every request still waiting gives up with this one; each stays in
    // the queue until its block comes, should tmux wake up.
    for (const std::shared_ptr<Pending>& other : c->pending)
      if (!other->done) other->finish({std::string(NO_ANSWER)}, true);
    throw ApiCallError(std::string(NO_ANSWER));
  }
  if (pending->error) {
    std::string text;
    for (const std::string& l : pending->lines) text += (text.empty() ? "" : "; ") + l;
    throw ApiCallError(text.empty() ? "tmux refused: " + line : text);
  }
  co_return std::move(pending->lines);
}

bool TmuxHost::active() {
  if (state_->client_pid <= 0) return !terminal_window::desktop_available();
  return terminal_window::is_active(state_->client_pid);
}

asio::awaitable<void> TmuxHost::activate() {
  co_await focus();  // learns the current client
  if (state_->client_pid > 0) terminal_window::bring_to_front(state_->client_pid);
}

asio::awaitable<void> TmuxHost::refresh_focus() {
  // Every view is read fresh at its use; there is nothing to refresh.
  co_return;
}

std::vector<TmuxClient> parse_clients(const std::vector<std::string>& lines) {
  std::vector<TmuxClient> out;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line, 8);
    if (f.size() < 8 || f[0] == "1") continue;  // control clients show nothing
    out.push_back(TmuxClient{.activity = std::atoll(f[1].c_str()),
                             .created = std::atoll(f[2].c_str()),
                             .pid = static_cast<pid_t>(std::atol(f[3].c_str())),
                             .session = f[4],
                             .window = f[5],
                             .pane = f[6],
                             .name = f[7]});
  }
  return out;
}

std::optional<size_t> current_client(const std::vector<TmuxClient>& clients,
                                     const std::vector<size_t>& in_active_window) {
  std::vector<size_t> candidates = in_active_window;
  if (candidates.empty())
    for (size_t i = 0; i < clients.size(); ++i) candidates.push_back(i);
  std::optional<size_t> best;
  for (size_t i : candidates) {
    if (i >= clients.size()) continue;
    if (!best) {
      best = i;
      continue;
    }
    const TmuxClient& a = clients[i];
    const TmuxClient& b = clients[*best];
    const double a_recent = std::max(static_cast<double>(a.activity), a.event);
    const double b_recent = std::max(static_cast<double>(b.activity), b.event);
    if (std::tie(a_recent, a.created, a.name) > std::tie(b_recent, b.created, b.name)) best = i;
  }
  return best;
}

asio::awaitable<std::vector<TmuxClient>> TmuxHost::clients() {
  co_return parse_clients(co_await command(
      "list-clients -F '#{client_control_mode} #{client_activity} #{client_created} "
      "#{client_pid} #{session_id} #{window_id} #{pane_id} #{client_name}'"));
}

asio::awaitable<std::optional<TmuxClient>> TmuxHost::current() {
  std::vector<TmuxClient> all = co_await clients();
  for (TmuxClient& c : all)
    if (auto it = state_->client_events.find(c.name); it != state_->client_events.end())
      c.event = it->second;
  std::vector<size_t> shown;
  if (all.size() > 1) {
    std::vector<pid_t> pids;
    for (const TmuxClient& c : all) pids.push_back(c.pid);
    try {
      shown = terminal_window::clients_in_active_window(pids);
    } catch (const ApiCallError&) {
      // The desktop could not tell this time (a window just closed): the
      // most recently active client serves.
    }
  }
  std::optional<size_t> index = current_client(all, shown);
  if (!index) co_return std::nullopt;
  state_->client_pid = all[*index].pid;
  co_return all[*index];
}

asio::awaitable<Focus> TmuxHost::focus() {
  std::optional<TmuxClient> client = co_await current();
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
  co_await command("select-window -t " + tmux_word(session.id));
  co_await command("select-pane -t " + tmux_word(session.id));
  // A pane of another tmux session: the current client moves to it.
  std::optional<TmuxClient> client = co_await current();
  if (client && client->pane != session.id)
    co_await command("switch-client -c " + tmux_word(client->name) + " -t " +
                     tmux_word(session.id));
}

asio::awaitable<void> TmuxHost::leave_mode(const Session& session) {
  // In copy mode (or any other mode) keys go to the mode's key table, not to
  // the pane's program: leave the mode first. One request either way.
  co_await command("if-shell -F -t " + tmux_word(session.id) + " '#{pane_in_mode}' " +
                   tmux_word("copy-mode -q -t " + session.id));
}

asio::awaitable<void> TmuxHost::send_text(Session session, std::string text) {
  co_await leave_mode(session);
  // send-keys -H takes each byte as a hexadecimal number and writes it to the
  // pane as it is, whatever the pane's program does with it.
  static constexpr char HEX[] = "0123456789abcdef";
  constexpr size_t CHUNK = 512;
  for (size_t start = 0; start < text.size(); start += CHUNK) {
    std::string line = "send-keys -t " + tmux_word(session.id) + " -H";
    for (size_t i = start; i < text.size() && i < start + CHUNK; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      line += ' ';
      line += HEX[byte >> 4];
      line += HEX[byte & 15];
    }
    co_await command(std::move(line));
  }
}

asio::awaitable<void> TmuxHost::send_scroll(Session session, std::string text, bool up) {
  // A pane the user put in copy mode is reading its history: the stick
  // scrolls that history, as the mouse wheel does there, instead of
  // leaving the mode and typing into the program.
  const std::string mode = co_await pane_format(session, "#{pane_in_mode} #{pane_mode}");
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
    co_return foreground_command_line(static_cast<pid_t>(std::atol(pid.c_str())));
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
  std::vector<std::string> lines = co_await command("show-options -gv default-shell");
  const char* user = std::getenv("SHELL");
  co_return known_shells(user != nullptr ? user : "", lines.empty() ? "" : lines.front());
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

asio::awaitable<void> TmuxHost::select_menu_item(std::string identifier) {
  struct Item {
    std::string_view identifier;
    std::string_view command;
    bool on_pane;  // targets the current pane, else the current session
  };
  static constexpr Item ITEMS[] = {
      {"Select Split Pane.Select Pane Above", "select-pane -U", true},
      {"Select Split Pane.Select Pane Below", "select-pane -D", true},
      {"Select Split Pane.Select Pane Left", "select-pane -L", true},
      {"Select Split Pane.Select Pane Right", "select-pane -R", true},
      {"Select Previous Tab", "previous-window", false},
      {"Select Next Tab", "next-window", false},
  };
  const Item* item = nullptr;
  for (const Item& i : ITEMS)
    if (i.identifier == identifier) item = &i;
  if (item == nullptr) throw MenuItemError("no menu item " + identifier);
  Focus f = co_await focus();
  if (!f.session) throw MenuItemError("no terminal window for " + identifier);
  const std::string target = item->on_pane ? f.session->id : f.window->id;
  try {
    co_await command(std::string(item->command) + " -t " + tmux_word(target));
  } catch (const ApiCallError& error) {
    if (!connected()) throw;
    throw MenuItemError(error.what());
  }
}

}  // namespace velkor::host
