// The tmux server's socket, found as tmux itself finds it.
#include "velkor/host/tmux_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace velkor::host {

// An explicit socket path wins outright. Only the default server looks at $TMUX, taking the text
// before its first comma: "/tmp/tmux-1000/default,123,0" gives "/tmp/tmux-1000/default".
std::filesystem::path server_socket(const TmuxServer& server) {
  if (!server.socket_path.empty()) return server.socket_path;
  if (server.socket_name.empty()) {
    const char* tmux = std::getenv("TMUX");
    // An empty $TMUX, or one that starts with a comma, gives no path and falls through to the
    // folder rule.
    if (tmux != nullptr && *tmux != '\0' && *tmux != ',') {
      std::string value(tmux);
      return value.substr(0, value.find(','));
    }
  }
  const char* tmpdir = std::getenv("TMUX_TMPDIR");
  std::filesystem::path base = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::error_code ec;
  // Symlinks in the folder are resolved when it exists; otherwise the path is kept as given. With
  // uid 1000 and nothing set, the result is /tmp/tmux-1000/default.
  std::filesystem::path resolved = std::filesystem::canonical(base, ec);
  if (!ec) base = resolved;
  return base / ("tmux-" + std::to_string(::getuid())) /
         (server.socket_name.empty() ? "default" : server.socket_name);
}

std::vector<std::string> server_arguments(const TmuxServer& server) {
  // Same precedence as server_socket: a path gives -S even when a name is also set.
  if (!server.socket_path.empty()) return {"-S", server.socket_path};
  if (!server.socket_name.empty()) return {"-L", server.socket_name};
  return {};
}

}  // namespace velkor::host
