// The settings table: one row per key of the settings file (bar the tables
// `buttons` and `programs`), the master copy of what each key is. A row
// says the key's kind (by the typed field it fills), its default, the only
// values a text takes, what a bad value gives instead and what that means
// for the user, and the key's place in the sheet of controls. The defaults
// (`DEFAULT_CONFIG`), the check made while the file loads, the sheet and the
// writer's refusals all come from this one table.
//
// Thread: any; the table is constant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velkor {

// A settings value of a kind no reader expects (an array, a table, a date),
// kept as its TOML text.
struct OtherValue {
  std::string toml;
  bool operator==(const OtherValue&) const = default;
};

// A value as the settings file writes it.
using SettingValue = std::variant<bool, std::int64_t, double, std::string, OtherValue>;

// Every setting, typed: filled once when the settings load, by the table's
// rules, so that each reader (the daemon, the live test, the sheet) reads
// the same value and none can fail.
struct Options {
  std::string projects_root;
  double close_tab_hold_seconds = 0;
  std::string start_hold_action;
  double exit_timeout_seconds = 0;
  std::string new_session_command;
  std::string push_to_talk_mode;  // "claude" or "key"
  double push_to_talk_repeat_seconds = 0;
  bool nintendo_labels = false;
  std::string right_stick_scroll;  // "wheel", "page" or "off"
  double scroll_slowest_seconds = 0;
  double scroll_fastest_seconds = 0;
  double stick_repeat_delay_seconds = 0;
  double stick_repeat_slowest_seconds = 0;
  double stick_repeat_fastest_seconds = 0;
  bool rumble_on_bell = false;
  bool rumble_on_long_press = false;
  bool light_on_bell = false;
  // The key that push-to-talk holds in key mode; none by default.
  std::optional<std::int64_t> push_to_talk_keycode;

  bool operator==(const Options&) const = default;
};

// The typed field a key fills; its type is the key's kind (a text, a
// number, true or false, a key code).
using OptionField = std::variant<std::string Options::*, double Options::*, bool Options::*,
                                 std::optional<std::int64_t> Options::*>;
// A fixed value of the table: a text, a number, true or false, or none.
using OptionConstant = std::variant<std::monostate, std::string_view, double, bool>;

struct SettingRow {
  std::string_view key;
  // What the key is, in French, for the user.
  std::string_view label;
  OptionField field;
  OptionConstant default_value;
  // The only values a text takes; empty: any text.
  std::span<const std::string_view> allowed;
  // What a bad value (of another kind, or a text not allowed) gives
  // instead; none: the default.
  OptionConstant on_bad;
  // What that means for the user, in French ("le défilement est coupé").
  std::string_view bad_means;
  // The key's place among the sheet's everyday settings, from 1, which the
  // sheet shows and edits; 0: not there.
  int sheet_place = 0;
};

inline constexpr std::string_view SCROLL_MODES[] = {"wheel", "page", "off"};
inline constexpr std::string_view PUSH_TO_TALK_MODES[] = {"claude", "key"};
inline constexpr std::string_view DEFAULT_APPLIES = "la valeur par défaut s'applique";

// clang-format off
// key, label, typed field, default, allowed texts, a bad value gives, which
// means, place in the sheet.
inline constexpr std::array<SettingRow, 18> SETTINGS_TABLE = {{
    {"projects_root", "le dossier des projets",
     &Options::projects_root, "~/Koruvan/DEV", {}, {}, DEFAULT_APPLIES},
    {"close_tab_hold_seconds", "la durée d'appui qui ferme un onglet",
     &Options::close_tab_hold_seconds, 1.0, {}, {}, DEFAULT_APPLIES},
    {"start_hold_action", "l'action de Start maintenu",
     &Options::start_hold_action, "exit_and_close", {}, {}, DEFAULT_APPLIES},
    {"exit_timeout_seconds", "le délai de sortie de claude",
     &Options::exit_timeout_seconds, 10.0, {}, {}, DEFAULT_APPLIES},
    {"new_session_command", "la commande des nouveaux volets",
     &Options::new_session_command, "claude", {}, {}, DEFAULT_APPLIES, 1},
    {"push_to_talk_mode", "le mode du push-to-talk",
     &Options::push_to_talk_mode, "claude", PUSH_TO_TALK_MODES, "key",
     "le push-to-talk passe par une touche", 4},
    {"push_to_talk_repeat_seconds", "l'intervalle du push-to-talk",
     &Options::push_to_talk_repeat_seconds, 0.03, {}, {}, DEFAULT_APPLIES},
    {"nintendo_labels", "les lettres Nintendo des boutons",
     &Options::nintendo_labels, true, {}, {}, DEFAULT_APPLIES, 2},
    {"right_stick_scroll", "le défilement au stick droit",
     &Options::right_stick_scroll, "wheel", SCROLL_MODES, "off",
     "le défilement est coupé", 3},
    {"scroll_slowest_seconds", "le pas de défilement le plus lent",
     &Options::scroll_slowest_seconds, 0.15, {}, {}, DEFAULT_APPLIES},
    {"scroll_fastest_seconds", "le pas de défilement le plus rapide",
     &Options::scroll_fastest_seconds, 0.02, {}, {}, DEFAULT_APPLIES},
    {"stick_repeat_delay_seconds", "le délai avant la répétition du stick",
     &Options::stick_repeat_delay_seconds, 0.25, {}, {}, DEFAULT_APPLIES},
    {"stick_repeat_slowest_seconds", "la répétition du stick la plus lente",
     &Options::stick_repeat_slowest_seconds, 0.12, {}, {}, DEFAULT_APPLIES},
    {"stick_repeat_fastest_seconds", "la répétition du stick la plus rapide",
     &Options::stick_repeat_fastest_seconds, 0.03, {}, {}, DEFAULT_APPLIES},
    {"rumble_on_bell", "la vibration à une cloche",
     &Options::rumble_on_bell, true, {}, {}, DEFAULT_APPLIES},
    {"rumble_on_long_press", "la vibration à un appui long",
     &Options::rumble_on_long_press, true, {}, {}, DEFAULT_APPLIES},
    {"light_on_bell", "la couleur de la manette quand un volet t'attend",
     &Options::light_on_bell, true, {}, {}, DEFAULT_APPLIES},
    {"push_to_talk_keycode", "la touche du push-to-talk",
     &Options::push_to_talk_keycode, {}, {}, {}, "aucune touche n'est envoyée"},
}};
// clang-format on

// The row of `key`, or null for a key the table lacks.
const SettingRow* setting_row(std::string_view key);

// The options that the table's defaults make.
Options default_options();

// Sets `row`'s typed field in `options` from the file's `value`. A value of
// another kind, or a text that `row.allowed` lacks, takes the row's
// `on_bad` (else the default) and gives what the file should have written
// ("vaut true ou false"), in French; a good value gives nothing.
std::optional<std::string> apply_setting(Options& options, const SettingRow& row,
                                         const SettingValue& value);

// `row`'s typed value in `options`, as the file would write it; none for
// a key code that has none.
std::optional<SettingValue> option_value(const Options& options, const SettingRow& row);

}  // namespace velkor
