// Which action a button runs, and the key actions a user writes himself.
//
// Merge: a button's action while the focused pane's foreground program is P
// comes from the last `[programs.<…P…>.buttons]` table that binds it, else
// from `[buttons]` over the defaults (Settings::buttons). An empty action
// binds the button to nothing. Without program tables, or for a program no
// table names, the bindings are exactly Settings::buttons.
//
// Key actions: besides the executor's action names, an action may be
//   keys:<key> <key> …   tmux key names, sent as keys (`keys:C-c`,
//                        `keys:Escape : w Enter`)
//   text:<text>          text typed literally; a newline is sent as Enter
// Key grammar (what tmux's `send-keys` accepts as a key name):
// - keys are separated by one or more spaces; a literal space is `Space`;
// - a key is any one printable character (`q`, `:`, `'`, `"`, `\`, `;`, `é`)
//   or a named key, case-insensitive: Enter, Escape, Tab, BTab, Space,
//   BSpace, Up, Down, Left, Right, Home, End, IC/Insert, DC/Delete,
//   PPage/PageUp/PgUp, NPage/PageDown/PgDn, F1–F12, KP0–KP9, KP/, KP*, KP-,
//   KP+, KP., KPEnter; or a key code in hexadecimal (`0x1b`);
// - modifiers come before it: `C-` (Ctrl), `M-` (Meta/Alt), `S-` (Shift), in
//   any order and case, or `^` for Ctrl (`C-c`, `^c`, `M-S-Left`). Ctrl goes
//   with a letter, `@ [ \ ] ^ _ ? Space`, a named key or one of
//   `! # ( ) + , - . 0-9 : ; < = > '` as tmux allows.
// Anything else (a word of several characters that is no key name, a
// control character, mouse keys) is refused when the settings are loaded.
//
// Thread: any; pure functions over the values given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/settings/settings.hpp"

namespace velkor {

inline constexpr std::string_view KEYS_PREFIX = "keys:";
inline constexpr std::string_view TEXT_PREFIX = "text:";

// A parsed key action.
struct KeyAction {
  enum class Kind { kKeys, kText };
  Kind kind = Kind::kKeys;
  std::vector<std::string> keys;  // kKeys: tmux key names, in order
  std::string text;               // kText: the bytes to type (newlines as "\r")
  bool operator==(const KeyAction&) const = default;
};

// Why a key action is malformed.
struct KeyActionFault {
  enum class Kind {
    kNotKeyAction,  // begins with neither "keys:" nor "text:"
    kTypesNothing,  // "text:" and no text
    kNamesNoKey,    // "keys:" and no key
    kNotTmuxKey,    // a word that tmux does not read as a key
  };
  Kind kind = Kind::kNotKeyAction;
  std::string word;  // kNotTmuxKey: that word
  bool operator==(const KeyActionFault&) const = default;
};

// Whether `action` is a key action (begins with "keys:" or "text:").
bool is_key_action(std::string_view action);

// Parses a key action: the one parser of them, for the daemon and for the
// sheet of controls. Absent when `action` is malformed or not a key action;
// then `fault`, when given, says why (the first word that is not a key, for
// several).
std::optional<KeyAction> parse_key_action(std::string_view action, KeyActionFault* fault = nullptr);

// `fault` in a short English phrase, as the problem lines give it: "keys:
// names no key", "\"wq\" is not a tmux key name (write text:wq to type it)".
std::string fault_phrase(const KeyActionFault& fault);

// Whether tmux's `send-keys` reads `word` as a key (the grammar above).
bool is_tmux_key(std::string_view word);

// Whether the configured program name `name` matches the command name
// `comm` of a process (as `ps -o comm` shows it): equal, or `comm` is the
// system's cut of `name` to 15 bytes.
bool program_matches(std::string_view name, std::string_view comm);

// Whether any program table names `program` (one of `named_programs`
// matches it).
bool has_program_table(const Settings& settings, std::string_view program);

// The action `button` runs while `program` (absent: unknown) is the focused
// pane's program: its binding in `merged_bindings`, found without building
// it; null when the button has no binding. Points into `settings`.
const std::string* binding_for(const Settings& settings, const std::optional<std::string>& program,
                               std::string_view button);

// Which program tables `merged_bindings` lays over the general bindings.
enum class TablesFor {
  kProgram,  // every table that names the program given: what the daemon runs
  kKey,      // the one table whose key, as the file writes it, is the text
             // given ("less|man"): what the sheet of controls shows and edits
};

// The one merge of bindings: Settings::buttons (the defaults with `[buttons]`
// laid over them) with the program tables that `tables` picks for `program`
// laid over them in the file's order (lay_over: a later table wins for the
// buttons it binds; new buttons go at the end). Exactly Settings::buttons
// when no table is picked.
Bindings merged_bindings(const Settings& settings, std::string_view program,
                         TablesFor tables = TablesFor::kProgram);

// The programs the file names in its tables, each once, in the file's order.
std::vector<std::string> named_programs(const Settings& settings);

// Checks the bindings once after loading: each malformed key action (in
// `buttons`, in a program table, or as `start_hold_action`) and each binding
// (in `buttons` or a program table) of a button that `known_buttons` lacks,
// a likely typo. One line per
// problem, naming `file` and the key; such a key action does nothing.
std::vector<std::string> check_bindings(const Settings& settings, const std::filesystem::path& file,
                                        const std::vector<std::string_view>& known_buttons);

}  // namespace velkor
