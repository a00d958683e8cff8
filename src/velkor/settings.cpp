// load_config: the settings file over DEFAULT_CONFIG.
#include "velkor/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "velkor/paths.hpp"
#include "velkor/program_tables.hpp"
#include "velkor/settings_error.hpp"
#include "velkor/settings_toml.hpp"

namespace velkor {
namespace fs = std::filesystem;

// Keys appear in this order in every loaded map, because set keeps a key's place and appends new
// ones. The std::string and std::int64_t spellings make each value hold that exact alternative of
// SettingValue.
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
    .values =
        {
            {"projects_root", std::string("~/Koruvan/DEV")},
            {"close_tab_hold_seconds", 1.0},
            {"start_hold_action", std::string("exit_and_close")},
            {"exit_timeout_seconds", std::int64_t{10}},
            {"new_session_command", std::string("claude")},
            {"push_to_talk_mode", std::string("claude")},
            {"push_to_talk_repeat_seconds", 0.03},
            {"nintendo_labels", true},
            {"right_stick_scroll", std::string("wheel")},
            {"scroll_slowest_seconds", 0.15},
            {"scroll_fastest_seconds", 0.02},
            {"stick_repeat_delay_seconds", 0.25},
            {"stick_repeat_slowest_seconds", 0.12},
            {"stick_repeat_fastest_seconds", 0.03},
            {"rumble_on_bell", true},
            {"rumble_on_long_press", true},
        },
    .programs = {},
};

// Linear search that returns the first entry with this name.
const SettingValue* Settings::find(std::string_view key) const {
  for (const auto& [name, value] : values) {
    if (name == key) return &value;
  }
  return nullptr;
}

// A key that already exists keeps its place, so a file's override stays where the default was. A
// new key goes to the end.
void Settings::set(std::string_view key, SettingValue value) {
  for (auto& [name, old] : values) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(key), std::move(value));
}

// Removes every entry with this key; removing an absent key changes nothing.
void Settings::erase(std::string_view key) {
  std::erase_if(values, [key](const auto& entry) { return entry.first == key; });
}

// Same linear lookup as find, over the button list.
const std::string* Settings::binding(std::string_view button) const {
  for (const auto& [name, action] : buttons) {
    if (name == button) return &action;
  }
  return nullptr;
}

// As with set, an existing button keeps its position and a new button is appended.
void Settings::bind(std::string_view button, std::string action) {
  for (auto& [name, old] : buttons) {
    if (name == button) {
      old = std::move(action);
      return;
    }
  }
  buttons.emplace_back(std::string(button), std::move(action));
}

namespace {

// Marked noreturn so the typed readers below may end on this call without a return statement.
[[noreturn]] void wrong_kind(std::string_view key, std::string_view kind) {
  throw std::runtime_error("setting " + std::string(key) + " is not " + std::string(kind));
}

const SettingValue& require(const Settings& settings, std::string_view key) {
  const SettingValue* value = settings.find(key);
  if (value == nullptr) throw std::runtime_error("setting " + std::string(key) + " has no value");
  return *value;
}

}  // namespace

// An integer is accepted and widened, so exit_timeout_seconds 10 reads as 10.0.
double Settings::number(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  wrong_kind(key, "a number");
}

std::string Settings::text(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  wrong_kind(key, "a text");
}

bool Settings::boolean(std::string_view key) const {
  const SettingValue& value = require(*this, key);
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  wrong_kind(key, "true or false");
}

// Unlike the other readers, a missing key gives nullopt here instead of throwing.
std::optional<std::int64_t> Settings::integer(std::string_view key) const {
  const SettingValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
  if (const auto* d = std::get_if<double>(value)) {
    // Truncates toward zero: 3.9 becomes 3 and -3.9 becomes -3. The bound keeps the cast within
    // the int64 range, and NaN fails both tests and falls through to wrong_kind.
    if (*d >= -9.2e18 && *d <= 9.2e18) return static_cast<std::int64_t>(*d);
  }
  wrong_kind(key, "an integer");
}

