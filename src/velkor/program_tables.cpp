// The settings file's `[programs.<names>.buttons]` tables.
#include "velkor/program_tables.hpp"

#include <algorithm>

namespace velkor {
namespace fs = std::filesystem;

namespace {

// Orders two nodes by where they begin in the file, by line and then by column, so (3,5) comes
// before (3,9), which comes before (4,1).
bool source_before(const toml::node* a, const toml::node* b) {
  const auto& pa = a->source().begin;
  const auto& pb = b->source().begin;
  return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
}

// The entries of `table` in the order in which the file writes them.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(std::string(key.str()), &value);
  // Sorting by source position gives the file's order whatever order the table iterates in. The
  // stable sort keeps iteration order for nodes whose positions are equal.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return source_before(a.second, b.second); });
  return entries;
}

// A key as the user would write it in a dotted key: quoted when it is not
// a bare TOML key.
std::string shown_key(const std::string& key) {
  // A bare key is non-empty and uses only ASCII letters, digits, '_' and '-'. So "vim" stays as it
  // is, and "my app" becomes "my app" wrapped in double quotes.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (bare) return key;
  std::string quoted = "\"";
  for (char c : key) {
    // Only a double quote and a backslash get a backslash before them; every other character is
    // copied unchanged.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Splits on '|', trims spaces and tabs from each piece and drops pieces that end up empty. For
// example, " vim | nvim||" gives the pieces " vim ", " nvim", "" and "", so the result is {"vim",
// "nvim"}.
std::vector<std::string> program_names_of(std::string_view key) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t bar = key.find('|', start);
    // When no bar is left, substr with npos takes the rest of the key.
    std::string_view name = key.substr(start, bar == std::string_view::npos ? bar : bar - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return names;
}

// Appends one ProgramBindings to settings.programs for each usable entry, in file order. An entry
// that names no program, or is not a table, or whose buttons is not a table, is reported and
// skipped. A null `problems` drops the messages.
void read_program_tables(Settings& settings, const toml::node& node, const fs::path& path,
                         std::vector<std::string>* problems) {
  const std::string where = path.string() + ": ";
  auto problem = [&](std::string line) {
    if (problems != nullptr) problems->push_back(where + std::move(line));
  };
  const toml::table* programs = node.as_table();
  if (programs == nullptr) {
    problem("programs should be a table of programs; no program has bindings of its own");
    return;
  }
  for (const auto& [key, value] : in_file_order(*programs)) {
    // Used only in messages, spelled as the user would write the dotted key.
    const std::string name = "programs." + shown_key(key);
    // Keeps the raw key beside the names split out of it.
    ProgramBindings table{.key = key, .programs = program_names_of(key), .buttons = {}};
    if (table.programs.empty()) {
      problem(name + " names no program; its bindings are left out");
      continue;
    }
    const toml::table* entry = value->as_table();
    if (entry == nullptr) {
      problem(name + " should be a table with buttons; its bindings are left out");
      continue;
    }
    // Only a `buttons` that is not a table makes the entry unusable. Unknown inner keys are only
    // reported, and an entry with no `buttons` is kept with an empty list.
    bool usable = true;
    for (const auto& [inner, inner_value] : in_file_order(*entry)) {
      if (inner != "buttons") {
        problem(name + "." + shown_key(inner) + " is not a setting of a program (only buttons is)");
        continue;
      }
      const toml::table* buttons = inner_value->as_table();
      if (buttons == nullptr) {
        problem(name + ".buttons should be a table; its bindings are left out");
        usable = false;
        continue;
      }
      for (const auto& [button, binding] : in_file_order(*buttons)) {
        const auto* action = binding->as_string();
        if (action == nullptr)
          problem(name + ".buttons." + shown_key(button) +
                  " should be a text (an action name); the button does nothing in this program");
        // A binding that is not a string is still recorded, with an empty action.
        table.buttons.emplace_back(button, action != nullptr ? action->get() : std::string());
      }
    }
    if (usable) settings.programs.push_back(std::move(table));
  }
}

}  // namespace velkor
