// load_config: the settings file read, parsed and laid over DEFAULT_CONFIG.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "velkor/paths.hpp"
#include "velkor/settings/program_tables.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/settings/settings_error.hpp"
#include "velkor/settings/settings_toml.hpp"

namespace velkor {
namespace fs = std::filesystem;

namespace {

// The settings file at `path` cannot be read, for `why` (French).
[[noreturn]] void unreadable(const fs::path& path, const std::string& why) {
  throw SettingsError("je ne peux pas lire " + shown_path(path) + " : " + why, "");
}

// The reader takes no settings text longer than MAX_CONFIG_BYTES.
void check_size(std::uintmax_t size, const fs::path& path) {
  if (size > MAX_CONFIG_BYTES)
    unreadable(path, "le fichier dépasse " + std::to_string(MAX_CONFIG_BYTES / 1024) + " Kio");
}

std::string errno_text(int error) {
  if (error == EACCES || error == EPERM) return "accès refusé";
  return std::strerror(error);
}

std::string read_settings_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    unreadable(path, errno_text(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    unreadable(path, errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) unreadable(path, "c'est un dossier");
  if (!S_ISREG(st.st_mode)) unreadable(path, "ce n'est pas un fichier ordinaire");
  check_size(static_cast<std::uintmax_t>(st.st_size), path);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      unreadable(path, errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    check_size(text.size(), path);
  }
  return text;
}

SettingValue to_value(const toml::node& node) {
  if (auto v = node.as_string()) return v->get();
  if (auto v = node.as_integer()) return v->get();
  if (auto v = node.as_floating_point()) return v->get();
  if (auto v = node.as_boolean()) return v->get();
  std::ostringstream out;
  node.visit([&out](const auto& n) { out << n; });
  return OtherValue{out.str()};
}

// Lays the file's `buttons` table over the defaults. A binding that is not a
// text leaves its button without an action; a `buttons` that is not a table
// changes nothing.
void merge_buttons(Settings& settings, const toml::node& node, const fs::path& path,
                   std::vector<std::string>* problems) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    if (problems != nullptr)
      problems->push_back(path.string() +
                          ": buttons should be a table; the default bindings apply");
    return;
  }
  lay_over(settings.buttons, read_buttons(*table, "buttons", "", path, problems));
}

// Keeps the file's value of `key` and, for a key of the settings table, its
// typed value by the table's rule; a value the rule refuses adds a line to
// `problems`: the file and the line, what the key takes and what happens
// instead.
void check_setting(Settings& settings, const std::string& key, const toml::node& node,
                   const fs::path& path, std::vector<std::string>* problems) {
  SettingValue value = to_value(node);
  if (const SettingRow* row = setting_row(key)) {
    const std::optional<std::string> wrong = apply_setting(settings.options, *row, value);
    if (wrong && problems != nullptr) {
      problems->push_back(settings_error(path, node.source().begin.line,
                                         key + " " + *wrong + " ; " + std::string(row->bad_means))
                              .what());
    }
  }
  settings.values.emplace_back(key, std::move(value));
}

}  // namespace

std::optional<std::string> read_settings_text(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  return read_settings_file(path);
}

Settings load_config_from(const fs::path& path, std::vector<std::string>* problems) {
  const std::optional<std::string> text = read_settings_text(path);
  if (!text) return DEFAULT_CONFIG;
  return load_config_text(*text, path, problems);
}

Settings load_config_text(std::string_view text, const fs::path& path,
                          std::vector<std::string>* problems) {
  check_size(text.size(), path);
  Settings settings = DEFAULT_CONFIG;
  const toml::table document = parse_settings_text(text, path);
  for (const auto& [key, value] : in_file_order(document)) {
    if (key == "buttons") {
      merge_buttons(settings, *value, path, problems);
    } else if (key == "programs") {
      settings.programs = read_program_tables(*value, path, problems);
    } else {
      check_setting(settings, key, *value, path, problems);
    }
  }
  return settings;
}

Settings load_config(std::vector<std::string>* problems) {
  return load_config_from(paths().CONFIG_PATH, problems);
}

}  // namespace velkor
