// Figures of the normal daemon (`brisel --daemon`) against a private tmux
// server, each next to its floor measured in the same run:
// - press → byte read in a tmux pane, over 500 presses, next to tmux's own
//   `send-keys` command → byte plus half the 5 ms pass;
// - idle CPU with no controller, next to a bare loop sleeping 5 ms a pass;
// - resident memory;
// - exec → ready line with tmux running.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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
    test::Child daemon({{test::built_program("brisel-test-pad"), "--daemon"},
                        daemon_env(home, socket),
                        true});
    daemon.read_line();
    daemon.write("attach Bench Pad\n");
    daemon.read_line();
    std::vector<double> latencies;
    for (int i = 0; i < 500; ++i) {
      const auto start = steady_clock::now();
      daemon.write("button 0 a 1\n");
      if (!reader.wait_byte()) break;
      latencies.push_back(ms_since(start));
      daemon.write("button 0 a 0\n");
      // Presses a user makes fall anywhere in the 5 ms pass; so do these.
      std::this_thread::sleep_for(microseconds(2000 + (i * 3571) % 5000));
    }
    std::printf("drive_press_to_pane_p50: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.5), bench::percentile(floor, 0.5));
    std::printf("drive_press_to_pane_p99: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.99), bench::percentile(floor, 0.99));
    std::printf("drive_presses: %zu\n", latencies.size());
  }

  {  // Idle CPU and memory, no controller, next to the bare loop.
    test::Child daemon({{test::built_program("brisel"), "--daemon"}, daemon_env(home, socket)});
    daemon.read_line();
    test::Child bare({{test::built_program("bench_bare_loop")}, {}});
    const double daemon_before = bench::cpu_seconds(daemon.pid());
    const double bare_before = bench::cpu_seconds(bare.pid());
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(seconds(10));
    const double wall = duration<double>(steady_clock::now() - start).count();
    const double daemon_cpu = 100.0 * (bench::cpu_seconds(daemon.pid()) - daemon_before) / wall;
    const double bare_cpu = 100.0 * (bench::cpu_seconds(bare.pid()) - bare_before) / wall;
    std::printf("drive_idle_cpu: %.2f %% of a core (floor %.2f %%, ratio %.2f)\n", daemon_cpu,
                bare_cpu, bare_cpu > 0 ? daemon_cpu / bare_cpu : 0.0);
    std::printf("drive_rss: %.1f MB (peak %.1f MB)\n",
                bench::status_kb(daemon.pid(), "VmRSS") / 1024.0,
                bench::status_kb(daemon.pid(), "VmHWM") / 1024.0);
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
