// The login item on Linux: the XDG autostart entry of the application
// bundle's main executable. The entry is written by hand (two small layers
// of escapes) and read back through GLib's own desktop-file loader, the one
// that desktop sessions start autostart entries with: an entry counts as
// enabled only when that loader accepts it and runs the executable.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "velkor/desktop/bundle.hpp"
#include "velkor/desktop/package_install.hpp"
#include "velkor/settings/atomic_file.hpp"
#include "velkor/onboarding/autostart.hpp"
#include "velkor/paths.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

constexpr const char* GROUP = "Desktop Entry";

// The string escapes of the Desktop Entry format, applied to a value.
std::string escape_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// `text` as one quoted argument of an Exec value, before the string escapes:
// `"`, `` ` ``, `$` and `\` escaped inside double quotes, `%` doubled.
std::string quoted_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// GLib's loader looks for the Exec's program as written, before "%%" means
// "%": a program whose path holds a "%" runs through the shell instead,
// which gets the path as its $0 and runs it with no arguments.
const std::vector<std::string> SHELL_RUNNER = {"/bin/sh", "-c", "exec \"$0\""};

// The arguments that a launcher makes of an unescaped Exec value: "%%"
// becomes "%", the field codes for files, URLs and the like expand to
// nothing (no file is given at login), then the shell's quoting rules,
// which GLib applies, split it.
std::optional<std::vector<std::string>> exec_arguments(std::string_view command) {
  std::string expanded;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      expanded += command[i];
    } else if (command[++i] == '%') {
      expanded += '%';
    }
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// The entry's key file, or null when GLib cannot read `text` as one.
GKeyFile* load_key_file(std::string_view text) {
  GKeyFile* keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keys);
    return nullptr;
  }
  return keys;
}

bool has_value(GKeyFile* keys, const char* key, const char* value) {
  gchar* found = g_key_file_get_value(keys, GROUP, key, nullptr);
  const bool same = found != nullptr && std::strcmp(found, value) == 0;
  g_free(found);
  return same;
}

// Whether `keys` carries AUTOSTART_MARK in its group [Desktop Entry].
bool ours(GKeyFile* keys) {
  const std::string_view mark = AUTOSTART_MARK;
  const size_t equals = mark.find('=');
  return has_value(keys, std::string(mark.substr(0, equals)).c_str(),
                   std::string(mark.substr(equals + 1)).c_str());
}

// The file's text, or nothing when it does not exist or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

fs::path autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base =
      (config != nullptr && *config == '/') ? fs::path(config) : paths().home / ".config";
  return base / "autostart" / "brisel.desktop";
}

std::string desktop_exec_value(const fs::path& program) {
  const std::string path = program.string();
  std::string exec;
  if (path.find('%') != std::string::npos) {
    for (const std::string& arg : SHELL_RUNNER) exec += quoted_argument(arg) + " ";
  }
  return escape_string(exec + quoted_argument(path));
}

std::optional<std::vector<std::string>> desktop_entry_command(std::string_view text) {
  GKeyFile* keys = load_key_file(text);
  if (keys == nullptr) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(keys);
  g_key_file_free(keys);
  if (info == nullptr) return std::nullopt;
  const char* command = g_app_info_get_commandline(G_APP_INFO(info));
  std::optional<std::vector<std::string>> args =
      command != nullptr ? exec_arguments(command) : std::nullopt;
  g_object_unref(info);
  return args;
}

std::string autostart_entry_text(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Brisel\n"
         "Exec=" +
         desktop_exec_value(executable) +
         "\n"
         "TryExec=" +
         escape_string(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n" +
         std::string(AUTOSTART_MARK) + "\n";
}

bool autostart_entry_enabled(std::string_view text, const fs::path& executable) {
  GKeyFile* keys = load_key_file(text);
  if (keys == nullptr) return false;
  const bool switched_on = ours(keys) && !has_value(keys, "Hidden", "true") &&
                           !has_value(keys, "X-GNOME-Autostart-enabled", "false");
  g_key_file_free(keys);
  if (!switched_on) return false;
  const std::optional<std::vector<std::string>> args = desktop_entry_command(text);
  if (!args) return false;
  std::vector<std::string> expected = {executable.string()};
  if (*args == expected) return true;
  expected.insert(expected.begin(), SHELL_RUNNER.begin(), SHELL_RUNNER.end());
  return *args == expected;
}

AutostartItem::AutostartItem(fs::path executable, fs::path entry)
    : executable_(std::move(executable)), entry_(std::move(entry)) {}

bool AutostartItem::enabled() const {
  const std::optional<std::string> text = read_file(entry_);
  return text && autostart_entry_enabled(*text, executable_);
}

void AutostartItem::register_item() {
  fs::create_directories(entry_.parent_path());
  write_file_atomically(entry_, autostart_entry_text(executable_));
}

void AutostartItem::unregister_item() {
  const std::optional<std::string> text = read_file(entry_);
  if (!text) return;
  GKeyFile* keys = load_key_file(*text);
  const bool mine = keys != nullptr && ours(keys);
  if (keys != nullptr) g_key_file_free(keys);
  if (!mine) return;
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + entry_.string() + ": " + std::strerror(errno));
}

std::unique_ptr<LoginItem> login_item() {
  const std::optional<fs::path> app = desktop::app_path();
  if (!app) return nullptr;
  fs::path executable;
  try {
    executable = executable_path();
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  // A package install starts from its launcher, which the package's
  // upgrades keep in place.
  return std::make_unique<AutostartItem>(desktop::launcher_for(*app, executable),
                                         autostart_entry_path());
}

}  // namespace velkor::onboarding
