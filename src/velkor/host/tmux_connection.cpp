// TmuxHost's connection: one tmux control-mode client and its requests.
//
// The control client is `tmux -C attach-session -f no-output,ignore-size`,
// started with posix_spawn; its standard input and output are one end of a
// socket pair that the asio loop reads and writes. Each command written is
// one line, and tmux answers each with one block, `%begin … %end` or
// `%begin … %error`, in the order the commands were written
// (tmux_control.hpp parses them); blocks flagged as coming from this client
// are matched to the waiting requests in that order. Of the notifications
// outside blocks, changes of a client's session are kept as events of that
// client (TmuxHostState::client_events).
//
// Matching by order holds only while every command gives exactly one block,
// which our commands do; a command that runs others (if-shell, a key
// binding's command list) would answer with more. So that no reply is ever
// read as another's, each trip ends with a sync, `display-message -p` of a
// text of its own, and its replies count only when that text comes back in
// the sync's place. When it does not, the replies are out of step: every
// request in flight fails, one line says so, and the blocks that come are
// dropped until a fresh sync's text comes back; the requests after it meet
// their own blocks again.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>

#include "velkor/host/tmux_alerts.hpp"
#include "velkor/host/tmux_control.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/host/tmux_host_state.hpp"
#include "velkor/output.hpp"
#include "velkor/unique_fd.hpp"

extern char** environ;

namespace velkor::host {
namespace {

using Stream = asio::local::stream_protocol::socket;

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

}  // namespace

// One request waiting for its block.
struct Pending {
  Pending(const asio::any_io_executor& executor, std::uint64_t epoch)
      : timer(executor), epoch(epoch) {}
  asio::steady_timer timer;
  // The count of resyncs when the request was written.
  std::uint64_t epoch;
  std::vector<std::string> lines;
  bool done = false;
  bool error = false;

