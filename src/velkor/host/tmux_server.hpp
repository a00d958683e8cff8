// Which tmux server TmuxHost talks to, and where its socket is.
//
// Thread: any; the functions read the environment at each call.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velkor::host {

// Which tmux server to talk to: a socket path (`-S`), else a socket name in
// tmux's socket folder (`-L`), else tmux's default server (the one $TMUX
// names, else "default" in $TMUX_TMPDIR or /tmp, as tmux itself chooses).
struct TmuxServer {
  std::string socket_path;
  std::string socket_name;
};

// The socket of `server`, by the rules above.
std::filesystem::path server_socket(const TmuxServer& server);

// The arguments that make a tmux command talk to `server`: `-S` and its
// path, `-L` and its name, or none for the default server.
std::vector<std::string> server_arguments(const TmuxServer& server);

}  // namespace velkor::host