namespace {

// Limits of the shape check below.
constexpr int MAX_KEY_PARTS = 128;
// Both limits are checked while scanning, before the parser runs.
constexpr int MAX_NESTING = 128;

[[noreturn]] void shape_error(const fs::path& path, int line, const std::string& what) {
  throw settings_error(path, static_cast<size_t>(line), what);
}

// The TOML parser recurses once per part of a dotted key and per level of
// nested arrays and inline tables, so a file with tens of thousands of them
// overflows the stack. This scan, written by hand because the parser offers
// no such limit, refuses those shapes first: it follows strings and comments
// just enough to count dots and brackets outside them.
//
// It also keeps non-ASCII characters where the parser reads them safely:
// inside comments and string values. The parser's whitespace test reaches
// an unreachable branch (undefined behaviour) for many non-ASCII code
// points (U+00A1 to U+0499 among them) wherever it tests a character for
// whitespace: in keys, quoted ones included, after a value outside a string,
// and after a backslash in a multi-line string (with or without white space
// between them, before or after a line end). None of these places allows
// such a character in a file the app can use (its keys are ASCII, and no
// escape sequence starts with one), so they are refused here with their
// line, and so is a backslash followed by one in any basic string.
void check_shape(std::string_view text, const fs::path& path) {
  // The scanner is in code, in a comment, or in one of the four TOML string kinds.
  enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
  In in = In::kCode;
  int line = 1;
  // Dots seen since the last bracket, brace, '=', ',' or newline. Dots inside strings and comments
  // are never counted.
  int dots = 0;
  // Current nesting of '[' and '{' together; it never goes below zero.
  int depth = 0;
  // Where the next string or bare word is a key: the start of a top-level
  // line, a table header, an inline table after "{" or ",".
  std::vector<char> open;  // '[' array, '{' inline table, 'h' table header
  bool key_next = true;
  // Set each time a string opens; it is read only while inside a string.
  bool in_key = false;
  // True for every byte of a multi-byte UTF-8 sequence.
  const auto non_ascii = [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; };
  const auto refuse_non_ascii = [&] {
    shape_error(path, line,
                "un caractère hors ASCII dans une clé ou hors d'un texte (seuls les textes "
                "entre guillemets et les commentaires peuvent en contenir)");
  };
  // No escape sequence starts with a character outside ASCII, and the
  // parser tests such a character after a backslash for whitespace.
  const auto refuse_escaped_non_ascii = [&] {
    shape_error(path, line,
                "une barre oblique inverse suivie d'un caractère hors ASCII dans un texte "
                "(écris \\\\ pour une barre oblique inverse)");
  };
  // A byte order mark opens the file harmlessly.
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    // True when c and the next two bytes are the same, as at a triple quote.
    const bool triple = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c;
    // Lines are counted in every state, so an error's line is right inside strings and comments
    // too.
    if (c == '\n') ++line;
    // A quoted key of any string kind may hold no non-ASCII byte, unlike a string value.
    if (in_key &&
        (in == In::kBasic || in == In::kLiteral || in == In::kMultiBasic ||
         in == In::kMultiLiteral) &&
        non_ascii(c)) {
      refuse_non_ascii();
    }
    switch (in) {
      case In::kComment:
        if (c == '\n') in = In::kCode;
        break;
      case In::kBasic:
        if (c == '\\') {
          if (i + 1 < text.size() && non_ascii(text[i + 1])) refuse_escaped_non_ascii();
          // Skips the escaped byte, so a backslash followed by a quote does not close the string.
          ++i;
        } else if (c == '"' || c == '\n') {
          in = In::kCode;
        }
        break;
      case In::kLiteral:
        // A newline also ends a single-line string, so an unclosed one does not swallow the rest
        // of the file.
        if (c == '\'' || c == '\n') in = In::kCode;
        break;
      case In::kMultiBasic:
        if (c == '\\') {
          // A line-ending backslash: the parser skips the white space and
          // newlines after it and tests the next character.
          size_t j = i + 1;
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
          // Trace for a backslash, three spaces, a newline, two spaces, then a non-ASCII byte: j
          // passes the spaces, finds the newline, and the inner loop skips it and the next spaces
          // while counting the line. It stops on the non-ASCII byte, which is refused.
          if (j < text.size() && non_ascii(text[j])) refuse_escaped_non_ascii();
          if (j < text.size() && text[j] == '\n') {
            while (j < text.size() &&
                   (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
              if (text[j] == '\n') ++line;
              ++j;
            }
            if (j < text.size() && non_ascii(text[j])) refuse_non_ascii();
            // Set to j - 1 so that the loop's ++i lands on the first byte after the skipped white
            // space.
            i = j - 1;
          } else {
            // Any other escape skips just the byte after the backslash.
            ++i;
          }
        } else if (c == '"' && triple) {
          in = In::kCode;
          // With the loop's ++i, this steps past all three closing quotes.
          i += 2;
        }
        break;
      case In::kMultiLiteral:
        if (c == '\'' && triple) {
          in = In::kCode;
          i += 2;
        }
        break;
      case In::kCode:
        // Outside strings and comments, any non-ASCII byte is refused: in bare keys, values and
        // after them.
        if (non_ascii(c)) refuse_non_ascii();
        switch (c) {
          case '#':
            in = In::kComment;
            break;
          case '"':
            in = triple ? In::kMultiBasic : In::kBasic;
            // Whether this string is a key depends on where it opens.
            in_key = key_next;
            if (triple) i += 2;
            break;
          case '\'':
            in = triple ? In::kMultiLiteral : In::kLiteral;
            in_key = key_next;
            if (triple) i += 2;
            break;
          case '.':
            if (++dots >= MAX_KEY_PARTS) {
              shape_error(path, line,
                          "une clé de plus de " + std::to_string(MAX_KEY_PARTS) +
                              " parties séparées par des points");
            }
            break;
          case '[':
          case '{':
            dots = 0;
            // '[' and '{' share one count, so 129 nested openers of either kind are refused.
            if (++depth > MAX_NESTING) {
              shape_error(
                  path, line,
                  "plus de " + std::to_string(MAX_NESTING) + " tableaux ou tables imbriqués");
            }
            if (c == '{') {
              open.push_back('{');
              key_next = true;
            } else if (key_next && (open.empty() || open.back() == 'h')) {
              open.push_back('h');
            } else {
              open.push_back('[');
              key_next = false;
            }
            break;
          case ']':
          case '}':
            dots = 0;
            // The clamp keeps a stray closer from making the depth negative.
            depth = std::max(0, depth - 1);
            if (!open.empty()) open.pop_back();
            // The first ']' of "]]" leaves the scanner inside the header, so a key still follows.
            // After the last one, a key is expected again only after the newline.
            key_next = !open.empty() && open.back() == 'h';
            break;
          case '=':
            dots = 0;
            key_next = false;
            break;
          case ',':
            dots = 0;
            // A comma in an inline table is followed by a key; in an array, by a value.
            key_next = !open.empty() && open.back() == '{';
            break;
          case '\n':
            dots = 0;
            // Inside a multi-line array or inline table, a newline does not make the next word a
            // key.
            if (open.empty()) key_next = true;
            break;
          default:
            break;
        }
        break;
    }
  }
}

// The settings file at `path` cannot be read, for `why` (French).
[[noreturn]] void unreadable(const fs::path& path, const std::string& why) {
  // Builds a French text that uses the shown_path form of the file and an English text that uses
  // the raw path.
  throw SettingsError("je ne peux pas lire " + shown_path(path) + " : " + why,
                      "cannot read " + path.string() + ": " + why);
}

std::string errno_text(int error) {
  // Permission errors get fixed French wording; every other error uses strerror's text.
  if (error == EACCES || error == EPERM) return "accès refusé";
  return std::strerror(error);
}

std::string read_settings_file(const fs::path& path) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer. The file's type is then checked
  // with fstat on this same descriptor, which is the one that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    unreadable(path, errno_text(errno));
  }
  // Closes the descriptor on every exit, including the throws from unreadable.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    unreadable(path, errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) unreadable(path, "c'est un dossier");
  if (!S_ISREG(st.st_mode)) unreadable(path, "ce n'est pas un fichier ordinaire");
  // MAX_CONFIG_BYTES is 1 << 20, so the message says 1024 Kio. The loop checks the size again
  // because the file may grow after fstat.
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_CONFIG_BYTES) {
    unreadable(path, "le fichier dépasse " + std::to_string(MAX_CONFIG_BYTES / 1024) + " Kio");
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      unreadable(path, errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // A file of exactly MAX_CONFIG_BYTES bytes passes; one byte more is refused.
    if (text.size() > MAX_CONFIG_BYTES) {
      unreadable(path, "le fichier dépasse " + std::to_string(MAX_CONFIG_BYTES / 1024) + " Kio");
    }
  }
  return text;
}

