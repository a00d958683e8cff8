// The sheet of controls' edits: checks of the value, the one-key edit of the
// file's text, the check that it reads back, the atomic write.
#include "velkor/settings/controls_edit.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "velkor/paths.hpp"
#include "velkor/settings/atomic_file.hpp"
#include "velkor/settings/bindings.hpp"
#include "velkor/settings/program_tables.hpp"
#include "velkor/settings/toml_edit.hpp"
#include "velkor/settings/toml_quote.hpp"
#include "velkor/utf8.hpp"

namespace velkor {
namespace fs = std::filesystem;

namespace {

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

using Program = std::optional<std::string_view>;

// Where `button` is written: its key in `buttons` (or in the program's
// table), or the root key of the long press of `start`.
TomlPlace place_of(std::string_view button, Program program = std::nullopt) {
  if (button == START_HOLD_ROW) {
    if (program) refuse("Start maintenu fait la même chose dans tous les programmes");
    return {{}, std::string(START_HOLD_KEY)};
  }
  if (!among(SHEET_BUTTONS, button))
    refuse("je ne connais pas le bouton « " + std::string(button) + " »");
  if (!program) return {{std::string(BUTTONS_TABLE)}, std::string(button)};
  if (program_names_of(*program).empty())
    refuse("« " + std::string(*program) + " » ne nomme aucun programme");
  return {{std::string(PROGRAMS_TABLE), std::string(*program), std::string(BUTTONS_TABLE)},
          std::string(button)};
}

// Every map with its entries in one order, so that only their content is
// compared.
Settings sorted(Settings settings) {
  std::sort(settings.buttons.begin(), settings.buttons.end());
  std::stable_sort(settings.values.begin(), settings.values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (ProgramBindings& table : settings.programs)
    std::sort(table.buttons.begin(), table.buttons.end());
  std::stable_sort(settings.programs.begin(), settings.programs.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  return settings;
}

// The bindings of the program table `key`, added (empty) when missing.
Bindings& program_table(Settings& settings, std::string_view key) {
  auto at = std::find_if(settings.programs.begin(), settings.programs.end(),
                         [&](const ProgramBindings& table) { return table.key == key; });
  if (at != settings.programs.end()) return at->buttons;
  settings.programs.push_back({std::string(key), program_names_of(key), {}});
  return settings.programs.back().buttons;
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
  // A file the reader would refuse is never written: the daemon would not
  // start on it.
  if (out.size() > MAX_CONFIG_BYTES) {
    refuse(file.string() + " : avec cette modification, le fichier dépasserait " +
           std::to_string(MAX_CONFIG_BYTES / 1024) +
           " Kio, plus que Brisel n'en lit ; je n'y touche pas");
  }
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

// Takes the rows `buttons` out of the file (out of `program`'s table, when
// given) in one edit.
bool remove_rows(const fs::path& file, const std::vector<std::string_view>& buttons,
                 Program program = std::nullopt) {
  std::vector<TomlPlace> places;
  for (const std::string_view button : buttons) places.push_back(place_of(button, program));
  return edit_file(
      file,
      [&](std::string_view text) {
        std::string out(text);
        for (const TomlPlace& place : places) out = toml_remove(out, file, place);
        return out;
      },
      [&](Settings& settings) {
        if (program) {
          for (ProgramBindings& table : settings.programs) {
            if (table.key != *program) continue;
            for (const std::string_view button : buttons)
              std::erase_if(table.buttons,
                            [&](const auto& entry) { return entry.first == button; });
          }
          return;
        }
        for (const std::string_view button : buttons) {
          if (button == START_HOLD_ROW) {
            settings.erase(START_HOLD_KEY);
          } else {
            unbind(settings, button);
          }
        }
      });
}

// The TOML text of a setting's value: the key must be one of the sheet's
// everyday settings, and the value one that the settings table takes.
std::string setting_toml(std::string_view key, const SettingValue& value) {
  const SettingRow* row = setting_row(key);
  if (row == nullptr || row->sheet_place == 0)
    refuse("je ne sais pas modifier le réglage « " + std::string(key) + " »");
  Options scratch;
  if (std::optional<std::string> wrong = apply_setting(scratch, *row, value))
    refuse(std::string(row->label) + " (" + std::string(key) + ") " + *wrong);
  if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  return toml_string(std::get<std::string>(value));
}

// Why the action `action` is refused, in French, for the fault that the key
// action parser found.
std::string action_fault(std::string_view action, const KeyActionFault& fault) {
  switch (fault.kind) {
    case KeyActionFault::Kind::kNotKeyAction:
      return "je ne connais pas l'action « " + std::string(action) + " »";
    case KeyActionFault::Kind::kTypesNothing:
      return "« " + std::string(action) + " » ne tape rien : écris le texte après « text: »";
    case KeyActionFault::Kind::kNotTmuxKey:
      return "« " + fault.word +
             " » n'est pas un nom de touche de tmux (par exemple Enter, Escape, C-c, q)";
    case KeyActionFault::Kind::kNamesNoKey:
      break;
  }
  return "« " + std::string(action) +
         " » ne nomme aucune touche : écris des noms de touches après « keys: », par exemple "
         "« keys:Escape : w Enter »";
}

}  // namespace

void check_action(std::string_view action) {
  if (action.empty() || among(ACTION_NAMES, action)) return;
  KeyActionFault fault;
  if (!parse_key_action(action, &fault)) refuse(action_fault(action, fault));
}

bool write_binding(const fs::path& file, std::string_view button, std::string_view action,
                   Program program) {
  const TomlPlace place = place_of(button, program);
  check_action(action);
  const std::string value = toml_string(action);
  return edit_file(
      file, [&](std::string_view text) { return toml_set(text, file, place, value); },
      [&](Settings& settings) {
        if (program) {
          set_binding(program_table(settings, *program), button, std::string(action));
        } else if (button == START_HOLD_ROW) {
          settings.set(START_HOLD_KEY, std::string(action));
        } else {
          settings.bind(button, std::string(action));
        }
      });
}

bool reset_bindings(const fs::path& file, std::optional<std::string_view> button, Program program) {
  if (button) return remove_rows(file, {*button}, program);
  if (program) {
    // The program's whole table: the program follows the general bindings.
    if (program_names_of(*program).empty())
      refuse("« " + std::string(*program) + " » ne nomme aucun programme");
    const std::vector<std::string> table{std::string(PROGRAMS_TABLE), std::string(*program)};
    return edit_file(
        file, [&](std::string_view text) { return toml_remove_table(text, file, table); },
        [&](Settings& settings) {
          std::erase_if(settings.programs,
                        [&](const ProgramBindings& entry) { return entry.key == *program; });
        });
  }
  // Every binding: the general table, the long press of `start` and every
  // program's table.
  return edit_file(
      file,
      [&](std::string_view text) {
        std::string out = toml_remove_table(text, file, {std::string(BUTTONS_TABLE)});
        out = toml_remove_table(out, file, {std::string(PROGRAMS_TABLE)});
        return toml_remove(out, file, place_of(START_HOLD_ROW));
      },
      [&](Settings& settings) {
        settings.buttons = DEFAULT_CONFIG.buttons;
        settings.programs.clear();
        settings.erase(START_HOLD_KEY);
      });
}

namespace {

// Sets the top-level key `key` to `value`, written as the TOML `toml`.
bool write_top_level(const fs::path& file, std::string_view key, const SettingValue& value,
                     const std::string& toml) {
  const TomlPlace place{{}, std::string(key)};
  return edit_file(
      file, [&](std::string_view text) { return toml_set(text, file, place, toml); },
      [&](Settings& settings) { settings.set(key, value); });
}

}  // namespace

bool write_setting(const fs::path& file, std::string_view key, const SettingValue& value) {
  return write_top_level(file, key, value, setting_toml(key, value));
}

bool write_projects_root(const fs::path& file, std::string_view folder) {
  return write_top_level(file, PROJECTS_ROOT_KEY, std::string(folder), toml_string(folder));
}

bool set_projects_root(const std::string& folder) {
  const std::string value = shorten_home(folder, paths().home.string());
  if (!is_utf8(value)) throw std::runtime_error("le nom du dossier choisi n'est pas de l'UTF-8");
  return write_projects_root(paths().CONFIG_PATH, value);
}

}  // namespace velkor
