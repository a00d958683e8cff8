// PrivateTmux: a private tmux server and a client in a pseudo-terminal.
#include "support/private_tmux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "support/child.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor::test {

// Shared through a shared_ptr by every client's drain thread, so the text outlives any one client,
// and all clients append to the same text.
struct PrivateTmux::Drawn {
  std::mutex mutex;
  std::string text;
};

namespace {

// The pid keeps names apart across test processes and the counter keeps them apart within one,
// e.g. brisel-test-4242-1 then brisel-test-4242-2.
std::string unique_name() {
  static int counter = 0;
  return "brisel-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Runs argv with standard output read into `out`; returns the exit status.
int run(const std::vector<std::string>& args, std::string& out) {
  // Appends rather than replaces, so one `out` can collect several runs.
  RunResult result = run_program(args);
  out += result.out;
  return result.status;
}

}  // namespace

// Without `start` only the name is chosen; start_server and attach_client may be called later.
PrivateTmux::PrivateTmux(bool start) : name_(unique_name()) {
  if (!start) return;
  start_server();
  attach_client();
}

// A destructor must not throw, so any failure while killing is swallowed.
PrivateTmux::~PrivateTmux() {
  try {
    kill_server();
  } catch (...) {
  }
}

// Each call goes through `-L name_`, so only this test's server is reached.
std::string PrivateTmux::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {"tmux", "-L", name_};
  full.insert(full.end(), args.begin(), args.end());
  std::string out;
  if (run(full, out) != 0) {
    std::string text;
    for (const std::string& a : args) text += " " + a;
    throw std::runtime_error("tmux" + text + " failed");
  }
  // Only one trailing newline goes: "%1\n" becomes "%1", while inner newlines of multi-line output
  // stay.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string PrivateTmux::show(const std::string& target, const std::string& format) const {
  return tmux({"display-message", "-p", "-t", target, format});
}

void PrivateTmux::type_line(const std::string& pane, const std::string& text) const {
  tmux({"send-keys", "-t", pane, "-l", text});
  tmux({"send-keys", "-t", pane, "Enter"});
}

std::filesystem::path PrivateTmux::raw_reader(const std::string& pane,
                                              const std::filesystem::path& file) const {
  // exec replaces the shell with cat, so pane_current_command reads "cat" only after stty has run;
  // the file name is shell-quoted.
  type_line(pane, "stty raw -echo; exec cat > " + shell_quote(file.string()));
  // A timeout is reported without throwing and the path is still returned.
  if (!eventually([&] { return show(pane, "#{pane_current_command}") == "cat"; })) {
    ADD_FAILURE() << "no raw reader in " << pane;
  }
  return file;
}

void PrivateTmux::start_server() {
  // Panes run /bin/sh with a plain prompt and no start-up file, so that what
  // a test types is all that runs.
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("PS1", "$ ", 1);
  ::unsetenv("ENV");
  ::unsetenv("FZF_DEFAULT_OPTS");
  ::unsetenv("TMUX");
  std::string out;
  // A server that already has session main is kept as it is; -f /dev/null loads no configuration.
  if (run({"tmux", "-L", name_, "-f", "/dev/null", "has-session", "-t", "main"}, out) == 0) return;
  tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "120", "-y", "40"});
}

pid_t PrivateTmux::attach_client(const std::string& session) {
  struct winsize size {};
  size.ws_col = 120;
  size.ws_row = 40;
  ::setenv("TERM", "xterm-256color", 1);  // for the client; set before the fork
  int master = -1;
  // The pty gets the same 120x40 size as the session.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  // In the child only exec or _exit runs, so none of the parent's destructors or atexit handlers
  // run twice.
  if (pid == 0) {
    ::execlp("tmux", "tmux", "-L", name_.c_str(), "attach-session", "-t", session.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // FD_CLOEXEC keeps the master out of later children such as tmux commands; the drain thread is
  // assigned after push_back, in the vector's own element.
  clients_.push_back(Client{pid, master, {}});
  // The client blocks when nobody reads its terminal: read, keeping the
  // tail of what it drew.
  if (!drawn_) drawn_ = std::make_shared<Drawn>();
  // The thread captures the descriptor and its own reference to Drawn, not this, and ends on 0 or
  // any error but EINTR.
  clients_.back().drain = std::thread([master, drawn = drawn_] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(drawn->mutex);
        drawn->text.append(buffer, static_cast<size_t>(n));
        // Keeps the last 65536 bytes: appending 4096 to 64000 gives 68096, so the first 2560 are
        // erased.
        if (drawn->text.size() > 65536) drawn->text.erase(0, drawn->text.size() - 65536);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  });
  // A failing list-clients while the client connects counts as not attached yet.
  const bool attached = eventually([&] {
    try {
      return tmux({"list-clients", "-F", "#{client_pid}"}).find(std::to_string(pid)) !=
             std::string::npos;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
  if (!attached) throw std::runtime_error("the tmux client did not attach");
  return pid;
}

// An unknown pid does nothing.
void PrivateTmux::detach_client(pid_t pid) {
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->pid != pid) continue;
    stop(*it);
    clients_.erase(it);
    return;
  }
}

// Always the first client attached; with none attached, it throws.
void PrivateTmux::type_into_client(const std::string& bytes) const {
  if (clients_.empty() || ::write(clients_.front().master, bytes.data(), bytes.size()) < 0)
    throw std::runtime_error("cannot type into the client");
}

bool PrivateTmux::client_showed(const std::string& text) const {
  if (!drawn_) return false;
  std::lock_guard lock(drawn_->mutex);
  return drawn_->text.find(text) != std::string::npos;
}

void PrivateTmux::forget_client_output() {
  if (!drawn_) return;
  std::lock_guard lock(drawn_->mutex);
  drawn_->text.clear();
}

// The client is killed and reaped first so the reader's read ends and the join returns; only then
// is the master closed.
void PrivateTmux::stop(Client& client) {
  if (client.pid > 0) {
    ::kill(client.pid, SIGTERM);
    ::waitpid(client.pid, nullptr, 0);
    client.pid = -1;
  }
  if (client.master >= 0) {
    // The reader sees EOF or EIO once the client is gone; then close.
    if (client.drain.joinable()) client.drain.join();
    ::close(client.master);
    client.master = -1;
  }
}

void PrivateTmux::stop_clients() {
  for (Client& client : clients_) stop(client);
  clients_.clear();
}

// The exit status is ignored, so a server that is not running does not make this throw.
void PrivateTmux::kill_server() {
  std::string out;
  run({"tmux", "-L", name_, "kill-server"}, out);
  stop_clients();
}

}  // namespace velkor::test