// Strings, integers, floats and booleans map to their own alternatives. Arrays, tables and dates
// are printed as TOML text into OtherValue.
SettingValue to_value(const toml::node& node) {
  if (auto v = node.as_string()) return v->get();
  if (auto v = node.as_integer()) return v->get();
  if (auto v = node.as_floating_point()) return v->get();
  if (auto v = node.as_boolean()) return v->get();
  std::ostringstream out;
  node.visit([&out](const auto& n) { out << n; });
  return OtherValue{out.str()};
}

bool source_before(const toml::node* a, const toml::node* b) {
  const auto& pa = a->source().begin;
  const auto& pb = b->source().begin;
  return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
}

// Lays the file's `buttons` table over the defaults. A binding that is not a
// text leaves its button without an action; a `buttons` that is not a table
// changes nothing.
void merge_buttons(Settings& settings, const toml::node& node, const fs::path& path,
                   std::vector<std::string>* problems) {
  // A `buttons` that is not a table is reported, and the default bindings stay untouched.
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    if (problems != nullptr)
      problems->push_back(path.string() + ": buttons should be a table; the default bindings apply");
    return;
  }
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : *table) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return source_before(a.second, b.second); });
  // In file order, new buttons are appended in the order they are written, and messages follow
  // that order too.
  for (const auto& [button, value] : entries) {
    const auto* action = value->as_string();
    if (action == nullptr && problems != nullptr)
      problems->push_back(path.string() + ": buttons." + button +
                          " should be a text (an action name); the button does nothing");
    // A binding that is not a string replaces the default with an empty action.
    settings.bind(button, action != nullptr ? action->get() : std::string());
  }
}

}  // namespace

