// HostFixture: the daemon's loop on a thread of its own over a private tmux
// with a client attached, a TmuxHost connected to it and the Actions over
// that host, so that a test acts as a press does and looks at tmux from the
// test's thread meanwhile. The host and the executor are only touched on the
// loop's thread, through `call`; the daemon's lines are collected.
//
// Thread: built and used on the test's thread; the loop runs on its own.
#pragma once

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/private_tmux.hpp"
#include "support/run_loop.hpp"
#include "support/temp_dir.hpp"
#include "velkor/daemon/actions.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/host/tmux_proc.hpp"
#include "velkor/output.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::test {

struct HostFixture {
  explicit HostFixture(bool start_server = true) : tmux(start_server) {
    previous_sink = set_line_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
    loop = std::thread([this] { io.run(); });
    if (start_server) call(host.connect());
  }
  ~HostFixture() {
    io.stop();
    loop.join();
    set_line_sink_for_testing(previous_sink);
  }

  // Runs `task` on the loop and returns its result (or throws its error).
  template <typename T>
  T call(asio::awaitable<T> task) {
    return run_on(io, std::move(task));
  }
  void run(const std::string& action, bool pressed = true) { call(actions.run(action, pressed)); }
  std::vector<std::string> output() {
    std::lock_guard lock(mutex);
    return lines;
  }
  bool has_line(std::string_view line) {
    auto all = output();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string pane() { return tmux.show("main", "#{pane_id}"); }
  std::vector<std::string> panes() {
    std::vector<std::string> out;
    std::string text = tmux.tmux({"list-panes", "-a", "-F", "#{pane_id}"});
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  bool pane_exists(const std::string& id) {
    auto all = panes();
    return std::find(all.begin(), all.end(), id) != all.end();
  }
  // Waits until the shell of `pane` has started and runs nothing.
  bool shell_ready(const std::string& pane) {
    return eventually(
        [&] { return host::shell_is_idle(std::stoi(tmux.show(pane, "#{pane_pid}"))); });
  }

  PrivateTmux tmux;
  TempDir dir{"tmux"};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  host::TmuxHost host{io.get_executor(), tmux.server()};
  Settings config = DEFAULT_CONFIG;
  daemon::Actions actions{host, config};
  std::mutex mutex;
  std::vector<std::string> lines;
  LineSink previous_sink;
  std::thread loop;
};

}  // namespace velkor::test
