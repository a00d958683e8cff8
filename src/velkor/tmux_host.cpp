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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "velkor/output.hpp"
#include "velkor/terminal_window.hpp"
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
  std::string in;
  std::string out;
  bool writing = false;
  // The reply to the attach command, the first block of the connection.
  std::shared_ptr<Pending> attach;
  std::deque<std::shared_ptr<Pending>> pending;
  // The block being read.
  bool in_block = false;
  std::string block_number;
  bool block_ours = false;
  std::vector<std::string> block_lines;
};

}  // namespace

struct TmuxHost::State {
  asio::any_io_executor executor;
  TmuxServer server;
  std::shared_ptr<Connection> connection;  // null while not connected
  bool closing = false;
  // The process of the client that was current at the last look.
  pid_t client_pid = 0;
};

namespace {

using State = TmuxHost::State;

// Splits a line of fields separated by single spaces; the last field keeps
// any further spaces.
std::vector<std::string> fields(const std::string& line, size_t count) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < count) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) break;
    out.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A word in tmux's command syntax: single quotes take everything literally.
std::string tmux_word(std::string_view word) {
  if (word.find('\'') != std::string_view::npos || word.find('\n') != std::string_view::npos)
    throw ApiCallError("cannot pass to tmux: " + std::string(word));
  return "'" + std::string(word) + "'";
}

void finish_block(Connection& c, bool failed) {
  std::shared_ptr<Pending> pending;
  if (c.attach && !c.attach->done) {
    pending = c.attach;
  } else if (c.block_ours && !c.pending.empty()) {
    pending = std::move(c.pending.front());
    c.pending.pop_front();
  }
  if (pending) pending->finish(std::move(c.block_lines), failed);
  c.block_lines.clear();
}

