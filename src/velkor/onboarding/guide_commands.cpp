// The guide's command handlers for the setup steps: the settings shown to
// the page, the checks of the terminal host and of `claude`, the openers,
// the projects folder chooser, the daemon's restart, the login item, and
// the end of the guide. Every handler starts on the main thread; the one
// check that may take seconds (`claude`) runs on a thread of its own and
// answers through the event sender.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "velkor/onboarding/guide.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/controls_edit.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

// `projects_root` as a folder: a leading "~" expanded to the home folder.
fs::path projects_folder(const Settings& settings) {
  const std::string& text = settings.options.projects_root;
  if (text == "~") return paths().home;
  if (text.starts_with("~/")) return paths().home / text.substr(2);
  return fs::path(text);
}

// Whether `projects_root` names an existing folder: the page ticks the
// folder only then.
bool projects_folder_exists(const Settings& settings) {
  std::error_code ec;
  return fs::is_directory(projects_folder(settings), ec);
}

// Creates `path` empty, or renews only its modification time.
void touch(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd || ::futimens(fd.get(), nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot touch " + path.string());
  }
}

}  // namespace

void Guide::cmd_hello() {
  const std::unique_ptr<LoginItem> item = login_item();
  const Json login = item ? Json(item->enabled()) : Json(nullptr);
  const Json program = item ? Json(item->program().string()) : Json(nullptr);
  Settings settings;
  try {
    settings = load_config();
  } catch (const std::exception& error) {
    // The page still learns which view to show, why it has no settings, and
    // all that does not come from the file: the login item and whether the
    // daemon runs.
    send("settings_error", {{"message", error.what()}, {"mode", mode}});
    send("hello", {{"mode", mode},
                   {"settings_error", error.what()},
                   {"default_projects_root", DEFAULT_CONFIG.options.projects_root},
                   {"login_item", login},
                   {"login_item_program", program},
                   {"daemon_running", app.running()}});
    return;
  }
  Json buttons = Json::object();
  for (const auto& [button, action] : settings.buttons) buttons[button] = action;
  send("hello", {{"mode", mode},
                 {"buttons", std::move(buttons)},
                 {"start_hold_action", settings.options.start_hold_action},
                 {"nintendo_labels", settings.options.nintendo_labels},
                 {"rumble_on_bell", settings.options.rumble_on_bell},
                 {"projects_root", settings.options.projects_root},
                 {"default_projects_root", DEFAULT_CONFIG.options.projects_root},
                 {"login_item", login},
                 {"login_item_program", program},
                 {"projects_root_exists", projects_folder_exists(settings)},
                 {"daemon_running", app.running()}});
}

void Guide::cmd_check_tmux() {
  const bool installed = tmux_installed();
  const bool running = tmux_server_running();
  send("tmux", {{"installed", installed}, {"running", running}});
}

void Guide::cmd_check_claude() {
  std::thread([send = sender()] {
    try {
      const bool installed = claude_installed();
      send("claude", {{"installed", installed}});
    } catch (const std::exception&) {
      // The login shell could not be started: the check has no answer.
    }
  }).detach();
}

void Guide::cmd_open_tmux() { open_tmux(); }
void Guide::cmd_get_tmux() { get_tmux(); }
void Guide::cmd_open_bluetooth() { send("bluetooth", {{"opened", open_bluetooth()}}); }

// Reads the settings, or answers `settings_error` and returns nothing: the
// file does not parse. (Without a mode: the page stays on the view it shows.)
std::optional<Settings> Guide::readable_settings() {
  try {
    return load_config();
  } catch (const std::exception& error) {
    send("settings_error", {{"message", error.what()}});
    return std::nullopt;
  }
}

void Guide::cmd_pick_folder() {
  const std::optional<Settings> settings = readable_settings();
  if (!settings) return;
  FolderPanel panel{std::string(FOLDER_PROMPT), std::string(FOLDER_MESSAGE), std::nullopt};
  const std::optional<fs::path> start = projects_folder(*settings);
  std::error_code ec;
  if (start && fs::is_directory(*start, ec)) panel.start = start;
  const std::optional<fs::path> chosen =
      choose_folder(panel, window ? window->native_window() : nullptr);
  const bool changed = chosen && set_projects_root(chosen->string());
  send("projects_root", {{"path", load_config().options.projects_root}});
  // A running daemon reads its settings only when it starts.
  if (changed && app.running()) app.restart(SETTINGS_CHANGED);
}

void Guide::cmd_connect() {
  // A daemon started on a file it cannot read would end at once: the one
  // that runs is kept, and the page says why.
  if (!readable_settings()) return;
  app.restart("tu l'as demandé dans le guide");
}

void Guide::cmd_login_item(bool enabled) {
  const std::unique_ptr<LoginItem> item = login_item();
  if (!item) return;
  try {
    if (enabled) {
      item->register_item();
    } else {
      item->unregister_item();
    }
  } catch (const std::exception&) {
    // The answer reports the state the item is in now.
  }
  send("login_item", {{"enabled", item->enabled()}});
}

void Guide::cmd_finish() {
  const fs::path& marker = paths().DONE_MARKER;
  fs::create_directories(marker.parent_path());
  touch(marker);
  close();
}

}  // namespace velkor::onboarding
