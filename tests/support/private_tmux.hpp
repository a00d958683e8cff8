// PrivateTmux: a tmux server of the test's own (`tmux -L <unique> -f
// /dev/null`) with one session, its panes running /bin/sh, and a real client
// attached in a pseudo-terminal so that the server has a current window, as
// when a person looks at it. Killed with everything in it when it goes.
//
// Thread: the test's thread; a background thread drains the client's output.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "velkor/host/tmux_host.hpp"

namespace velkor::test {

class PrivateTmux {
 public:
  // Starts the server with session "main" (120x40) and attaches a client,
  // unless `start` is false.
  explicit PrivateTmux(bool start = true);
  ~PrivateTmux();
  PrivateTmux(const PrivateTmux&) = delete;
  PrivateTmux& operator=(const PrivateTmux&) = delete;

  const std::string& name() const { return name_; }
  host::TmuxServer server() const { return {.socket_path = {}, .socket_name = name_}; }

  // Runs `tmux -L <name> args...` and returns its standard output without
  // the last newline. Throws std::runtime_error when tmux fails.
  std::string tmux(const std::vector<std::string>& args) const;
  // `display-message -p -t target format`.
  std::string show(const std::string& target, const std::string& format) const;
  // Types `text` into `pane` literally, then Enter.
  void type_line(const std::string& pane, const std::string& text) const;
  // Makes `pane` a raw reader: its terminal raw and unechoed, its program
  // `cat` writing every byte the pane receives, unchanged, to `file`.
  // Returns `file` once `cat` runs; fails the test (ADD_FAILURE) when it
  // does not start in time.
  std::filesystem::path raw_reader(const std::string& pane,
                                   const std::filesystem::path& file) const;

  // Starts the server (with session "main") if it is not running.
  void start_server();
  // Attaches a client to `session` in a pseudo-terminal of its own (each
  // call one more client); returns its process id.
  pid_t attach_client(const std::string& session = "main");
  // Ends the client `pid` (it detaches as when its terminal closes).
  void detach_client(pid_t pid);
  // Kills the server and the client.
  void kill_server();
  // Writes `bytes` to the first client's terminal, as if typed there.
  void type_into_client(const std::string& bytes) const;
  // Whether the client has drawn `text` on its terminal since the last
  // `forget_client_output` (the last 64 KiB of its output are kept).
  bool client_showed(const std::string& text) const;
  void forget_client_output();

 private:
  struct Client {
    pid_t pid = -1;
    int master = -1;
    std::thread drain;
  };
  void stop(Client& client);
  void stop_clients();

  std::string name_;
  std::vector<Client> clients_;
  struct Drawn;
  std::shared_ptr<Drawn> drawn_;
};

}  // namespace velkor::test
