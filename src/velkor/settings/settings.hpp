// The user's settings: `DEFAULT_CONFIG` with the settings file laid over it.
// `buttons` is merged key by key and keeps its order (defaults first, in
// their order, then new names in the file's order); every other key is
// replaced whole or added.
//
// Thread: `load_config` may run on any thread; it keeps nothing between
// calls and every call returns a new, independent map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velkor/settings/binding_list.hpp"
#include "velkor/settings/settings_table.hpp"

namespace velkor {

struct Settings {
  Bindings buttons;
  // Every key of the table, typed and checked: what every reader reads.
  Options options;
  // The file's own top-level values as it writes them, in its order (keys
  // the table lacks too). Only the settings writer reads them, to check
  // that an edit reads back; every other reader reads `options`.
  std::vector<std::pair<std::string, SettingValue>> values;
  // The file's per-program tables, in the file's order; none by default.
  std::vector<ProgramBindings> programs;

  // The action bound to `button`, or null when it has no binding.
  const std::string* binding(std::string_view button) const;
  // Replaces the file's value of `key`, or adds it at the end; a key of
  // the table sets its typed value too, by the table's rule.
  void set(std::string_view key, SettingValue value);
  // Takes the file's value of `key` away; a key of the table takes its
  // default again.
  void erase(std::string_view key);
  // Replaces the binding of `button` in its place, or adds it at the end.
  void bind(std::string_view button, std::string action);

  bool operator==(const Settings&) const = default;
};

// The defaults: 17 bindings and the table's defaults.
extern const Settings DEFAULT_CONFIG;

// Largest settings file read, in bytes; a larger one is refused.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = 1 << 20;

// Reads the settings file (`paths().CONFIG_PATH`) over the defaults. No file
// gives the defaults. Throws std::runtime_error when the file cannot be read,
// is too large, is not UTF-8 or not valid TOML; the text names the file and,
// for a TOML error, the line and the column. When `problems` is given, a
// value the settings table refuses (of another kind, or a text it does not
// allow) adds one line to it, in French with the file and the line, and
// takes the table's rule (settings_table.hpp); so do a `buttons` entry that
// is not a table and each binding that is not a text (such a binding leaves
// its button without an action), and the faults of the `programs` tables
// (program_tables.hpp). The value is checked and typed the same with or
// without `problems`.
Settings load_config(std::vector<std::string>* problems = nullptr);

// As `load_config`, for a settings file at `path`.
Settings load_config_from(const std::filesystem::path& path,
                          std::vector<std::string>* problems = nullptr);

// As `load_config`, for the settings file's text `text`; `path` names the
// file in errors and problems.
Settings load_config_text(std::string_view text, const std::filesystem::path& path,
                          std::vector<std::string>* problems = nullptr);

// The whole settings file at `path`, or nothing when no file is there.
// Throws std::runtime_error as `load_config` does when it cannot be read or
// is too large.
std::optional<std::string> read_settings_text(const std::filesystem::path& path);

}  // namespace velkor
