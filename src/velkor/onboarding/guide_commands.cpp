// The guide's command handlers for the setup steps, and the checks and
// settings edits behind them.
#include <string>

#include "velkor/onboarding/checks.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/settings.hpp"

namespace velkor::onboarding {

namespace {

// The JSON form of a settings value.
Json to_json(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, OtherValue>) {
          return v.toml;
        } else {
          return v;
        }
      },
      value);
}

// false, 0 and the empty text are false; any other value is true.
bool truthy(const SettingValue* value) {
  if (value == nullptr) return false;
  if (const bool* b = std::get_if<bool>(value)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(value)) return *i != 0;
  if (const double* d = std::get_if<double>(value)) return *d != 0;
  if (const std::string* s = std::get_if<std::string>(value)) return !s->empty();
  return true;
}

Json setting(const Settings& settings, std::string_view key) {
  const SettingValue* value = settings.find(key);
  return value != nullptr ? to_json(*value) : Json(nullptr);
}

}  // namespace

void Guide::cmd_hello() {
  const Settings settings = load_config();
  Json buttons = Json::object();
  for (const auto& [button, action] : settings.buttons) buttons[button] = action;
  send("hello", {{"mode", mode},
                 {"buttons", std::move(buttons)},
                 {"start_hold_action", setting(settings, "start_hold_action")},
                 {"nintendo_labels", truthy(settings.find("nintendo_labels"))},
                 {"projects_root", setting(settings, "projects_root")},
                 {"default_projects_root", setting(DEFAULT_CONFIG, "projects_root")},
                 {"login_item", nullptr}});
}

void Guide::cmd_check_iterm() {}
void Guide::cmd_check_claude() {}
void Guide::cmd_open_iterm() {}
void Guide::cmd_get_iterm() {}
void Guide::cmd_open_bluetooth() {}
void Guide::cmd_pick_folder() {}
void Guide::cmd_connect() {}
void Guide::cmd_login_item(bool) {}
void Guide::cmd_finish() {}

bool iterm_installed() { return false; }
bool iterm_api_enabled() { return false; }
bool claude_installed() { return false; }
void set_projects_root(const std::string&) {}

}  // namespace velkor::onboarding
