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

namespace velkor {

// A settings value of a kind no reader expects (an array, a table, a date),
// kept as its TOML text so that the map still holds it.
struct OtherValue {
  std::string toml;
  bool operator==(const OtherValue&) const = default;
};

using SettingValue = std::variant<bool, std::int64_t, double, std::string, OtherValue>;

struct Settings {
  Bindings buttons;
  // Every other key, defaults first in their order, then the file's new keys.
  std::vector<std::pair<std::string, SettingValue>> values;
  // The file's per-program tables, in the file's order; none by default.
  std::vector<ProgramBindings> programs;

  // The value of `key`, or null when the map has none.
  const SettingValue* find(std::string_view key) const;
  // Replaces the value of `key`, or adds it at the end.
  void set(std::string_view key, SettingValue value);
  // The action bound to `button`, or null when it has no binding.
  const std::string* binding(std::string_view button) const;
  // Removes the value of `key`, if any.
  void erase(std::string_view key);
  // Replaces the binding of `button` in its place, or adds it at the end.
  void bind(std::string_view button, std::string action);

  // Typed reads made where a setting is used. Each throws std::runtime_error
  // naming the key when the value is missing or of another kind.
  double number(std::string_view key) const;  // an integer or a float
  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Absent when the map has no value; a float is truncated.
  std::optional<std::int64_t> integer(std::string_view key) const;

  bool operator==(const Settings&) const = default;
};

// The defaults: 17 bindings and the scalar settings.
extern const Settings DEFAULT_CONFIG;

// Largest settings file read, in bytes; a larger one is refused.
inline constexpr std::uintmax_t MAX_CONFIG_BYTES = 1 << 20;

// Reads the settings file (`paths().CONFIG_PATH`) over the defaults. No file
// gives the defaults. Throws std::runtime_error when the file cannot be read,
// is too large, is not UTF-8 or not valid TOML; the text names the file and,
// for a TOML error, the line and the column. When `problems` is given, a
// `buttons` entry that is not a table and each binding that is not a text
// add one line to it (such a binding leaves its button without an action);
// so do the faults of the `programs` tables (program_tables.hpp).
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

// Checks, once after loading, the kind of every setting the daemon reads and
// puts each one of the wrong kind back to what its readers fall back to: a
// number, a text or true/false of the wrong kind takes its default;
// `right_stick_scroll` switches scrolling off and `push_to_talk_mode` uses
// the key mode (any value other than theirs does so); a `push_to_talk_keycode`
// that is not a number is dropped. Also names each binding of a button that
// `known_buttons` lacks (a likely typo). Returns one line per problem, naming
// `file`, the key and what was expected; the settings are then safe to read
// at every use.
std::vector<std::string> check_settings(Settings& settings, const std::filesystem::path& file,
                                        const std::vector<std::string_view>& known_buttons);

}  // namespace velkor
