// check_settings: the kind of each setting the daemon reads, checked once
// after loading, with what takes the place of a value of the wrong kind.
#include <algorithm>

#include "velkor/settings/settings.hpp"
#include "velkor/settings/toml_quote.hpp"

namespace velkor {

std::vector<std::string> check_settings(Settings& settings, const std::filesystem::path& file,
                                        const std::vector<std::string_view>& known_buttons) {
  // Each rule's `kind` is checked only against the value kept in `values`. `fallback_says` ends
  // the problem line when `fallback_text` is used.
  enum class Kind { kNumber, kText, kBoolean };
  struct Rule {
    std::string_view key;
    Kind kind;
    // What replaces a value of the wrong kind; absent: the default.
    std::optional<std::string_view> fallback_text;
    std::string_view fallback_says;
  };
  // Only these keys are checked. A key missing from the file (find gives null) is skipped, so it
  // never gets a problem line.
  static constexpr Rule RULES[] = {
      {"projects_root", Kind::kText, {}, ""},
      {"close_tab_hold_seconds", Kind::kNumber, {}, ""},
      {"start_hold_action", Kind::kText, {}, ""},
      {"exit_timeout_seconds", Kind::kNumber, {}, ""},
      {"new_session_command", Kind::kText, {}, ""},
      {"push_to_talk_mode", Kind::kText, "key", "push-to-talk uses the key mode"},
      {"push_to_talk_repeat_seconds", Kind::kNumber, {}, ""},
      {"nintendo_labels", Kind::kBoolean, {}, ""},
      {"right_stick_scroll", Kind::kText, "off", "scrolling is off"},
      {"scroll_slowest_seconds", Kind::kNumber, {}, ""},
      {"scroll_fastest_seconds", Kind::kNumber, {}, ""},
      {"stick_repeat_delay_seconds", Kind::kNumber, {}, ""},
      {"stick_repeat_slowest_seconds", Kind::kNumber, {}, ""},
      {"stick_repeat_fastest_seconds", Kind::kNumber, {}, ""},
      {"rumble_on_bell", Kind::kBoolean, {}, ""},
      {"rumble_on_long_press", Kind::kBoolean, {}, ""},
  };
  std::vector<std::string> problems;
  const std::string where = file.string() + ": ";
  for (const Rule& rule : RULES) {
    const SettingValue* value = settings.find(rule.key);
    if (value == nullptr) continue;
    bool right = false;
    std::string_view expected;
    switch (rule.kind) {
      // Integers and floats both pass as numbers, so `5` and `5.0` are both accepted.
      case Kind::kNumber:
        right =
            std::holds_alternative<std::int64_t>(*value) || std::holds_alternative<double>(*value);
        expected = "a number";
        break;
      case Kind::kText:
        right = std::holds_alternative<std::string>(*value);
        expected = "a text";
        break;
      case Kind::kBoolean:
        right = std::holds_alternative<bool>(*value);
        expected = "true or false";
        break;
    }
    if (right) continue;
    std::string line = where + std::string(rule.key) + " should be " + std::string(expected) + "; ";
    // A rule with its own text sets that text. Every other rule copies DEFAULT_CONFIG's value for
    // the key through `set`, which also resets the typed option.
    if (rule.fallback_text) {
      settings.set(rule.key, std::string(*rule.fallback_text));
      line += rule.fallback_says;
    } else {
      const SettingValue* fallback = DEFAULT_CONFIG.find(rule.key);
      settings.set(rule.key, *fallback);
      line += "the default applies";
    }
    problems.push_back(std::move(line));
  }
  // The key code gets no replacement. A value of the wrong kind is erased, so the typed option
  // goes back to its default.
  if (const SettingValue* code = settings.find("push_to_talk_keycode");
      code != nullptr && !std::holds_alternative<std::int64_t>(*code) &&
      !std::holds_alternative<double>(*code)) {
    settings.erase("push_to_talk_keycode");
    problems.push_back(where + "push_to_talk_keycode should be a number; no key is posted");
  }
  // An unknown button name is reported but its binding stays. Lines come in the order of
  // `settings.buttons`, after all the kind checks.
  for (const auto& [button, action] : settings.buttons) {
    if (std::find(known_buttons.begin(), known_buttons.end(), button) == known_buttons.end())
      problems.push_back(where + "buttons." + toml_key(button) +
                         " names no controller button; it never fires");
  }
  return problems;
}

}  // namespace velkor