  void finish(std::vector<std::string> output, bool failed) {
    lines = std::move(output);
    error = failed;
    done = true;
    timer.cancel();
    // asio's reactor keeps its timerfd armed for a timer that was
    // cancelled, and would wake the process for nothing when the time-out
    // expires. A wait that is due at once is the earliest of all: it makes
    // the reactor set its timerfd again from the timers that are left.
    timer.expires_at(asio::steady_timer::time_point::min());
    timer.async_wait([](const std::error_code&) {});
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
  // The syncs written so far (each sync's text is unique).
  std::uint64_t syncs = 0;
  // The resyncs so far.
  std::uint64_t epoch = 0;
  // While out of step: the text of the sync whose block ends the drop.
  std::optional<std::string> dropping_until;
};

namespace {

using State = TmuxHostState;

using tmux_control::fields;

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A notification: a client that changed session is the one the user just
// used; one that detached shows nothing any more.
void handle_notification(State& state, const std::string& line) {
  state.focus.note(line);
  if (line.starts_with("%client-session-changed ")) {
    state.client_events[tmux_control::fields(line, 3).at(1)] = wall_seconds();
  } else if (line.starts_with("%client-detached ")) {
    state.client_events.erase(tmux_control::fields(line, 2).at(1));
  } else if (state.reported) {
    if (auto alerts = tmux_alerts::parse_report(line)) state.reported(std::move(*alerts));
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
  } else if (reply->ours && c.dropping_until) {
    // Out of step: every block up to the fresh sync's is dropped.
    c.unresponsive = false;
    if (!reply->failed && reply->lines.size() == 1 && reply->lines.front() == *c.dropping_until)
      c.dropping_until.reset();
    return;
  } else if (reply->ours && !c.pending.empty()) {
    pending = std::move(c.pending.front());
    c.pending.pop_front();
  }
  c.unresponsive = false;
  if (pending && !pending->done) pending->finish(std::move(reply->lines), reply->failed);
}

// Handles every byte the control client has written so far, without
// waiting; false when its stream ended or failed.
bool read_available(State& state, Connection& c) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(c.stream.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      for (tmux_control::Event& event : c.parser.feed(std::string_view(buffer, n)))
        handle_event(state, c, std::move(event));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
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

// The command of a sync, and the one line it answers with.
std::string sync_text(Connection& c) { return "velkor-sync " + std::to_string(++c.syncs); }
std::string sync_command(const std::string& text) { return "display-message -p '" + text + "'"; }

// The replies no longer meet their requests: every request in flight fails,
// and the blocks that come are dropped until a fresh sync's comes back.
void resync(const std::shared_ptr<Connection>& c) {
  write_line(OUT_OF_STEP_LINE);
  ++c->epoch;
  for (const std::shared_ptr<Pending>& pending : c->pending)
    if (!pending->done) pending->finish({std::string(OUT_OF_STEP)}, true);
  c->pending.clear();
  const std::string text = sync_text(*c);
  c->dropping_until = text;
  write(c, sync_command(text) + "\n");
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

// The first executable file named `name` in a folder of PATH, or empty.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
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

  const std::string path = program_on_path("tmux");
  if (path.empty()) throw ApiCallError("cannot start tmux: no tmux on PATH");
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const pid_t daemon = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw ApiCallError("cannot start tmux: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls here. The client ends with the daemon,
    // however the daemon ends: tmux would otherwise keep it attached to the
    // user's server for ever (and, told to exit, wait for it).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != daemon) ::_exit(127);
    if (::dup2(theirs.get(), 0) < 0 || ::dup2(theirs.get(), 1) < 0 || ::dup2(null.get(), 2) < 0)
      ::_exit(127);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execve(path.c_str(), argv.data(), environ);
    ::_exit(127);
  }

  auto c = std::make_shared<Connection>(executor);
  c->pid = pid;
  c->stream.assign(asio::local::stream_protocol(), ours.release());
  return c;
}

asio::awaitable<void> reconnect(std::shared_ptr<State> state);

// Reads the control client's lines until its stream ends, then remakes the
// connection unless the host is closing.
asio::awaitable<void> reader(std::shared_ptr<State> state, std::shared_ptr<Connection> c) {
  // The loop waits for readiness and reads only here or in
  // TmuxHost::read_what_came, so bytes are always handled in their order.
  for (;;) {
    std::error_code ec;
    co_await c->stream.async_wait(Stream::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !read_available(*state, *c)) break;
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
  c->attach = std::make_shared<Pending>(state->executor, c->epoch);
  asio::co_spawn(state->executor, reader(state, c), asio::detached);
  c->attach->timer.expires_after(seconds(REPLY_TIMEOUT_SECONDS));
  std::error_code ec;
  co_await c->attach->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!c->attach->done || c->attach->error || !c->alive || state->closing) {
    c->stream.close(ec);  // the reader ends and collects the client
    co_return false;
  }
  state->connection = c;
  state->focus.invalidate();
  state->shells.reset();
  if (state->on_attach) state->on_attach();
  co_return true;
}

asio::awaitable<void> pause(double s) {
  asio::steady_timer timer(co_await asio::this_coro::executor, seconds(s));
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> reconnect(std::shared_ptr<State> state) {
  const std::filesystem::path socket = server_socket(state->server);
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

// Our hooks go with the daemon: their removal is written to the control
// client, whose input then ends; tmux runs what it read before the end, then
// the client exits. Its replies are read and dropped meanwhile, for at most
// UNHOOK_WAIT_SECONDS. Blocks the loop: only the end of the host waits so.
void remove_hooks(int fd) {
  std::string text;
  for (const std::string& line : tmux_alerts::unhook_commands()) text += line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + seconds(UNHOOK_WAIT_SECONDS);
  auto left_ms = [&] {
    const auto left = deadline - std::chrono::steady_clock::now();
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
  };
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n =
        ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{fd, POLLOUT, 0};
    if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || ::poll(&p, 1, left_ms()) <= 0) return;
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left_ms()) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

}  // namespace

TmuxHost::TmuxHost(asio::any_io_executor executor, TmuxServer server)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->server = std::move(server);
}

TmuxHost::~TmuxHost() { close(); }

std::filesystem::path TmuxHost::socket_path() const { return server_socket(state_->server); }

bool TmuxHost::connected() const { return state_->connection && state_->connection->alive; }

void TmuxHost::close() {
  state_->closing = true;
  state_->active_watch.reset();
  if (std::shared_ptr<Connection> c = std::exchange(state_->connection, nullptr)) {
    const bool unhook = std::exchange(state_->hooked, false) && c->alive;
    fail_all(*c);
    if (unhook) remove_hooks(c->stream.native_handle());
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

void TmuxHost::read_what_came() {
  std::shared_ptr<Connection> c = state_->connection;
  // An end or a failure of the stream is the reader's to see.
  if (c && c->alive) read_available(*state_, *c);
}

asio::awaitable<std::vector<std::string>> TmuxHost::command(std::string line) {
  std::vector<std::string> lines;
  lines.push_back(std::move(line));
  std::vector<std::vector<std::string>> outputs = co_await commands(std::move(lines));
  co_return std::move(outputs.front());
}

asio::awaitable<std::vector<std::vector<std::string>>> TmuxHost::commands(
    std::vector<std::string> lines) {
  std::shared_ptr<Connection> c = state_->connection;
  if (!c || !c->alive) throw ApiCallError("not connected to tmux");
  // A server that let a request go unanswered (stopped, or too busy) fails
  // the requests of the same spell at once: one time-out, not one each.
  if (c->unresponsive) throw ApiCallError(std::string(NO_ANSWER));
  // Every line is written at once, the trip's sync last; tmux runs them in
  // order and answers each.
  const std::string sync = sync_text(*c);
  lines.push_back(sync_command(sync));
  std::vector<std::shared_ptr<Pending>> asked;
  std::string text;
  for (const std::string& line : lines) {
    asked.push_back(std::make_shared<Pending>(state_->executor, c->epoch));
    c->pending.push_back(asked.back());
    text += line + "\n";
  }
  write(c, text);
  for (const std::shared_ptr<Pending>& pending : asked) {
    if (!pending->done) {
      pending->timer.expires_after(seconds(REPLY_TIMEOUT_SECONDS));
      std::error_code ec;
      co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!pending->done) {
      c->unresponsive = true;
      // Every request still waiting gives up with this one; each stays in
      // the queue until its block comes, should tmux wake up.
      for (const std::shared_ptr<Pending>& other : c->pending)
        if (!other->done) other->finish({std::string(NO_ANSWER)}, true);
      throw ApiCallError(std::string(NO_ANSWER));
    }
  }
  // The replies count only when the sync's own text came back in its place.
  // (A sync that failed was failed by us: the connection was lost, or the
  // replies were found out of step by another trip.)
  const Pending& synced = *asked.back();
  if (synced.error) {
    throw ApiCallError(synced.lines.empty() ? std::string(OUT_OF_STEP) : synced.lines.front());
  }
  if (synced.lines != std::vector<std::string>{sync}) {
    // Out of step: resynchronised once, by the first trip that sees it.
    if (synced.epoch == c->epoch && c->alive && state_->connection == c) resync(c);
    throw ApiCallError(std::string(OUT_OF_STEP));
  }
  std::vector<std::vector<std::string>> outputs;
  for (size_t i = 0; i + 1 < asked.size(); ++i) {
    Pending& pending = *asked[i];
    if (pending.error) {
      std::string error;
      for (const std::string& l : pending.lines) error += (error.empty() ? "" : "; ") + l;
      throw ApiCallError(error.empty() ? "tmux refused: " + lines[i] : error);
    }
    outputs.push_back(std::move(pending.lines));
  }
  co_return outputs;
}

}  // namespace velkor::host
