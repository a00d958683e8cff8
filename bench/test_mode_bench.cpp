// Figures of the controller test (`brisel --daemon --test`):
// - press → line latency through a virtual controller, next to its floor,
//   half of the 10 ms pass (a press waits on average half a pass);
// - idle CPU and wake-ups per second with no controller, over 10 s;
// - peak resident memory;
// - exec → banner time.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/child.hpp"
#include "../tests/support/temp_dir.hpp"
#include "process_stats.hpp"

using namespace velkor;
using namespace std::chrono;

namespace {

test::ChildOptions daemon_options(const std::string& program, const test::TempDir& home) {
  return {{test::built_program(program), "--daemon", "--test"},
          {{"HOME", home.path().string()}, {"VELKOR_PARENT_PID", std::nullopt}}};
}

double ms_since(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

}  // namespace

int main() {
  test::TempDir home("bench");

  {  // Press → line.
    test::Child daemon(daemon_options("brisel-test-pad", home));
    daemon.read_line();
    daemon.write("attach Bench Pad\n");
    daemon.read_line();
    std::vector<double> latencies;
    for (int i = 0; i < 500; ++i) {
      const bool down = i % 2 == 0;
      const auto start = steady_clock::now();
      daemon.write(std::string("button 0 a ") + (down ? "1" : "0") + "\n");
      auto line = daemon.read_line();
      if (!line) break;
      latencies.push_back(ms_since(start));
      // Presses a user makes are spread over the pass; so are these.
      std::this_thread::sleep_for(microseconds(1000 + (i * 3571) % 10000));
    }
    std::printf("test_mode_press_to_line_p50: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.5), 5.0);
    std::printf("test_mode_press_to_line_p99: %.2f ms (floor %.2f ms)\n",
                bench::percentile(latencies, 0.99), 10.0);
  }

  {  // Idle CPU, wake-ups and memory, no controller.
    test::Child daemon(daemon_options("brisel", home));
    daemon.read_line();
    const auto idle = bench::measure_idle({daemon.pid()}, seconds(10));
    std::printf("test_mode_idle_cpu: %.3f %% of a core\n", idle[0].cpu);
    std::printf("test_mode_idle_wakeups: %.1f /s\n", idle[0].wakeups);
    std::printf("test_mode_peak_rss: %.1f MB\n", bench::status_kb(daemon.pid(), "VmHWM") / 1024.0);
  }

  {  // Exec → banner.
    std::vector<double> starts;
    for (int i = 0; i < 20; ++i) {
      const auto start = steady_clock::now();
      test::Child daemon(daemon_options("brisel", home));
      if (daemon.read_line()) starts.push_back(ms_since(start));
    }
    std::printf("test_mode_exec_to_banner_p50: %.1f ms\n", bench::percentile(starts, 0.5));
  }
  return 0;
}
