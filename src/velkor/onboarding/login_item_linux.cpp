// The login item on Linux: the XDG autostart entry of the application
// bundle's main executable. The Desktop Entry quoting is written by hand:
// it is two small layers of escapes, and no Debian library outside the
// desktop toolkits writes them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "velkor/desktop/bundle.hpp"
#include "velkor/onboarding/atomic_file.hpp"
#include "velkor/onboarding/autostart.hpp"
#include "velkor/paths.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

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
  // A leading space is written as "\s" because `read_entry` trims spaces around a value; only the
  // first character needs it, so " a b" becomes "\sa b".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Undoes `escape_string` and also reads "\s" as a space. A backslash at the very end is kept as it
// is, and an unknown escape keeps both characters, so "a\qb" stays "a\qb".
std::string unescape_string(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\', out += value[i];
    }
  }
  return out;
}

// `ours` is set by the marker line, `switched_off` by Hidden=true or
// X-GNOME-Autostart-enabled=false, and `exec` holds the last Exec key seen in the group.
struct Entry {
  bool ours = false;
  bool switched_off = false;
  std::optional<std::string> exec;
};

std::string_view trim(std::string_view s) {
  const size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

// The keys that matter, from the group [Desktop Entry] alone.
Entry read_entry(std::string_view text) {
  Entry entry;
  bool in_group = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline ends the loop, because `text` then becomes empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Each group header switches reading on or off, so keys of other groups are skipped and a
      // later "[Desktop Entry]" header turns reading back on.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    // Key and value are trimmed before the comparison, so spaces around "=" in the file do not
    // change whether the marker is found.
    if (std::string(key) + "=" + std::string(value) == AUTOSTART_MARK) entry.ours = true;
    if (key == "Hidden" && value == "true") entry.switched_off = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") entry.switched_off = true;
    if (key == "Exec") entry.exec = std::string(value);
  }
  return entry;
}

// The file's text, or nothing when it does not exist or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  // Any failure to open or read gives nothing, not only a missing file; callers treat both as no
  // entry.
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
  // XDG_CONFIG_HOME is used only when it is an absolute path; an unset, empty or relative value
  // falls back to ~/.config.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base =
      (config != nullptr && *config == '/') ? fs::path(config) : paths().home / ".config";
  return base / "autostart" / "brisel.desktop";
}

std::string desktop_exec_value(const fs::path& program) {
  // This is the first layer, Exec quoting: inside double quotes, '"', '`', '$' and '\' get a
  // backslash and '%' is doubled as a field code. `escape_string` then doubles every backslash, so
  // /a$b is written as "/a\\$b".
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escape_string(quoted);
}

// Reverses `desktop_exec_value`: it unescapes the string, then splits on space, tab or newline
// outside quotes. A quote may open in the middle of a word and joins it, and `""` gives an empty
// argument. Tracing the example above gives ["/a$b"].
std::vector<std::string> desktop_exec_arguments(std::string_view value) {
  const std::string text = unescape_string(value);
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < text.size() &&
                 std::strchr("\"`$\\", text[i + 1]) != nullptr) {
        current += text[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_argument) args.push_back(std::exchange(current, std::string()));
      in_argument = false;
    } else if (c == '"') {
      quoted = in_argument = true;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (quoted) throw std::runtime_error("Exec value with an unterminated quotation");
  if (in_argument) args.push_back(current);
  // Field codes come last: "%%" stands for "%".
  for (std::string& arg : args) {
    // Each "%%" loses one '%', and the search resumes after the kept one, so "%%%%" becomes "%%".
    for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
      arg.erase(at, 1);
  }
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

// The item counts as enabled only when the entry carries the marker, is not switched off, and the
// first Exec argument equals `executable` byte for byte. An Exec value that cannot be parsed
// counts as off.
bool autostart_entry_enabled(std::string_view text, const fs::path& executable) {
  const Entry entry = read_entry(text);
  if (!entry.ours || entry.switched_off || !entry.exec) return false;
  try {
    const std::vector<std::string> args = desktop_exec_arguments(*entry.exec);
    return !args.empty() && args.front() == executable.string();
  } catch (const std::runtime_error&) {
    return false;
  }
}

AutostartItem::AutostartItem(fs::path executable, fs::path entry)
    : executable_(std::move(executable)), entry_(std::move(entry)) {}

bool AutostartItem::enabled() const {
  const std::optional<std::string> text = read_file(entry_);
  return text && autostart_entry_enabled(*text, executable_);
}

void AutostartItem::register_item() {
  fs::create_directories(entry_.parent_path());
  // Replaces whatever file is at the path, including an entry without the marker.
  write_file_atomically(entry_, autostart_entry_text(executable_));
}

void AutostartItem::unregister_item() {
  const std::optional<std::string> text = read_file(entry_);
  // Removes only an entry that carries the marker; a missing or foreign file is left alone. ENOENT
  // is accepted in case the file vanished after it was read.
  if (!text || !read_entry(*text).ours) return;
  if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + entry_.string() + ": " + std::strerror(errno));
}

std::unique_ptr<LoginItem> login_item() {
  if (!desktop::app_path()) return nullptr;
  std::error_code ec;
  // The canonical path has its links resolved, and this is the text that `autostart_entry_enabled`
  // compares with Exec's first argument.
  fs::path executable = fs::canonical("/proc/self/exe", ec);
  if (ec) return nullptr;
  return std::make_unique<AutostartItem>(std::move(executable), autostart_entry_path());
}

}  // namespace velkor::onboarding
