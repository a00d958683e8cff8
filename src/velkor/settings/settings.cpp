// The settings map: DEFAULT_CONFIG, and the lookups, edits and typed reads
// of Settings.
#include "velkor/settings/settings.hpp"

#include <stdexcept>

namespace velkor {

const Settings DEFAULT_CONFIG = {
    .buttons =
        {
            {"up", "focus_up"},
            {"down", "focus_down"},
            {"left", "focus_left"},
            {"right", "focus_right"},
            {"l1", "tab_prev"},
            {"r1", "tab_next"},
            {"north", "new_tab_pick"},
            {"west", "split_pick"},
            {"south", "enter"},
            {"east", "escape"},
            {"back", "shift_tab"},
            {"stick_up", "arrow_up"},
            {"stick_down", "arrow_down"},
            {"stick_left", "arrow_left"},
            {"stick_right", "arrow_right"},
            {"r2", "push_to_talk"},
            {"l2", "split_claude"},
        },
    .values =
        {
            {"projects_root", std::string("~/Koruvan/DEV")},
            {"close_tab_hold_seconds", 1.0},
            {"start_hold_action", std::string("exit_and_close")},
            {"exit_timeout_seconds", std::int64_t{10}},
            {"new_session_command", std::string("claude")},
            {"push_to_talk_mode", std::string("claude")},
            {"push_to_talk_repeat_seconds", 0.03},
            {"nintendo_labels", true},
            {"right_stick_scroll", std::string("wheel")},
            {"scroll_slowest_seconds", 0.15},
            {"scroll_fastest_seconds", 0.02},
            {"stick_repeat_delay_seconds", 0.25},
            {"stick_repeat_slowest_seconds", 0.12},
            {"stick_repeat_fastest_seconds", 0.03},
            {"rumble_on_bell", true},
            {"rumble_on_long_press", true},
        },
    .programs = {},
};

const SettingValue* Settings::find(std::string_view key) const {
  for (const auto& [name, value] : values) {
    if (name == key) return &value;
  }
  return nullptr;
}

void Settings::set(std::string_view key, SettingValue value) {
  for (auto& [name, old] : values) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(key), std::move(value));
}

void Settings::erase(std::string_view key) {
  std::erase_if(values, [key](const auto& entry) { return entry.first == key; });
}

const std::string* Settings::binding(std::string_view button) const {
  return find_binding(buttons, button);
}

void Settings::bind(std::string_view button, std::string action) {
  set_binding(buttons, button, std::move(action));
}

namespace {

[[noreturn]] void wrong_kind(std::string_view key, std::string_view kind) {
  throw std::runtime_error("setting " + std::string(key) + " is not " + std::string(kind));
}

const SettingValue& require(const Settings& settings, std::string_view key) {
  const SettingValue* value = settings.find(key);
  if (value == nullptr) throw std::runtime_error("setting " + std::string(key) + " has no value");
  return *value;
}

}  // namespace

double Settings::number(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  wrong_kind(key, "a number");
}

std::string Settings::text(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  wrong_kind(key, "a text");
}

bool Settings::boolean(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  wrong_kind(key, "true or false");
}

std::optional<std::int64_t> Settings::integer(std::string_view key) const {
  const SettingValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
  if (const auto* d = std::get_if<double>(value)) {
    if (*d >= -9.2e18 && *d <= 9.2e18) return static_cast<std::int64_t>(*d);
  }
  wrong_kind(key, "an integer");
}

}  // namespace velkor