void handle_line(Connection& c, std::string line) {
  if (c.in_block) {
    const bool end = starts_with(line, "%end ");
    if ((end || starts_with(line, "%error ")) && fields(line, 4).at(2) == c.block_number) {
      c.in_block = false;
      finish_block(c, !end);
    } else {
      c.block_lines.push_back(std::move(line));
    }
    return;
  }
  if (starts_with(line, "%begin ")) {
    std::vector<std::string> f = fields(line, 4);
    if (f.size() < 4) return;
    c.in_block = true;
    c.block_number = f[2];
    c.block_ours = (std::atoi(f[3].c_str()) & 1) != 0;
    c.block_lines.clear();
  }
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
  for (;;) {
    std::error_code ec;
    size_t n = co_await asio::async_read_until(c->stream, asio::dynamic_buffer(c->in), '\n',
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string line = c->in.substr(0, n - 1);
    c->in.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    handle_line(*c, std::move(line));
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

// Whether a server accepts connections on the socket, without starting one.
asio::awaitable<bool> server_listens(const std::filesystem::path& socket) {
  Stream probe(co_await asio::this_coro::executor);
  std::error_code ec;
  co_await probe.async_connect(asio::local::stream_protocol::endpoint(socket.string()),
                               asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// One try: look for the server, start a control client, wait for its attach.
asio::awaitable<bool> try_attach(std::shared_ptr<State> state, std::filesystem::path socket) {
  if (state->closing || !co_await server_listens(socket)) co_return false;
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

// --- /proc ---------------------------------------------------------------

struct ProcStat {
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t tpgid = 0;
  unsigned long long start = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name is in parentheses and may hold anything; the fields
  // after its closing parenthesis are plain numbers.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  ProcStat s;
  long session = 0, tty = 0;
  rest >> state >> s.ppid >> s.pgrp >> session >> tty >> s.tpgid;
  std::string skip;
  for (int i = 0; i < 13 && rest; ++i) rest >> skip;  // flags .. nice, itrealvalue
  rest >> s.start;
  if (!rest) return std::nullopt;
  return s;
}

std::optional<std::string> proc_command_line(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// Every process for which `keep` holds, with its stat.
template <typename Keep>
std::vector<std::pair<pid_t, ProcStat>> processes(Keep keep) {
  std::vector<std::pair<pid_t, ProcStat>> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (std::optional<ProcStat> s = proc_stat(static_cast<pid_t>(pid)); s && keep(*s))
      out.emplace_back(static_cast<pid_t>(pid), *s);
  }
  return out;
}

// The children of `pid`: from /proc/<pid>/task/<pid>/children (shells are
// single-threaded), else by a look at every process.
std::vector<std::pair<pid_t, ProcStat>> children_of(pid_t pid) {
  const std::string self = std::to_string(pid);
  std::ifstream file("/proc/" + self + "/task/" + self + "/children");
  if (!file) return processes([&](const ProcStat& s) { return s.ppid == pid; });
  std::vector<std::pair<pid_t, ProcStat>> out;
  long child = 0;
  while (file >> child) {
    if (std::optional<ProcStat> s = proc_stat(static_cast<pid_t>(child)); s && s->ppid == pid)
      out.emplace_back(static_cast<pid_t>(child), *s);
  }
  return out;
}

// The youngest child of `shell` that runs in the shell's own group.
std::optional<pid_t> child_in_group(pid_t shell, pid_t group) {
  std::optional<pid_t> best;
  unsigned long long best_start = 0;
  for (const auto& [pid, s] : children_of(shell)) {
    if (s.pgrp != group) continue;
    if (!best || s.start >= best_start) {
      best = pid;
      best_start = s.start;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> foreground_command_line(pid_t shell_pid) {
  std::optional<ProcStat> shell = proc_stat(shell_pid);
  if (!shell || shell->tpgid <= 0) return std::nullopt;
  const pid_t group = shell->tpgid;
  if (group == shell->pgrp) {
    std::optional<pid_t> child = child_in_group(shell_pid, group);
    return proc_command_line(child.value_or(shell_pid));
  }
  if (std::optional<std::string> line = proc_command_line(group)) return line;
  // The group's leader has gone while others of its group run on.
  auto members = processes([&](const ProcStat& s) { return s.pgrp == group; });
  if (members.empty()) return std::nullopt;
  return proc_command_line(members.front().first);
}

bool shell_is_idle(pid_t shell_pid) {
  std::optional<ProcStat> shell = proc_stat(shell_pid);
  if (!shell) return true;  // nothing is left to lose
  return shell->tpgid == shell->pgrp && !child_in_group(shell_pid, shell->pgrp);
}

TmuxHost::TmuxHost(asio::any_io_executor executor, TmuxServer server)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->server = std::move(server);
}

TmuxHost::~TmuxHost() { close(); }

std::filesystem::path TmuxHost::socket_path() const { return socket_of(state_->server); }

std::filesystem::path server_socket(const TmuxServer& server) { return socket_of(server); }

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

asio::awaitable<void> TmuxHost::connect() {
  const std::filesystem::path socket = socket_path();
  state_->closing = false;
  while (!co_await try_attach(state_, socket)) co_await pause(SERVER_POLL_SECONDS);
}

asio::awaitable<std::vector<std::string>> TmuxHost::command(std::string line) {
  std::shared_ptr<Connection> c = state_->connection;
  if (!c || !c->alive) throw ApiCallError("not connected to tmux");
  auto pending = std::make_shared<Pending>(state_->executor);
  c->pending.push_back(pending);
  write(c, line + "\n");
  pending->timer.expires_after(seconds(REPLY_TIMEOUT_SECONDS));
  std::error_code ec;
  co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!pending->done) throw ApiCallError("tmux did not answer: " + line);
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

asio::awaitable<Focus> TmuxHost::focus() {
  std::vector<std::string> lines = co_await command(
      "list-clients -F '#{client_control_mode} #{client_activity} #{client_pid} #{session_id} "
      "#{window_id} #{pane_id} #{client_name}'");
  std::optional<std::vector<std::string>> best;
  long long best_activity = -1;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line, 7);
    if (f.size() < 7 || f[0] == "1") continue;
    const long long activity = std::atoll(f[1].c_str());
    if (activity > best_activity) {
      best_activity = activity;
      best = std::move(f);
    }
  }
  if (!best) co_return Focus{};
  const std::vector<std::string>& f = *best;
  state_->client_pid = static_cast<pid_t>(std::atol(f[2].c_str()));
  Focus focus;
  if (f[3].empty()) co_return focus;
  focus.window = Window{f[3]};
  if (f[4].empty()) co_return focus;
  focus.tab = Tab{f[4]};
  if (!f[5].empty()) focus.session = Session{f[5]};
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
}

asio::awaitable<void> TmuxHost::send_text(Session session, std::string text) {
  // send-keys -H takes each byte as a hexadecimal number and writes it to the
  // pane as it is, whatever mode the pane's program is in.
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

namespace {

// The client to ask for a confirmation about an object of `session_id`: the
// most recently active one showing that session, else the most recently
// active one of all.
asio::awaitable<std::string> client_to_ask(TmuxHost& host, const std::string& session_id) {
  std::vector<std::string> lines = co_await host.command(
      "list-clients -F '#{client_control_mode} #{client_activity} #{session_id} #{client_name}'");
  std::string best, best_any;
  long long activity = -1, activity_any = -1;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line, 4);
    if (f.size() < 4 || f[0] == "1") continue;
    const long long a = std::atoll(f[1].c_str());
    if (a > activity_any) activity_any = a, best_any = f[3];
    if (f[2] == session_id && a > activity) activity = a, best = f[3];
  }
  if (best.empty()) best = best_any;
  if (best.empty()) throw ApiCallError("no tmux client to ask before closing");
  co_return best;
}

}  // namespace

asio::awaitable<void> TmuxHost::close_session(Session session, bool force) {
  const std::string kill = "kill-pane -t " + session.id;
  if (force) {
    co_await command(kill);
    co_return;
  }
  std::vector<std::string> f =
      fields(co_await pane_format(session, "#{pane_pid} #{session_id}"), 2);
  if (f.size() < 2 || shell_is_idle(static_cast<pid_t>(std::atol(f[0].c_str())))) {
    co_await command(kill);
    co_return;
  }
  const std::string client = co_await client_to_ask(*this, f[1]);
  co_await command("confirm-before -b -t " + tmux_word(client) + " -p " +
                   tmux_word(CONFIRM_CLOSE_PANE) + " " + tmux_word(kill));
}

asio::awaitable<void> TmuxHost::close_tab(Tab tab) {
  const std::string kill = "kill-window -t " + tab.id;
  std::vector<std::string> lines =
      co_await command("list-panes -t " + tmux_word(tab.id) + " -F '#{pane_pid} #{session_id}'");
  bool idle = true;
  std::string session_id;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line, 2);
    if (f.size() < 2) continue;
    session_id = f[1];
    idle = idle && shell_is_idle(static_cast<pid_t>(std::atol(f[0].c_str())));
  }
  if (idle) {
    co_await command(kill);
    co_return;
  }
  const std::string client = co_await client_to_ask(*this, session_id);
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
