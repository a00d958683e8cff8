// Figures of the daemon with a real pad (a uinput device with an evdev
// node), run inside the kernel tier's guest (bench/kernel.sh). The guest
// emulates its CPU, so times are judged as ratios to floors measured in the
// same boot:
// - uinput write → byte read in a tmux pane, p50 / p99, next to a bare
//   program waiting in SDL_WaitEvent on the same pad and sending the same key
//   through a tmux control client (bench_kernel_floor);
// - idle wake-ups per second with the pad connected and untouched;
// - idle wake-ups per second with no pad, hot-plugs through inotify and
//   through a udev monitor (systemd-udevd started in the guest, if present);
// - hot-plug (UI_DEV_CREATE) → the daemon's connect line, p50 / max and the
//   plugs never reported, through inotify and through udev, in one boot;
//   beside it, when udevd broadcast the pad's event node (the floor);
// - a bell in a window out of view (BEL written to its pane's terminal) →
//   the rumble effect played on the pad, p50 / max. tmux reports the
//   subscription the daemon hears bells by once a second: that second is
//   the floor, and the figure's spread;
// - a DualSense made through uhid and driven by the kernel's driver, on each
//   of SDL's paths (evdev over USB and Bluetooth, HIDAPI over Bluetooth),
//   with udevd running: plug → connect line p50 / max, press → pane p50
//   next to the same floor, wake-ups per second over the 3 s after a plug
//   and at rest (connected, untouched, streaming its reports).
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/support/child.hpp"
#include "../tests/support/private_tmux.hpp"
#include "../tests/support/temp_dir.hpp"
#include "../tests/support/uhid_pad.hpp"
#include "../tests/support/uinput_pad.hpp"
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
  bool wait_byte() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char c;
    return ::read(fd_, &c, 1) == 1;
  }

 private:
  int fd_ = -1;
};

// Press → byte over `n` presses of south, spread over the loop's timing.
template <typename Pad>
std::vector<double> presses(Pad& pad, PaneReader& reader, int n) {
  std::vector<double> took;
  for (int i = 0; i < n; ++i) {
    const auto start = steady_clock::now();
    pad.button("a", true);
    if (!reader.wait_byte()) break;
    took.push_back(ms_since(start));
    pad.button("a", false);
    std::this_thread::sleep_for(microseconds(20000 + (i * 3571) % 10000));
  }
  return took;
}

// When udevd last broadcast the add of an event node, heard on a udev
// monitor of this process's own: the floor of a hot-plug through udev,
// whatever listens.
class UdevBroadcasts {
 public:
  UdevBroadcasts() : udev_(udev_new()), monitor_(udev_monitor_new_from_netlink(udev_, "udev")) {
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
    udev_monitor_enable_receiving(monitor_);
    thread_ = std::thread([this] { run(); });
  }
  ~UdevBroadcasts() {
    stop_ = true;
    thread_.join();
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  steady_clock::time_point last_add() const {
    std::lock_guard lock(mutex_);
    return last_add_;
  }

 private:
  void run() {
    pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 100) <= 0) continue;
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action != nullptr && node != nullptr && std::string_view(action) == "add" &&
            std::string_view(node).starts_with("/dev/input/event")) {
          std::lock_guard lock(mutex_);
          last_add_ = steady_clock::now();
        }
        udev_device_unref(device);
      }
    }
  }

  udev* udev_;
  udev_monitor* monitor_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  steady_clock::time_point last_add_;
  std::thread thread_;
};

void print_ratio(const char* name, const std::vector<double>& daemon,
                 const std::vector<double>& floor, double p) {
  const double d = bench::percentile(daemon, p), f = bench::percentile(floor, p);
  std::printf("%s: %.2f ms (floor %.2f ms, ratio %.2f; %zu presses)\n", name, d, f,
              f > 0 ? d / f : 0.0, daemon.size());
}

}  // namespace

