// Bindings merged per program, and key actions.
#include "velkor/settings/bindings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "velkor/settings/toml_quote.hpp"

namespace velkor {
namespace {

// The named keys of tmux's key table that `send-keys` sends, with the code
// that decides whether Ctrl goes with them (only those below 128 matter).
struct NamedKey {
  std::string_view name;
  // Codes of 128 or more, FUNCTION_KEY included, let is_tmux_key accept Ctrl on the key without
  // further checks.
  int code;  // the character for Tab, Space, Enter and Escape; 256 otherwise
};
constexpr int FUNCTION_KEY = 256;
constexpr std::array<NamedKey, 45> NAMED_KEYS = {{
    {"F1", FUNCTION_KEY},
    {"F2", FUNCTION_KEY},
    {"F3", FUNCTION_KEY},
    {"F4", FUNCTION_KEY},
    {"F5", FUNCTION_KEY},
    {"F6", FUNCTION_KEY},
    {"F7", FUNCTION_KEY},
    {"F8", FUNCTION_KEY},
    {"F9", FUNCTION_KEY},
    {"F10", FUNCTION_KEY},
    {"F11", FUNCTION_KEY},
    {"F12", FUNCTION_KEY},
    {"IC", FUNCTION_KEY},
    {"Insert", FUNCTION_KEY},
    {"DC", FUNCTION_KEY},
    {"Delete", FUNCTION_KEY},
    {"Home", FUNCTION_KEY},
    {"End", FUNCTION_KEY},
    {"NPage", FUNCTION_KEY},
    {"PageDown", FUNCTION_KEY},
    {"PgDn", FUNCTION_KEY},
    {"PPage", FUNCTION_KEY},
    {"PageUp", FUNCTION_KEY},
    {"PgUp", FUNCTION_KEY},
    {"Tab", '\t'},
    {"BTab", FUNCTION_KEY},
    {"Space", ' '},
    {"BSpace", FUNCTION_KEY},
    {"Enter", '\r'},
    {"Escape", '\x1b'},
    {"Up", FUNCTION_KEY},
    {"Down", FUNCTION_KEY},
    {"Left", FUNCTION_KEY},
    {"Right", FUNCTION_KEY},
    {"KP/", FUNCTION_KEY},
    {"KP*", FUNCTION_KEY},
    {"KP-", FUNCTION_KEY},
    {"KP+", FUNCTION_KEY},
    {"KP.", FUNCTION_KEY},
    {"KPEnter", FUNCTION_KEY},
    {"KP0", FUNCTION_KEY},
    {"KP1", FUNCTION_KEY},
    {"KP2", FUNCTION_KEY},
    {"KP3", FUNCTION_KEY},
    {"KP4", FUNCTION_KEY},
}};
// KP5 to KP9 complete the keypad.
constexpr std::array<std::string_view, 5> MORE_KEYPAD = {"KP5", "KP6", "KP7", "KP8", "KP9"};

// Folds only A–Z, so bytes above 127 must match exactly; strings of different sizes never match.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// For example "enter" matches "Enter" and yields 13 ('\r'); "kp7" is found in MORE_KEYPAD and
// yields FUNCTION_KEY.
std::optional<int> named_key_code(std::string_view name) {
  for (const NamedKey& key : NAMED_KEYS)
    if (same_letters(key.name, name)) return key.code;
  for (std::string_view key : MORE_KEYPAD)
    if (same_letters(key, name)) return FUNCTION_KEY;
  return std::nullopt;
}

// Whether `text` is exactly one UTF-8 character of two bytes or more.
bool one_utf8_character(std::string_view text) {
  // `text` must be non-empty; is_tmux_key calls this only after refusing an empty word.
  const auto lead = static_cast<unsigned char>(text.front());
  size_t size = 0;
  // Lead bytes 0x80–0xc1 and 0xf5–0xff leave size 0 and are refused. For "é" (0xc3 0xa9), 0xc3
  // gives size 2 and 0xa9 & 0xc0 is 0x80, so it passes.
  if (lead >= 0xc2 && lead <= 0xdf)
    size = 2;
  else if (lead >= 0xe0 && lead <= 0xef)
    size = 3;
  else if (lead >= 0xf0 && lead <= 0xf4)
    size = 4;
  if (size == 0 || text.size() != size) return false;
  for (size_t i = 1; i < size; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
  return true;
}

bool hex_key(std::string_view digits) {
  // Six digits at most keep `value` below 2^24, so it cannot overflow.
  if (digits.empty() || digits.size() > 6) return false;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  // "1b" gives 27 and passes; "200000" gives 0x200000 and is refused.
  return value <= 0x1fffff;
}

bool table_names(const ProgramBindings& table, std::string_view program) {
  // Goes through program_matches, so a command name cut to 15 bytes still finds its table.
  return std::any_of(table.programs.begin(), table.programs.end(),
                     [&](const std::string& name) { return program_matches(name, program); });
}

}  // namespace

bool is_tmux_key(std::string_view word) {
  // The hex form takes no modifier: after "C-", "0x1b" is neither one character nor a key name, so
  // it is refused.
  if (word.size() > 2 && word[0] == '0' && word[1] == 'x') return hex_key(word.substr(2));
  bool ctrl = false;
  // A lone "^" is read below as the printable character itself.
  if (word.size() > 1 && word[0] == '^') {
    ctrl = true;
    word.remove_prefix(1);
  }
  // Strips one "X-" per turn: "M-S-Left" leaves "Left", "C--" leaves "-", and "a-b" is refused.
  while (word.size() >= 2 && word[1] == '-') {
    switch (word[0]) {
      case 'C':
      case 'c':
        ctrl = true;
        break;
      case 'M':
      case 'm':
      case 'S':
      case 's':
        break;
      default:
        return false;
    }
    word.remove_prefix(2);
  }
  if (word.empty()) return false;
  int code = 0;
  if (word.size() == 1 && static_cast<unsigned char>(word[0]) <= 127) {
    code = static_cast<unsigned char>(word[0]);
    if (code < 32) return false;
  } else if (static_cast<unsigned char>(word[0]) >= 0x80) {
    // A multi-byte character is decided here, before the Ctrl rules, so "C-é" passes.
    return one_utf8_character(word);
  } else if (std::optional<int> named = named_key_code(word)) {
    code = *named;
  } else {
    return false;
  }
  // Ctrl is checked only for codes below 128.
  if (!ctrl || code >= 128) return true;
  // '\r' and '\t' here admit Ctrl with Enter and Tab; Escape (27) meets none of the tests below,
  // so "C-Escape" is refused.
  static constexpr std::string_view CTRL_AS_IS = "!#()+,-.0123456789:;<=>'\r\t";
  if (CTRL_AS_IS.find(static_cast<char>(code)) != std::string_view::npos) return true;
  // "C-c" gives 99, a lowercase letter; "C-[" gives 91, inside 64–95; "C-~" gives 126 and is
  // refused.
  return (code >= 'a' && code <= 'z') || (code >= 64 && code <= 95) || code == ' ' || code == '?';
}

bool is_key_action(std::string_view action) {
  return action.starts_with(KEYS_PREFIX) || action.starts_with(TEXT_PREFIX);
}

std::optional<KeyAction> parse_key_action(std::string_view action, KeyActionFault* fault) {
  auto fail = [fault](KeyActionFault::Kind kind,
                      std::string_view word = {}) -> std::optional<KeyAction> {
    // `fault` is written only on failure.
    if (fault != nullptr) *fault = {kind, std::string(word)};
    return std::nullopt;
  };
  KeyAction parsed;
  if (action.starts_with(TEXT_PREFIX)) {
    parsed.kind = KeyAction::Kind::kText;
    // Each '\n' becomes '\r' and other bytes, spaces included, stay: "text:a\nb" types "a", Enter,
    // "b".
    for (char c : action.substr(TEXT_PREFIX.size())) parsed.text += c == '\n' ? '\r' : c;
    if (parsed.text.empty()) return fail(KeyActionFault::Kind::kTypesNothing);
    return parsed;
  }
  if (!action.starts_with(KEYS_PREFIX)) return fail(KeyActionFault::Kind::kNotKeyAction);
  std::string_view rest = action.substr(KEYS_PREFIX.size());
  while (!rest.empty()) {
    // Only ' ' separates words; a tab stays inside a word and makes it fail is_tmux_key.
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    // Stops at the first word that is not a key; later words go unreported.
    if (!is_tmux_key(word)) return fail(KeyActionFault::Kind::kNotTmuxKey, word);
    parsed.keys.emplace_back(word);
    // `end` counts from the word's start, since leading spaces were already removed.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (parsed.keys.empty()) return fail(KeyActionFault::Kind::kNamesNoKey);
  return parsed;
}

std::string fault_phrase(const KeyActionFault& fault) {
  switch (fault.kind) {
    case KeyActionFault::Kind::kNotKeyAction:
      return "not a key action";
    case KeyActionFault::Kind::kTypesNothing:
      return "text: types nothing";
    case KeyActionFault::Kind::kNamesNoKey:
      return "keys: names no key";
    case KeyActionFault::Kind::kNotTmuxKey:
      // kNotTmuxKey leaves the switch so the message can be built around the word.
      break;
  }
  const std::string& word = fault.word;
  // The hint appears only for words of two bytes or more with no control byte: "wq" gets it, a
  // refused single character does not.
  const bool typable = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char c) {
                         const auto u = static_cast<unsigned char>(c);
                         return u < 0x20 || u == 0x7f;
                       });
  return "\"" + word + "\" is not a tmux key name" +
         (typable ? " (write text:" + word + " to type it)" : "");
}

bool program_matches(std::string_view name, std::string_view comm) {
  // The system keeps 15 bytes of a command name.
  constexpr size_t COMM_BYTES = 15;
  // A 15-byte `comm` may be a cut: "very-long-program" matches "very-long-progr"; a shorter `comm`
  // must equal `name`.
  return name == comm || (comm.size() == COMM_BYTES && name.starts_with(comm));
}

bool has_program_table(const Settings& settings, std::string_view program) {
  const std::vector<std::string> names = named_programs(settings);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return program_matches(name, program); });
}

