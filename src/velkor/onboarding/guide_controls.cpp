// The guide's command handlers for the sheet of controls: the settings it
// shows, and its edits of the settings file. Each edit reads the file again
// first, so a hand edit made while the sheet is open is kept; after a
// change, a running daemon is started again, since it reads its settings
// only when it starts. A daemon that is not running (stopped by the user,
// or never started) is left so.
//
// The sheet shows either the general bindings ("Partout": `[buttons]` over
// the defaults) or those of one table of `programs`, named by its key as the
// file writes it ("vim", "less|man"): that table laid over the general
// ones, which is what the daemon runs while one of its programs is the
// pane's (bar another table naming the same program, which then applies
// too). The `settings` answer adds, when the file has program tables or a
// program is asked for:
//   programs         the tables' keys, in the file's order
//   program          the key asked for
//   program_buttons  the buttons that the program's table binds
//   general          the general bindings, which a program's "Par défaut"
//                    brings back
// and, when some row's action is one the daemon ignores (a malformed key
// action, a name it does not know):
//   faults           row → why, in French
#include <algorithm>
#include <string>

#include "velkor/onboarding/guide.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/bindings.hpp"
#include "velkor/settings/controls_edit.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {

namespace {

Json bindings_json(const Bindings& buttons) {
  Json object = Json::object();
  for (const auto& [button, action] : buttons) object[button] = action;
  return object;
}

// The settings the sheet shows, in its order: the typed values that the
// daemon reads too.
Fields shown(const Settings& settings) {
  Fields fields;
  fields.emplace_back("buttons", bindings_json(settings.buttons));
  fields.emplace_back(std::string(START_HOLD_KEY), settings.options.start_hold_action);
  std::vector<const SettingRow*> rows;
  for (const SettingRow& row : SETTINGS_TABLE)
    if (row.sheet_place > 0) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const SettingRow* a, const SettingRow* b) {
    return a->sheet_place < b->sheet_place;
  });
  for (const SettingRow* row : rows) {
    const std::optional<SettingValue> value = option_value(settings.options, *row);
    fields.emplace_back(std::string(row->key), setting_json(value ? &*value : nullptr));
  }
  return fields;
}

// The table of `programs` whose key is `program`, or null.
const ProgramBindings* table_of(const Settings& settings, const std::string& program) {
  auto at = std::find_if(settings.programs.begin(), settings.programs.end(),
                         [&](const ProgramBindings& table) { return table.key == program; });
  return at != settings.programs.end() ? &*at : nullptr;
}

// The sheet's fields for `program`'s bindings; `fields` holds the general
// ones, as `shown` gives them.
void add_program(Fields& fields, const Settings& settings,
                 const std::optional<std::string>& program) {
  if (settings.programs.empty() && !program) return;
  Json keys = Json::array();
  for (const ProgramBindings& table : settings.programs) keys.push_back(table.key);
  fields.emplace_back("programs", std::move(keys));
  if (!program) return;
  Json own = Json::array();
  if (const ProgramBindings* table = table_of(settings, *program)) {
    for (const auto& binding : table->buttons) own.push_back(binding.first);
  }
  for (auto& [key, value] : fields) {
    if (key == "buttons")
      value = bindings_json(merged_bindings(settings, *program, TablesFor::kKey));
  }
  fields.emplace_back("program", *program);
  fields.emplace_back("program_buttons", std::move(own));
  fields.emplace_back("general", bindings_json(settings.buttons));
}

// Why the daemon ignores `action`, in French; null when it runs it.
Json fault_of(std::string_view action) {
  try {
    check_action(action);
    return nullptr;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// The rows of `fields` (the shown bindings and the long press of `start`)
// whose action the daemon ignores, with why; added only when there is one.
void add_faults(Fields& fields) {
  Json faults = Json::object();
  for (const auto& [key, value] : fields) {
    if (key == "buttons") {
      for (const auto& [button, action] : value.items()) {
        if (Json why = fault_of(action.get<std::string>()); !why.is_null()) faults[button] = why;
      }
    } else if (key == START_HOLD_KEY && value.is_string()) {
      if (Json why = fault_of(value.get<std::string>()); !why.is_null())
        faults[std::string(START_HOLD_ROW)] = why;
    }
  }
  if (!faults.empty()) fields.emplace_back("faults", std::move(faults));
}

// A value of the page as a setting's value; null for an array or an object.
std::optional<SettingValue> from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value.get<std::int64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

}  // namespace

void Guide::cmd_get_settings(const std::optional<std::string>& program) {
  Settings settings;
  try {
    settings = load_config();
  } catch (const std::exception& error) {
    send("settings_error", {{"message", error.what()}});
    return;
  }
  Fields fields = shown(settings);
  Json defaults = Json::object();
  for (auto& [key, value] : shown(DEFAULT_CONFIG)) defaults[key] = std::move(value);
  fields.emplace_back("defaults", std::move(defaults));
  fields.emplace_back("file", shorten_home(paths().CONFIG_PATH.string(), paths().home.string()));
  add_program(fields, settings, program);
  add_faults(fields);
  send("settings", fields);
}

void Guide::cmd_check_action(const std::string& action) {
  send("action_check", {{"action", action}, {"reason", fault_of(action)}});
}

void Guide::cmd_get_bindings(const std::string& program) {
  send("bindings",
       {{"program", program}, {"buttons", bindings_json(merged_bindings(load_config(), program))}});
}

// Runs one edit of the settings file: answers `settings_error` when it is
// refused, else `settings` (for `program`), then starts a running daemon
// again when the file changed.
template <typename Edit>
void edit_and_answer(Guide& guide, const std::optional<std::string>& program, Edit&& edit) {
  bool changed = false;
  try {
    changed = edit(paths().CONFIG_PATH);
  } catch (const std::exception& error) {
    guide.send("settings_error", {{"message", error.what()}});
    return;
  }
  guide.cmd_get_settings(program);
  if (changed && guide.app.running()) guide.app.restart(Guide::SETTINGS_CHANGED);
}

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

void Guide::cmd_set_binding(const std::string& button, const std::string& action,
                            const std::optional<std::string>& program) {
  edit_and_answer(*this, program, [&](const auto& file) {
    return write_binding(file, button, action, view_of(program));
  });
}

void Guide::cmd_reset_bindings(const std::optional<std::string>& button,
                               const std::optional<std::string>& program) {
  edit_and_answer(*this, program, [&](const auto& file) {
    return reset_bindings(file, view_of(button), view_of(program));
  });
}

void Guide::cmd_set_setting(const std::string& key, const Json& value) {
  edit_and_answer(*this, std::nullopt, [&](const auto& file) {
    const std::optional<SettingValue> setting = from_json(value);
    if (!setting)
      throw std::runtime_error("une valeur de réglage est un texte, un nombre, vrai ou faux");
    return write_setting(file, key, *setting);
  });
}

}  // namespace velkor::onboarding