toml::table parse_settings_text(std::string_view text, const fs::path& path) {
  // Runs before the parser so that it never sees the shapes refused above.
  check_shape(text, path);
  try {
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    const std::string_view description = error.description();
    // Passes the line and a reason for the user, plus an English path:line:column text with the
    // parser's own description.
    throw settings_error(path, where.line,
                         parse_error_reason(description, text, where.line, where.column),
                         path.string() + ":" + std::to_string(where.line) + ":" +
                             std::to_string(where.column) + ": " + std::string(description));
  }
}

std::optional<std::string> read_settings_text(const fs::path& path) {
  std::error_code ec;
  // The error_code form keeps status from throwing.
  const fs::file_status status = fs::status(path, ec);
  // Only a missing file means defaults. Any other status result, including a failed check, goes on
  // to the read, which reports its own error.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  return read_settings_file(path);
}

Settings load_config_from(const fs::path& path, std::vector<std::string>* problems) {
  const std::optional<std::string> text = read_settings_text(path);
  if (!text) return DEFAULT_CONFIG;
  return load_config_text(*text, path, problems);
}

Settings load_config_text(std::string_view text, const fs::path& path,
                          std::vector<std::string>* problems) {
  // Starts from a copy of the defaults, so every default key is present before the file is laid
  // over it.
  Settings settings = DEFAULT_CONFIG;
  const toml::table document = parse_settings_text(text, path);

  // Visiting top-level keys in file order sets the order of new values and of problem messages.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : document) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return source_before(a.second, b.second); });
  for (const auto& [key, value] : entries) {
    if (key == "buttons") {
      merge_buttons(settings, *value, path, problems);
    } else if (key == "programs") {
      read_program_tables(settings, *value, path, problems);
    } else {
      // Stores any other key, known or not, as the file gives it; kinds are checked later by
      // check_settings.
      settings.set(key, to_value(*value));
    }
  }
  return settings;
}

Settings load_config(std::vector<std::string>* problems) {
  return load_config_from(paths().CONFIG_PATH, problems);
}

// Repairs values of the wrong kind in place and returns one message per repair or unknown button.
// Keys that appear in no rule are left alone.
std::vector<std::string> check_settings(Settings& settings, const fs::path& file,
                                        const std::vector<std::string_view>& known_buttons) {
  enum class Kind { kNumber, kText, kBoolean };
  struct Rule {
    std::string_view key;
    Kind kind;
    // What replaces a value of the wrong kind; absent: the default.
    std::optional<std::string_view> fallback_text;
    std::string_view fallback_says;
  };
  // Only push_to_talk_mode and right_stick_scroll fall back to a fixed text; every other key falls
  // back to its default.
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
    // A key with no value is skipped; after loading, this happens only for keys that were erased.
    if (value == nullptr) continue;
    bool right = false;
    std::string_view expected;
    switch (rule.kind) {
      case Kind::kNumber:
        right = std::holds_alternative<std::int64_t>(*value) || std::holds_alternative<double>(*value);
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
    if (rule.fallback_text) {
      settings.set(rule.key, std::string(*rule.fallback_text));
      line += rule.fallback_says;
    } else {
      // Each key in RULES is present in DEFAULT_CONFIG, so this lookup finds a value.
      const SettingValue* fallback = DEFAULT_CONFIG.find(rule.key);
      settings.set(rule.key, *fallback);
      line += "the default applies";
    }
    problems.push_back(std::move(line));
  }
  // push_to_talk_keycode has no default, so a value of the wrong kind is erased instead of being
  // replaced.
  if (const SettingValue* code = settings.find("push_to_talk_keycode");
      code != nullptr && !std::holds_alternative<std::int64_t>(*code) &&
      !std::holds_alternative<double>(*code)) {
    settings.erase("push_to_talk_keycode");
    problems.push_back(where + "push_to_talk_keycode should be a number; no key is posted");
  }
  // Unknown buttons are reported but kept in the bindings.
  for (const auto& [button, action] : settings.buttons) {
    if (std::find(known_buttons.begin(), known_buttons.end(), button) == known_buttons.end())
      problems.push_back(where + "buttons." + button + " names no controller button; it never fires");
  }
  return problems;
}

}  // namespace velkor