const std::string* binding_for(const Settings& settings, const std::optional<std::string>& program,
                               std::string_view button) {
  // The merge's answer for one button, read without building the merge on
  // every press: the last table that names the program and binds the
  // button wins, else the general bindings.
  if (program) {
    // Walking from the last table makes the first hit the one lay_over leaves on top in
    // merged_bindings with TablesFor::kProgram. A table that names the program but not the button
    // is passed over; an empty action counts as found, not null.
    for (auto table = settings.programs.rbegin(); table != settings.programs.rend(); ++table) {
      if (!table_names(*table, *program)) continue;
      if (const std::string* found = find_binding(table->buttons, button)) return found;
    }
  }
  return find_binding(settings.buttons, button);
}

Bindings merged_bindings(const Settings& settings, std::string_view program, TablesFor tables) {
  Bindings merged = settings.buttons;
  for (const ProgramBindings& table : settings.programs) {
    // kKey compares the key text exactly, so "less" does not pick the table "less|man".
    const bool picked =
        tables == TablesFor::kKey ? table.key == program : table_names(table, program);
    // Laid in file order, so a later picked table wins button by button.
    if (picked) lay_over(merged, table.buttons);
  }
  return merged;
}

std::vector<std::string> named_programs(const Settings& settings) {
  std::vector<std::string> names;
  for (const ProgramBindings& table : settings.programs)
    for (const std::string& name : table.programs)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

std::vector<std::string> check_bindings(const Settings& settings, const std::filesystem::path& file,
                                        const std::vector<std::string_view>& known_buttons) {
  std::vector<std::string> problems;
  const std::string where = file.string() + ": ";
  auto check_action = [&](const std::string& key, const std::string& action) {
    KeyActionFault fault;
    // Only "keys:" and "text:" actions are parsed; action names and the empty action pass.
    if (is_key_action(action) && !parse_key_action(action, &fault))
      problems.push_back(where + key + " = \"" + action + "\": " + fault_phrase(fault) +
                         "; it does nothing");
  };
  auto check_button = [&](const std::string& name, const std::string& button) {
    if (std::find(known_buttons.begin(), known_buttons.end(), button) == known_buttons.end())
      problems.push_back(where + name + toml_key(button) +
                         " names no controller button; it never fires");
  };
  // Lines come in this order: action faults of `buttons`, start_hold_action, unknown buttons of
  // `buttons`, then each program table binding by binding.
  for (const auto& [button, action] : settings.buttons)
    check_action("buttons." + toml_key(button), action);
  // start_hold_action is checked only as an action, never as a button.
  check_action("start_hold_action", settings.options.start_hold_action);
  for (const auto& [button, action] : settings.buttons) check_button("buttons.", button);
  for (const ProgramBindings& table : settings.programs) {
    const std::string name = "programs." + toml_key(table.key) + ".buttons.";
    for (const auto& [button, action] : table.buttons) {
      check_action(name + toml_key(button), action);
      check_button(name, button);
    }
  }
  return problems;
}

}  // namespace velkor
