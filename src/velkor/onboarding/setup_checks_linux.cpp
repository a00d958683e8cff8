// The setup checks and openers on Linux, where tmux plays the terminal
// host: "installed" is tmux on PATH, "the scripting side is on" is a tmux
// server that the daemon would reach, with a session; the host opens in the
// user's terminal emulator, pages and settings through the desktop's own
// programs. Every program is started from an argument vector.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "velkor/desktop/run_program.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/paths.hpp"
#include "velkor/user_entry.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

const std::string_view HOST_DOWNLOAD_PAGE = BRISEL_HOST_DOWNLOAD_PAGE;

namespace {

// The tmux session that the opened terminal attaches to, or creates.
constexpr const char* HOST_SESSION = "brisel";

// Terminal emulators tried in order when the Debian alternative
// x-terminal-emulator is missing, each with the arguments that make it run
// a program given as the rest of its arguments.
struct Terminal {
  const char* program;
  std::vector<std::string> run_flags;
};
const Terminal TERMINALS[] = {
    {"x-terminal-emulator", {"-e"}}, {"gnome-terminal", {"--"}}, {"konsole", {"-e"}},
    {"xfce4-terminal", {"-x"}},      {"mate-terminal", {"-x"}},  {"kitty", {}},
    {"alacritty", {"-e"}},           {"xterm", {"-e"}},
};

// A file that this user may execute: not a folder, with execute permission.
bool executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

fs::path expand_home(std::string_view path) {
  if (path == "~") return paths().home;
  if (path.starts_with("~/")) return paths().home / path.substr(2);
  return fs::path(path);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Starts the first program of `commands` found on PATH; nothing when none
// is found or it cannot be started. Returns whether it started one.
bool launch_first(const std::vector<std::vector<std::string>>& commands) {
  for (const std::vector<std::string>& command : commands) {
    if (!desktop::find_on_path(command.front())) continue;
    try {
      desktop::launch(command);
      return true;
    } catch (const std::exception&) {
      // The desktop has no way to show it; the page simply sees no window.
      return false;
    }
  }
  return false;
}

}  // namespace

bool tmux_installed() { return desktop::find_on_path("tmux").has_value(); }

bool tmux_server_running() {
  const std::optional<fs::path> tmux = desktop::find_on_path("tmux");
  if (!tmux) return false;
  const fs::path socket = host::server_socket({});
  try {
    const desktop::ProgramResult result = desktop::run_with_limit(
        {tmux->string(), "-S", socket.string(), "list-sessions"}, HOST_SERVER_LIMIT_SECONDS);
    return !result.timed_out && result.status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0') return shell;
  std::string entry = user_entry().shell;
  return entry.empty() ? "/bin/sh" : entry;
}

bool claude_installed() {
  for (std::string_view path : CLAUDE_PATHS) {
    if (executable_file(expand_home(path))) return true;
  }
  const desktop::ProgramResult result = desktop::run_with_limit(
      {login_shell(), "-lc", "command -v claude"}, CLAUDE_SHELL_LIMIT_SECONDS);
  return !result.timed_out && result.status == 0 && !only_white_space(result.out);
}

void open_tmux() {
  const std::optional<fs::path> tmux = desktop::find_on_path("tmux");
  const std::vector<std::string> session = {tmux ? tmux->string() : "tmux", "new-session", "-A",
                                            "-s", HOST_SESSION};
  std::vector<std::vector<std::string>> commands;
  for (const Terminal& terminal : TERMINALS) {
    std::vector<std::string> command = {terminal.program};
    command.insert(command.end(), terminal.run_flags.begin(), terminal.run_flags.end());
    command.insert(command.end(), session.begin(), session.end());
    commands.push_back(std::move(command));
  }
  launch_first(commands);
}

void get_tmux() { launch_first({{"xdg-open", std::string(HOST_DOWNLOAD_PAGE)}}); }

// The Bluetooth settings of GNOME, KDE Plasma, Cinnamon, and Blueman (Xfce,
// MATE, LXQt and others). A "bluetooth:" link is no way in: a desktop
// without a handler for it opens the web browser.
bool open_bluetooth() {
  return launch_first({{"gnome-control-center", "bluetooth"},
                       {"systemsettings", "kcm_bluetooth"},
                       {"systemsettings5", "kcm_bluetooth"},
                       {"blueberry"},
                       {"blueman-manager"}});
}

}  // namespace velkor::onboarding
