// The terminal host's round trips over its control connection, next to the
// floor a user would otherwise have: `tmux send-keys` run as a command.
//
// Figures: a send-text (one byte into a pane) and a current-session lookup
// (the focus read of every action), p50 and p99 over many requests, and the
// same byte sent by starting `tmux send-keys` each time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <vector>

#include "process_stats.hpp"
#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "velkor/host/tmux_host.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `task` on the loop until it completes.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return result.get();
}

// `tmux -L name send-keys -t pane -H 78`, started and waited for.
void send_keys_command(const std::string& name, const std::string& pane) {
  std::vector<std::string> args = {"tmux", "-L", name, "send-keys", "-t", pane, "-H", "78"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "tmux", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void print(const char* name, std::vector<double> sample, const char* floor_name,
           const std::vector<double>& floor) {
  for (double p : {0.5, 0.99}) {
    std::printf("%s_p%d: %.3f ms (floor %s_p%d %.3f ms)\n", name, static_cast<int>(p * 100),
                velkor::bench::percentile(sample, p), floor_name, static_cast<int>(p * 100),
                velkor::bench::percentile(floor, p));
  }
}

}  // namespace

int main() {
  velkor::test::TempDir home("bench-home");
  ::setenv("HOME", home.path().c_str(), 1);
  velkor::test::PrivateTmux tmux;
  const std::string pane = tmux.show("main", "#{pane_id}");
  // The pane swallows what it receives, so that the figures measure tmux.
  tmux.type_line(pane, "stty raw -echo; exec cat > /dev/null");
  velkor::test::eventually([&] { return tmux.show(pane, "#{pane_current_command}") == "cat"; });

  asio::io_context io;
  velkor::host::TmuxHost host(io.get_executor(), tmux.server());
  run(io, host.connect());
  const velkor::host::Session session{pane};

  constexpr int ROUNDS = 2000;
  std::vector<double> send, lookup, command;
  for (int i = 0; i < 50; ++i) run(io, host.send_text(session, "x"));  // warm-up
  for (int i = 0; i < ROUNDS; ++i) {
    auto start = Clock::now();
    run(io, host.send_text(session, "x"));
    send.push_back(ms_since(start));
    start = Clock::now();
    run(io, host.focus());
    lookup.push_back(ms_since(start));
  }
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    send_keys_command(tmux.name(), pane);
    command.push_back(ms_since(start));
  }
  print("host_send_text", send, "tmux_send_keys_command", command);
  print("host_session_lookup", lookup, "tmux_send_keys_command", command);
  host.close();
  return 0;
}
