// The settings: DEFAULT_CONFIG, and the edits of Settings, which keep the
// file's values and the typed options in step.
#include "velkor/settings/settings.hpp"

namespace velkor {

// Merging keeps these defaults first, in this order, then adds the file's new button names.
// `values` and `programs` start empty, so a file-less load records no file values.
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
    .options = default_options(),
    .values = {},
    .programs = {},
};

void Settings::set(std::string_view key, SettingValue value) {
  // The refusal text that `apply_setting` returns is dropped here. A refused value still takes the
  // row's fallback constant in `options`, and the raw value is still stored in `values` below.
  if (const SettingRow* row = setting_row(key)) apply_setting(options, *row, value);
  // An existing key keeps its place in `values`, so a rewrite keeps the file's order; only a new
  // key goes at the end.
  for (auto& [name, old] : values) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(key), std::move(value));
}

void Settings::erase(std::string_view key) {
  if (const SettingRow* row = setting_row(key)) {
    // A fresh `default_options()` supplies the default, and only the one member the row points to
    // is copied back.
    const Options defaults = default_options();
    std::visit([&](auto member) { options.*member = defaults.*member; }, row->field);
  }
  // Every entry with this key is removed, not just the first.
  std::erase_if(values, [key](const auto& entry) { return entry.first == key; });
}

const std::string* Settings::binding(std::string_view button) const {
  return find_binding(buttons, button);
}

void Settings::bind(std::string_view button, std::string action) {
  set_binding(buttons, button, std::move(action));
}

}  // namespace velkor
