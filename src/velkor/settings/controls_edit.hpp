// The settings file's one writer: the edits that the sheet of controls makes
// (a button's binding, the long press of `start`, the everyday settings) and
// the guide's folder choice.
// Each edit reads the file again (a hand edit made meanwhile is kept), checks
// the value, changes the one key in the file's own text (the rest of the file
// stays byte for byte, see toml_edit.hpp), checks that the result reads back
// as the same settings with only that change, and replaces the file
// atomically. A file that cannot be read or parsed is left as it is.
//
// Thread: main thread (the guide's handlers); the tables are constant.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velkor/settings/settings.hpp"

namespace velkor {

// The buttons that the sheet binds, in its order: the 17 with a default
// binding and the three without. `start` is not among them: its long press
// is `start_hold_action`, which the sheet shows as the row "start".
inline constexpr std::array<std::string_view, 20> SHEET_BUTTONS = {
    "south",      "east",        "west", "north", "up", "down",     "left",
    "right",      "l1",          "r1",   "l2",    "r2", "stick_up", "stick_down",
    "stick_left", "stick_right", "back", "guide", "l3", "r3"};
// The sheet's name for the long press of `start`.
inline constexpr std::string_view START_HOLD_ROW = "start";
// The settings key of that long press.
inline constexpr std::string_view START_HOLD_KEY = "start_hold_action";
// The table that holds the bindings.
inline constexpr std::string_view BUTTONS_TABLE = "buttons";

// Every action that a button can run.
inline constexpr std::array<std::string_view, 24> ACTION_NAMES = {
    "enter",        "escape",      "shift_tab",    "arrow_up",   "arrow_down",
    "arrow_left",   "arrow_right", "focus_up",     "focus_down", "focus_left",
    "focus_right",  "tab_prev",    "tab_next",     "new_tab",    "new_tab_claude",
    "new_tab_pick", "split",       "split_claude", "split_pick", "exit_and_close",
    "close_pane",   "close_tab",   "push_to_talk", "next_alert"};

// The projects folder, which the guide's folder choice writes.
inline constexpr std::string_view PROJECTS_ROOT_KEY = "projects_root";

// The table of a program's bindings, under `programs`.
inline constexpr std::string_view PROGRAMS_TABLE = "programs";

// Throws std::runtime_error with a French reason when `action` is neither
// an ACTION_NAMES name, the empty text (no action), nor a well-formed key
// action (`keys:…`, `text:…`, see bindings.hpp).
void check_action(std::string_view action);

// Binds `button` (a SHEET_BUTTONS name, or START_HOLD_ROW) to `action` (as
// `check_action` accepts it) in the settings file at `file`, creating the
// file and its folder when missing. With `program` (a key of the
// `programs` table as the file writes it, e.g. "vim" or "less|man"), the
// binding goes into `[programs.<program>.buttons]`, a table added at the end
// of the file when missing; the long press of `start` has no per-program
// form. Returns whether the file changed. Throws std::runtime_error, the
// file untouched, when the button, the action or the program is refused,
// the file cannot be read, is not valid TOML (the text names the file and
// the line) or cannot be written.
bool write_binding(const std::filesystem::path& file, std::string_view button,
                   std::string_view action, std::optional<std::string_view> program = std::nullopt);

// Puts back the default of `button` (as `write_binding` names it) by taking
// its key out of the file; with `program`, out of that program's table (its
// header stays), so the general binding applies to it again. Without
// `button`, puts back every default: with `program`, that program's whole
// table goes (header and comments included), so the program follows the
// general bindings again; without, the `buttons` table, the long press of
// `start` and every program's table go. Returns whether the file changed.
// Throws as `write_binding`.
bool reset_bindings(const std::filesystem::path& file, std::optional<std::string_view> button,
                    std::optional<std::string_view> program = std::nullopt);

// Sets the everyday setting `key` (a key with a place in the sheet, see
// settings_table.hpp) to `value`, which the table must take as it is (of
// the key's kind, among its allowed texts). Returns whether the file
// changed. Throws as `write_binding` when the key is not one of these or
// the value does not fit it.
bool write_setting(const std::filesystem::path& file, std::string_view key,
                   const SettingValue& value);

// Sets `projects_root` to the text `folder` (the guide's folder choice) by
// the same checked edit. Returns whether the file changed. Throws as
// `write_binding` (std::runtime_error when `folder` is not UTF-8).
bool write_projects_root(const std::filesystem::path& file, std::string_view folder);

// Writes `folder` (an absolute path; a folder in the home folder written
// with "~") as `projects_root` into the settings file
// (`paths().CONFIG_PATH`), creating the file and its folder when missing,
// by `write_projects_root`. Throws std::runtime_error, the file untouched,
// when the folder is not UTF-8, or as `write_binding`. Returns whether the
// file changed.
bool set_projects_root(const std::string& folder);

}  // namespace velkor
