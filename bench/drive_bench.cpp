// Figures of the normal daemon (`brisel --daemon`) against a private tmux
// server, each next to its floor measured in the same run:
// - press → byte read in a tmux pane, over 500 presses, next to tmux's own
//   `send-keys` command → byte plus half a 5 ms pass; the same with
//   per-program tables in the settings file, and with presses far enough
//   apart that each looks the pane's program up;
// - idle wake-ups per second (voluntary context switches) and CPU with no
//   controller, next to a bare loop sleeping 5 ms a pass, and which hot-plug
//   notices the system gives (without any, the daemon looks every 0.25 s);
// - the same with a virtual controller, which has no device node to wait on,
//   next to the bare loop and to the bare loop pumping SDL each pass;
// - parent SIGKILL → daemon ended and reaped, over 20 runs;
// - resident memory;
// - exec → ready line with tmux running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/child.hpp"
#include "../tests/support/private_tmux.hpp"
#include "../tests/support/temp_dir.hpp"
#include "process_stats.hpp"

using namespace velkor;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double ms_since(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// A pane turned into a raw reader that copies every byte into a FIFO, which
// this process reads as the bytes arrive.
class PaneReader {
 public:
  PaneReader(test::PrivateTmux& tmux, const test::TempDir& dir) {
    const fs::path fifo = dir.path() / "pane.fifo";
    ::mkfifo(fifo.c_str(), 0600);
    const std::string pane = tmux.show("main", "#{pane_id}");
    tmux.type_line(pane, "stty raw -echo; exec cat > " + fifo.string());
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~PaneReader() { ::close(fd_); }
  // Waits for one byte; false after 5 s without one.
  bool wait_byte() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::read(fd_, &c, 1) == 1;
  }

 private:
  int fd_ = -1;
};

// The hot-plug notices the daemon finds on this system.
const char* hotplug_notices() {
  if (::access("/run/udev/control", F_OK) == 0) return "udev";
  if (::access("/dev/input", F_OK) == 0) return "inotify on /dev/input";
  return "none (no udev, no /dev/input): a look every 0.25 s";
}

std::map<std::string, std::optional<std::string>> daemon_env(const test::TempDir& home,
                                                             const std::string& socket) {
  return {{"HOME", home.path().string()},
          {"TMUX", socket + ",0,0"},
          {"VELKOR_PARENT_PID", std::nullopt},
          {"VELKOR_DEBUG", std::nullopt}};
}

}  // namespace

