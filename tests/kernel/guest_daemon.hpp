// What the kernel tier's tests share: a fresh home, a private tmux with a
// client attached, `brisel --daemon` started against it, and a pane turned
// into a raw reader of every byte it gets. Runs inside the guest (real
// /dev/uinput and /dev/input), as root.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/daemon_lines.hpp"
#include "support/eventually.hpp"
#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace velkor::test {

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether udev's daemon runs (its control socket exists): SDL and the
// daemon then follow hot-plugs through a udev monitor, else through inotify
// on /dev/input.
inline bool udev_runs() { return std::filesystem::exists("/run/udev/control"); }

// systemd-udevd from this machine's root, running in the guest as on a
// desktop while the object lives.
class Udevd {
 public:
  static constexpr const char* PROGRAM = "/lib/systemd/systemd-udevd";
  static bool installed() { return std::filesystem::exists(PROGRAM); }
  // Starts it and waits for its control socket. Throws std::runtime_error
  // when it does not come.
  Udevd() : child_(ChildOptions{{PROGRAM}, {}, true}) {
    if (!eventually([] { return udev_runs(); }))
      throw std::runtime_error("systemd-udevd did not start");
  }
  ~Udevd() {
    child_.signal(SIGTERM);
    child_.wait();
    // What it leaves in /run would make the next tests believe it runs.
    std::error_code ec;
    std::filesystem::remove_all("/run/udev", ec);
  }
  Udevd(const Udevd&) = delete;
  Udevd& operator=(const Udevd&) = delete;

 private:
  Child child_;
};

class GuestDaemon : public ::testing::Test {
 protected:
  // The environment that makes tmux's default server the private one.
  std::map<std::string, std::optional<std::string>> env() {
    const std::string socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
    std::map<std::string, std::optional<std::string>> all{
        {"HOME", home.path().string()},
        {"TMUX", socket + ",0,0"},
        {"VELKOR_PARENT_PID", std::nullopt},
        {"VELKOR_DEBUG", std::nullopt},
        {"SDL_JOYSTICK_DISABLE_UDEV", std::nullopt},
        {"DISPLAY", std::nullopt}};
    for (const auto& [name, value] : extra_env) all[name] = value;
    return all;
  }
  // `brisel --daemon` (with `args` after it), once it is ready.
  std::unique_ptr<Child> start_daemon(const std::string& config = "",
                                      const std::vector<std::string>& args = {}) {
    if (!config.empty()) home.write(".config/velkor/config.toml", config);
    std::vector<std::string> argv{built_program("brisel"), "--daemon"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto daemon = std::make_unique<Child>(ChildOptions{argv, env(), true});
    if (args.empty()) {
      EXPECT_EQ(daemon->read_line(), READY);
    }
    return daemon;
  }
  // Makes `pane` a raw reader that stores every byte it gets; returns the file.
  std::filesystem::path raw_reader(const std::string& pane) {
    return tmux.raw_reader(pane, home.path() / ("bytes" + pane.substr(1)));
  }
  std::string pane() { return tmux.show("main", "#{pane_id}"); }

  TempDir home{"home"};
  PrivateTmux tmux;
  // Set for the daemons a test starts, over the environment above.
  std::map<std::string, std::optional<std::string>> extra_env;
};

// The daemon's voluntary context switches over `span` of nothing
// happening: how often its loop woke up.
inline long wakeups_over(pid_t pid, std::chrono::milliseconds span) {
  const long before = voluntary_switches(pid);
  std::this_thread::sleep_for(span);  // the span measured
  return voluntary_switches(pid) - before;
}

}  // namespace velkor::test
