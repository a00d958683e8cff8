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

namespace velkor {

// A settings value of a kind no reader expects (an array, a table, a date),
// kept as its TOML text so that the map still holds it.
struct OtherValue {
  std::string toml;
  bool operator==(const OtherValue&) const = default;
};

using SettingValue = std::variant<bool, std::int64_t, double, std::string, OtherValue>;

// Button name → action name, in binding order.
using Bindings = std::vector<std::pair<std::string, std::string>>;

struct Settings {
  Bindings buttons;
  // Every other key, defaults first in their order, then the file's new keys.
  std::vector<std::pair<std::string, SettingValue>> values;

  // The value of `key`, or null when the map has none.
  const SettingValue* find(std::string_view key) const;
  // Replaces the value of `key`, or adds it at the end.
  void set(std::string_view key, SettingValue value);
  // The action bound to `button`, or null when it has no binding.
  const std::string* binding(std::string_view button) const;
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
// for a TOML error, the line and the column.
Settings load_config();

// As `load_config`, for a settings file at `path`.
Settings load_config_from(const std::filesystem::path& path);

}  // namespace velkor
