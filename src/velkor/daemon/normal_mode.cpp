// The normal mode after the lock. In this order, so that a user hears at
// once about what stops the daemon: load and check the settings (a broken
// file ends the daemon here), start the controller reader, then connect to
// the terminal host (saying once that it waits when there is none yet) and
// run the drive loop, all on one io_context.
#include "velkor/daemon/normal_mode.hpp"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/daemon/drive.hpp"
#include "velkor/daemon/light.hpp"
#include "velkor/daemon/pad.hpp"
#include "velkor/daemon/parent_watch.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/bindings.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::daemon {
namespace {

// Every name the controller reader yields.
std::vector<std::string_view> reader_button_names() {
  std::vector<std::string_view> names;
  for (const auto& [sdl, name] : BUTTON_NAMES) names.push_back(name);
  for (std::string_view name : {"l2", "r2", "stick_up", "stick_down", "stick_left", "stick_right"})
    names.push_back(name);
  return names;
}

// While the daemon waits for tmux, nothing else would notice that the menu
// bar app is gone; this watch does, until the drive loop takes over.
asio::awaitable<void> watch_parent_while(int parent_pid, const bool& waiting) {
  ParentWatch parent(co_await asio::this_coro::executor, parent_pid);
  if (parent.tells_end()) {
    co_await parent.wait_gone();
    if (waiting) {
      write_line(PARENT_GONE_LINE);
      ::_exit(0);
    }
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (waiting) {
    if (parent_gone(parent_pid)) {
      write_line(PARENT_GONE_LINE);
      ::_exit(0);
    }
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int normal_mode() {
  std::vector<std::string> problems;
  Settings config = load_config(&problems);
  for (std::string& line : check_bindings(config, paths().CONFIG_PATH, reader_button_names()))
    problems.push_back(std::move(line));
  for (const std::string& line : problems) write_line(std::string(SETTINGS_LINE_PREFIX) + line);
  Pad pad(config.options.nintendo_labels);
  pad.report_battery = true;
  // Declared here, not in the drive loop: a stop gives the pads their own
  // light back (the kernel keeps a colour the daemon set after it ends).
  Light light(pad);
  const int parent_pid = read_parent_pid();

  asio::io_context io;
  host::TmuxHost app(io.get_executor());
  // A stop (the tray's SIGTERM, a hang-up, Ctrl-C) first takes back what
  // the host set in tmux, then ends the process by that same signal, as
  // without the handler.
  asio::signal_set stops(io, SIGTERM, SIGHUP, SIGINT);
  stops.async_wait([&app, &light](const std::error_code& error, int signal) {
    if (error) return;
    app.close();
    light.set_waiting(false);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
  });
  bool waiting = true;
  if (parent_pid != 0) asio::co_spawn(io, watch_parent_while(parent_pid, waiting), asio::detached);
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&app, &config, &pad, &light, &waiting]() -> asio::awaitable<void> {
        co_await app.connect();
        waiting = false;
        co_await drive(app, config, pad, light);
      },
      [&](std::exception_ptr error) {
        failure = error;
        io.stop();
      });
  io.run();
  // `drive` never returns; only a failed start reaches this point.
  if (failure) std::rethrow_exception(failure);
  return 1;
}

}  // namespace velkor::daemon