int main() {
  test::TempDir home("bench");
  test::PrivateTmux tmux;
  const std::string socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
  const std::string pane = tmux.show("main", "#{pane_id}");
  PaneReader reader(tmux, home);

  {  // Press → byte, and the floor.
    std::vector<double> floor;
    for (int i = 0; i < 200; ++i) {
      const auto start = steady_clock::now();
      test::Child send({{"/usr/bin/tmux", "-L", tmux.name(), "send-keys", "-t", pane, "-H", "0d"}, {}});
      if (!reader.wait_byte()) break;
      floor.push_back(ms_since(start) + 2.5);
      send.wait();
    }
    // One daemon per settings file of `configs`, each with a home of its
    // own; their presses alternate, the first of each round by turns, so
    // that the machine's load weighs on each alike. Each press comes `gap()`
    // after the release before it.
    auto press_latencies = [&](const std::vector<std::string>& configs, int presses,
                               const std::function<microseconds()>& gap) {
      std::vector<std::unique_ptr<test::TempDir>> homes;
      std::vector<std::unique_ptr<test::Child>> daemons;
      for (const std::string& config : configs) {
        homes.push_back(std::make_unique<test::TempDir>("bench-home"));
        if (!config.empty()) homes.back()->write(".config/velkor/config.toml", config);
        daemons.push_back(std::make_unique<test::Child>(
            test::ChildOptions{{test::built_program("brisel-test-pad"), "--daemon"},
                               daemon_env(*homes.back(), socket),
                               true}));
        daemons.back()->read_line();
        daemons.back()->write("attach Bench Pad\n");
        daemons.back()->read_line();
      }
      std::vector<std::vector<double>> latencies(configs.size());
      for (int i = 0; i < presses; ++i) {
        for (size_t turn = 0; turn < daemons.size(); ++turn) {
          const size_t d = (turn + static_cast<size_t>(i)) % daemons.size();
          const auto start = steady_clock::now();
          daemons[d]->write("button 0 a 1\n");
          if (!reader.wait_byte()) return latencies;
          latencies[d].push_back(ms_since(start));
          daemons[d]->write("button 0 a 0\n");
          std::this_thread::sleep_for(gap());
        }
      }
      return latencies;
    };
    // The same presses with per-program tables in the file (the pane runs
    // cat, which none names): the program is looked up at most every 0.25 s.
    const std::string programs =
        "[programs.vim.buttons]\nl2 = \"keys:Escape : w Enter\"\nsouth = \"keys:Enter\"\n"
        "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\nstick_down = \"keys:Space\"\n";
    // Presses a user makes fall anywhere in the 5 ms pass; so do these, at
    // a phase of their own for each press.
    std::mt19937 random(22);
    auto in_a_pass = [&random] {
      return microseconds(std::uniform_int_distribution<int>(2000, 7000)(random));
    };
    const auto both = press_latencies({"", programs}, 500, in_a_pass);
    const std::vector<double>& latencies = both[0];
    const std::vector<double>& with_tables = both[1];
    std::printf("drive_press_to_pane_p50: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.5), bench::percentile(floor, 0.5));
    std::printf("drive_press_to_pane_p99: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.99), bench::percentile(floor, 0.99));
    std::printf("drive_presses: %zu\n", latencies.size());

    std::printf(
        "drive_press_to_pane_with_program_tables_p50: %.2f ms (without %.2f ms, ratio %.2f)\n",
        bench::percentile(with_tables, 0.5), bench::percentile(latencies, 0.5),
        bench::percentile(with_tables, 0.5) / bench::percentile(latencies, 0.5));
    std::printf(
        "drive_press_to_pane_with_program_tables_p99: %.2f ms (without %.2f ms, ratio %.2f)\n",
        bench::percentile(with_tables, 0.99), bench::percentile(latencies, 0.99),
        bench::percentile(with_tables, 0.99) / bench::percentile(latencies, 0.99));
    // Presses 0.3 s apart: every one looks the program up first.
    auto apart = [&random] {
      return microseconds(std::uniform_int_distribution<int>(300000, 305000)(random));
    };
    const auto cold = press_latencies({"", programs}, 40, apart);
    const std::vector<double>& cold_without = cold[0];
    const std::vector<double>& cold_with = cold[1];
    std::printf(
        "drive_press_to_pane_program_lookup_p50: %.2f ms (presses 0.3 s apart; without tables "
        "%.2f ms, ratio %.2f)\n",
        bench::percentile(cold_with, 0.5), bench::percentile(cold_without, 0.5),
        bench::percentile(cold_with, 0.5) / bench::percentile(cold_without, 0.5));
  }

  {  // Idle, no controller, next to the bare loop; memory.
    test::Child daemon({{test::built_program("brisel"), "--daemon"}, daemon_env(home, socket)});
    daemon.read_line();
    test::Child bare({{test::built_program("bench_bare_loop")}, {}});
    const auto idle = bench::measure_idle({daemon.pid(), bare.pid()}, seconds(10));
    std::printf("drive_idle_hotplug_notices: %s\n", hotplug_notices());
    std::printf("drive_idle_wakeups: %.1f /s (floor %.1f /s)\n", idle[0].wakeups, idle[1].wakeups);
    std::printf("drive_idle_cpu: %.3f %% of a core (floor %.3f %%, ratio %.2f)\n", idle[0].cpu,
                idle[1].cpu, idle[1].cpu > 0 ? idle[0].cpu / idle[1].cpu : 0.0);
    std::printf("drive_rss: %.1f MB (peak %.1f MB)\n",
                bench::status_kb(daemon.pid(), "VmRSS") / 1024.0,
                bench::status_kb(daemon.pid(), "VmHWM") / 1024.0);
  }

  {  // Idle with a virtual controller, next to the bare loops.
    test::Child daemon({{test::built_program("brisel-test-pad"), "--daemon"},
                        daemon_env(home, socket),
                        true});
    daemon.read_line();
    daemon.write("attach Bench Pad\n");
    daemon.read_line();
    test::Child bare({{test::built_program("bench_bare_loop")}, {}});
    test::Child bare_sdl({{test::built_program("bench_bare_loop"), "--sdl"}, {}});
    const auto idle = bench::measure_idle({daemon.pid(), bare.pid(), bare_sdl.pid()}, seconds(10));
    std::printf("drive_virtual_pad_wakeups: %.1f /s (floor %.1f /s)\n", idle[0].wakeups,
                idle[1].wakeups);
    std::printf(
        "drive_virtual_pad_cpu: %.3f %% of a core (floor %.3f %%, ratio %.2f; "
        "floor pumping SDL %.3f %%, ratio %.2f)\n",
        idle[0].cpu, idle[1].cpu, idle[1].cpu > 0 ? idle[0].cpu / idle[1].cpu : 0.0, idle[2].cpu,
        idle[2].cpu > 0 ? idle[0].cpu / idle[2].cpu : 0.0);
  }

  {  // Parent SIGKILL → daemon ended (then reaped: the daemon is handed to
     // this process when its parent, a shell, is killed).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto env = daemon_env(home, socket);
    std::vector<double> ends;
    for (int i = 0; i < 20; ++i) {
      test::Child shell(
          {{"/bin/sh", "-c", "VELKOR_PARENT_PID=$$ \"$0\" --daemon & echo $! >&2; wait",
            test::built_program("brisel")},
           env});
      if (!shell.read_line()) break;
      const pid_t daemon = std::stoi(shell.error_output(milliseconds(100)));
      std::this_thread::sleep_for(milliseconds(200));  // asleep, nothing due
      // The daemon's own process descriptor turns readable the moment it
      // ends, without waiting on the shell first.
      const int ended = static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0));
      if (ended < 0) break;
      const auto start = steady_clock::now();
      shell.signal(SIGKILL);
      pollfd p{ended, POLLIN, 0};
      const bool gone = ::poll(&p, 1, 5000) == 1;
      const double took = ms_since(start);
      ::close(ended);
      shell.wait();
      int status = 0;
      if (!gone || ::waitpid(daemon, &status, 0) != daemon) break;
      ends.push_back(took);
    }
    std::printf("drive_parent_kill_to_gone_p50: %.2f ms\n", bench::percentile(ends, 0.5));
    std::printf("drive_parent_kill_to_gone_p99: %.2f ms (over %zu runs)\n",
                bench::percentile(ends, 0.99), ends.size());
  }

  {  // Exec → ready, tmux running.
    std::vector<double> starts;
    for (int i = 0; i < 20; ++i) {
      const auto start = steady_clock::now();
      test::Child daemon({{test::built_program("brisel"), "--daemon"}, daemon_env(home, socket)});
      if (daemon.read_line()) starts.push_back(ms_since(start));
    }
    std::printf("drive_exec_to_ready_p50: %.1f ms\n", bench::percentile(starts, 0.5));
  }
  return 0;
}
