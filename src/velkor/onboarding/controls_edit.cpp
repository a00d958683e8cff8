// The sheet of controls' edits: checks of the value, the one-key edit of the
// file's text, the check that it reads back, the atomic write.
#include "velkor/onboarding/controls_edit.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "velkor/onboarding/atomic_file.hpp"
#include "velkor/toml_edit.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// Where `button` is written: its key in `buttons`, or the root key of the
// long press of `start`.
TomlPlace place_of(std::string_view button) {
  if (button == START_HOLD_ROW) return {{}, std::string(START_HOLD_KEY)};
  if (!among(SHEET_BUTTONS, button))
    refuse("je ne connais pas le bouton « " + std::string(button) + " »");
  return {{std::string(BUTTONS_TABLE)}, std::string(button)};
}

// Both maps with their entries in one order, so that only their content
// is compared.
Settings sorted(Settings settings) {
  std::sort(settings.buttons.begin(), settings.buttons.end());
  std::stable_sort(settings.values.begin(), settings.values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return settings;
}

// One edit of the file: `edit` turns its text into the new text, `change`
// makes the same change to the settings read from it; the new text must
// read as exactly those settings.
bool edit_file(const fs::path& file, const std::function<std::string(std::string_view)>& edit,
               const std::function<void(Settings&)>& change) {
  const std::string text = read_settings_text(file).value_or(std::string());
  Settings expected = load_config_text(text, file);
  const std::string out = edit(text);
  if (out == text) return false;
  change(expected);
  if (sorted(load_config_text(out, file)) != sorted(expected)) {
    refuse(file.string() + " : la modification ne se relit pas comme prévu ; je n'y touche pas");
  }
  fs::create_directories(file.parent_path());
  write_file_atomically(file, out);
  return true;
}

// The default binding of `button`, or nothing.
std::optional<std::string> default_binding(std::string_view button) {
  const std::string* action = DEFAULT_CONFIG.binding(button);
  return action != nullptr ? std::optional<std::string>(*action) : std::nullopt;
}

void unbind(Settings& settings, std::string_view button) {
  if (std::optional<std::string> action = default_binding(button)) {
    settings.bind(button, std::move(*action));
  } else {
    std::erase_if(settings.buttons, [&](const auto& entry) { return entry.first == button; });
  }
}

// Takes the rows `buttons` out of the file in one edit.
bool remove_rows(const fs::path& file, const std::vector<std::string_view>& buttons) {
  std::vector<TomlPlace> places;
  for (const std::string_view button : buttons) places.push_back(place_of(button));
  return edit_file(
      file,
      [&](std::string_view text) {
        std::string out(text);
        for (const TomlPlace& place : places) out = toml_remove(out, file, place);
        return out;
      },
      [&](Settings& settings) {
        for (const std::string_view button : buttons) {
          if (button == START_HOLD_ROW) {
            settings.set(START_HOLD_KEY, *DEFAULT_CONFIG.find(START_HOLD_KEY));
          } else {
            unbind(settings, button);
          }
        }
      });
}

// The TOML text of a setting's value: its kind checked against the key.
std::string setting_toml(std::string_view key, const SettingValue& value) {
  const std::string* text = std::get_if<std::string>(&value);
  const bool* flag = std::get_if<bool>(&value);
  if (key == "new_session_command") {
    if (text == nullptr) refuse("la commande des nouveaux volets doit être un texte");
    return toml_string(*text);
  }
  if (key == "nintendo_labels") {
    if (flag == nullptr) refuse("nintendo_labels vaut vrai ou faux");
    return *flag ? "true" : "false";
  }
  if (key == "right_stick_scroll") {
    if (text == nullptr || (*text != "wheel" && *text != "page" && *text != "off"))
      refuse("right_stick_scroll vaut « wheel », « page » ou « off »");
    return toml_string(*text);
  }
  if (key == "push_to_talk_mode") {
    if (text == nullptr || (*text != "claude" && *text != "key"))
      refuse("push_to_talk_mode vaut « claude » ou « key »");
    return toml_string(*text);
  }
  refuse("je ne sais pas modifier le réglage « " + std::string(key) + " »");
}

}  // namespace

bool write_binding(const fs::path& file, std::string_view button, std::string_view action) {
  const TomlPlace place = place_of(button);
  if (!action.empty() && !among(ACTION_NAMES, action))
    refuse("je ne connais pas l'action « " + std::string(action) + " »");
  const std::string value = toml_string(action);
  return edit_file(
      file, [&](std::string_view text) { return toml_set(text, file, place, value); },
      [&](Settings& settings) {
        if (button == START_HOLD_ROW) {
          settings.set(START_HOLD_KEY, std::string(action));
        } else {
          settings.bind(button, std::string(action));
        }
      });
}

bool reset_bindings(const fs::path& file, std::optional<std::string_view> button) {
  if (button) return remove_rows(file, {*button});
  std::vector<std::string_view> rows(SHEET_BUTTONS.begin(), SHEET_BUTTONS.end());
  rows.push_back(START_HOLD_ROW);
  return remove_rows(file, rows);
}

bool write_setting(const fs::path& file, std::string_view key, const SettingValue& value) {
  const std::string toml = setting_toml(key, value);
  const TomlPlace place{{}, std::string(key)};
  return edit_file(
      file, [&](std::string_view text) { return toml_set(text, file, place, toml); },
      [&](Settings& settings) { settings.set(key, value); });
}

}  // namespace velkor::onboarding