int main() {
  test::TempDir home("bench");
  test::PrivateTmux tmux;
  const std::string socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
  const std::string pane = tmux.show("main", "#{pane_id}");
  PaneReader reader(tmux, home);
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path().string()},
      {"TMUX", socket + ",0,0"},
      {"VELKOR_PARENT_PID", std::nullopt},
      {"VELKOR_DEBUG", std::nullopt}};
  auto start_daemon = [&](const std::map<std::string, std::optional<std::string>>& extra = {}) {
    auto all = env;
    for (const auto& [name, value] : extra) all[name] = value;
    auto daemon = std::make_unique<test::Child>(
        test::ChildOptions{{test::built_program("brisel"), "--daemon"}, all, true});
    daemon->read_line();
    return daemon;
  };
  const int N = 100;

  {  // Press → pane, the daemon and the floor, on the same pad.
    test::UinputPad pad;
    std::vector<double> daemon_times, floor_times;
    {
      auto daemon = start_daemon();
      daemon->read_until("[velkor] connected: " + pad.name());
      daemon_times = presses(pad, reader, N);
    }
    {
      test::Child floor({{test::built_program("bench_kernel_floor"), tmux.name(), pane}, {}});
      floor.read_until("ready");
      floor_times = presses(pad, reader, N);
    }
    print_ratio("kernel_press_to_pane_p50", daemon_times, floor_times, 0.5);
    print_ratio("kernel_press_to_pane_p99", daemon_times, floor_times, 0.99);

    auto daemon = start_daemon();
    daemon->read_until("[velkor] connected: " + pad.name());
    std::this_thread::sleep_for(seconds(1));
    const auto idle = bench::measure_idle({daemon->pid()}, seconds(10));
    std::printf("kernel_idle_pad_wakeups: %.2f /s (goal <= 1; cpu %.3f %% of a core)\n",
                idle[0].wakeups, idle[0].cpu);
  }

  {  // Bell → rumble played on the pad: out of view (tmux flags the window)
     // and in view (the current window of the session the daemon's control
     // client shows: only our hook counts it).
    tmux.tmux({"new-window", "-d", "-t", "main:1"});
    test::UinputPad pad("Brisel Rumble Pad");
    auto daemon = start_daemon();
    daemon->read_until("[velkor] connected: " + pad.name());
    auto visit = [&] {
      tmux.tmux({"select-window", "-t", "main:1"});
      tmux.tmux({"select-window", "-t", "main:0"});
      daemon->read_until("[velkor] no pane waiting");
    };
    for (const char* window : {"main:1", "main:0"}) {
      const std::string tty = tmux.show(window, "#{pane_tty}");
      auto ring = [&] {
        const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        (void)!::write(fd, "\a", 1);
        ::close(fd);
        daemon->read_until(std::string("[velkor] pane waiting: ") + window + " (", true);
      };
      ring();  // the first report, heard before any rumble
      visit();
      std::vector<double> took;
      for (int i = 0; i < 20; ++i) {
        // Bells fall anywhere in tmux's second.
        std::this_thread::sleep_for(milliseconds((i * 373) % 1000));
        const size_t before = pad.rumbles().size();
        // The first play that can be felt: the previous pulse's stop may
        // still come after `before`.
        auto played = [&]() -> std::optional<steady_clock::time_point> {
          const auto all = pad.rumbles();
          for (size_t n = before; n < all.size(); ++n)
            if (all[n].felt()) return all[n].at;
          return std::nullopt;
        };
        const auto start = steady_clock::now();
        ring();
        if (!test::eventually([&] { return played().has_value(); }, seconds(5))) break;
        took.push_back(duration<double, std::milli>(*played() - start).count());
        visit();
      }
      std::printf(
          "kernel_bell_to_rumble_%s: p50 %.0f ms, max %.0f ms (floor: tmux reports once a "
          "second; %zu bells)\n",
          std::string(window) == "main:0" ? "in_view" : "out_of_view", bench::percentile(took, 0.5),
          bench::percentile(took, 1.0), took.size());
    }
  }

  auto no_pad_and_hotplug = [&](const char* source, const UdevBroadcasts* broadcasts) {
    auto daemon = start_daemon();
    std::this_thread::sleep_for(seconds(1));
    const auto idle = bench::measure_idle({daemon->pid()}, seconds(10));
    std::printf("kernel_idle_no_pad_wakeups_%s: %.2f /s (goal 0)\n", source, idle[0].wakeups);
    // A plug not reported within this time counts as missed.
    const auto patience = seconds(10);
    auto line_within = [&](const std::string& wanted) {
      const auto deadline = steady_clock::now() + patience;
      while (steady_clock::now() < deadline) {
        auto line = daemon->read_line(duration_cast<milliseconds>(deadline - steady_clock::now()));
        if (line && *line == wanted) return true;
      }
      return false;
    };
    std::vector<double> plugs, heard;
    int missed = 0;
    const int PLUGS = 20;
    test::UinputPad pad("Brisel Uinput Pad", false);
    for (int i = 0; i < PLUGS; ++i) {
      const auto start = steady_clock::now();
      pad.plug();
      if (line_within("[velkor] connected: " + pad.name())) {
        plugs.push_back(ms_since(start));
      } else {
        ++missed;
      }
      if (broadcasts != nullptr && broadcasts->last_add() > start)
        heard.push_back(duration<double, std::milli>(broadcasts->last_add() - start).count());
      pad.unplug();
      line_within("[velkor] controller disconnected: " + pad.name());
      // As a hand would, replug once udev has told of the removal.
      if (::access("/run/udev/control", F_OK) == 0) test::run_program({"udevadm", "settle"});
    }
    std::printf(
        "kernel_hotplug_to_connected_%s: p50 %.0f ms, max %.0f ms, missed %d of %d "
        "(goal p50 <= 150, max <= 400, 0 missed)\n",
        source, plugs.empty() ? 0.0 : bench::percentile(plugs, 0.5),
        plugs.empty() ? 0.0 : bench::percentile(plugs, 1.0), missed, PLUGS);
    if (!heard.empty())
      std::printf("kernel_hotplug_to_udev_broadcast: p50 %.0f ms, max %.0f ms (%zu plugs; floor)\n",
                  bench::percentile(heard, 0.5), bench::percentile(heard, 1.0), heard.size());
  };
  no_pad_and_hotplug("inotify", nullptr);

  auto hid_pad = [&](const char* path, test::UhidPad::Bus bus, bool hidapi) {
    std::map<std::string, std::optional<std::string>> extra;
    if (!hidapi) extra["SDL_JOYSTICK_HIDAPI"] = "0";
    const std::string connected = "[velkor] connected: " + test::UhidPad::name();
    const std::string gone = "[velkor] controller disconnected: " + test::UhidPad::name();
    auto daemon = start_daemon(extra);
    test::UhidPad pad(bus, 1, false);
    std::vector<double> plugs;
    double after_plug = 0;
    const int PLUGS = 10;
    for (int i = 0; i < PLUGS; ++i) {
      const auto start = steady_clock::now();
      pad.plug();
      daemon->read_until(connected, false, seconds(30));
      plugs.push_back(ms_since(start));
      if (i == 0) after_plug = bench::measure_idle({daemon->pid()}, seconds(3))[0].wakeups;
      pad.unplug();
      daemon->read_until(gone, false, seconds(30));
    }
    pad.plug();
    daemon->read_until(connected, false, seconds(30));
    const std::vector<double> daemon_times = presses(pad, reader, N / 2);
    std::this_thread::sleep_for(seconds(3));
    const auto idle = bench::measure_idle({daemon->pid()}, seconds(10));
    daemon.reset();
    std::vector<double> floor_times;
    {
      test::Child floor({{test::built_program("bench_kernel_floor"), tmux.name(), pane}, extra});
      floor.read_until("ready");
      floor_times = presses(pad, reader, N / 2);
    }
    std::printf("kernel_dualsense_%s_plug_to_connected: p50 %.0f ms, max %.0f ms (%d plugs)\n",
                path, bench::percentile(plugs, 0.5), bench::percentile(plugs, 1.0), PLUGS);
    print_ratio(("kernel_dualsense_" + std::string(path) + "_press_to_pane_p50").c_str(),
                daemon_times, floor_times, 0.5);
    std::printf(
        "kernel_dualsense_%s_wakeups: %.2f /s at rest, %.1f /s over the 3 s after a plug "
        "(cpu at rest %.3f %% of a core)\n",
        path, idle[0].wakeups, after_plug, idle[0].cpu);
  };

  const char* udevd = "/lib/systemd/systemd-udevd";
  if (fs::exists(udevd)) {
    test::Child udev({{udevd}, {}, true});
    for (int i = 0; i < 500 && !fs::exists("/run/udev/control"); ++i)
      std::this_thread::sleep_for(milliseconds(20));
    UdevBroadcasts broadcasts;
    no_pad_and_hotplug("udev", &broadcasts);
    hid_pad("usb_evdev", test::UhidPad::Bus::usb, false);
    hid_pad("bluetooth_evdev", test::UhidPad::Bus::bluetooth, false);
    hid_pad("bluetooth_hidapi", test::UhidPad::Bus::bluetooth, true);
    udev.signal(SIGTERM);
    udev.wait();
  } else {
    std::printf("kernel_idle_no_pad_wakeups_udev: not measured (no systemd-udevd)\n");
  }
  return 0;
}
