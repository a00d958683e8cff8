// The settings file's `[programs.<names>.buttons]` tables.
#include "velkor/settings/program_tables.hpp"

#include "velkor/settings/settings_toml.hpp"
#include "velkor/settings/toml_quote.hpp"

namespace velkor {
namespace fs = std::filesystem;

std::vector<std::string> program_names_of(std::string_view key) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t bar = key.find('|', start);
    // When no bar is left, `bar` is npos and serves as the length, so the substring runs to the
    // end of the key; otherwise the length `bar - start` stops just before the bar.
    std::string_view name = key.substr(start, bar == std::string_view::npos ? bar : bar - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // Empty pieces are dropped. For " less | man |", the pieces are "less", "man" and a final
    // empty piece, so the result is {"less", "man"}. A key such as "|" or " " yields no names at
    // all.
    if (!name.empty()) names.emplace_back(name);
    if (bar == std::string_view::npos) break;
    // The next name starts just past the bar. Each loop either breaks or moves `start` forward, so
    // the loop ends.
    start = bar + 1;
  }
  return names;
}

std::vector<ProgramBindings> read_program_tables(const toml::node& node, const fs::path& path,
                                                 std::vector<std::string>* problems) {
  const std::string where = path.string() + ": ";
  // With a null `problems`, every fault is passed over silently; the tables read are the same
  // either way.
  auto problem = [&](std::string line) {
    if (problems != nullptr) problems->push_back(where + std::move(line));
  };
  std::vector<ProgramBindings> tables;
  const toml::table* programs = node.as_table();
  if (programs == nullptr) {
    problem("programs should be a table of programs; no program has bindings of its own");
    return tables;
  }
  for (const auto& [key, value] : in_file_order(*programs)) {
    const std::string name = "programs." + toml_key(key);
    // The raw key is kept as written beside its split names, and `buttons` stays empty until a
    // `buttons` entry fills it.
    ProgramBindings table{.key = key, .programs = program_names_of(key), .buttons = {}};
    // A key that names no program is left out whole and never reaches `tables`.
    if (table.programs.empty()) {
      problem(name + " names no program; its bindings are left out");
      continue;
    }
    const toml::table* entry = value->as_table();
    if (entry == nullptr) {
      problem(name + " should be a table with buttons; its bindings are left out");
      continue;
    }
    // Only a `buttons` value that is not a table makes the entry unusable. An unknown key is
    // reported but the table is kept. An entry with no `buttons` key is kept with no bindings.
    bool usable = true;
    for (const auto& [inner, inner_value] : in_file_order(*entry)) {
      if (inner != "buttons") {
        problem(name + "." + toml_key(inner) + " is not a setting of a program (only buttons is)");
        continue;
      }
      const toml::table* buttons = inner_value->as_table();
      if (buttons == nullptr) {
        problem(name + ".buttons should be a table; its bindings are left out");
        usable = false;
        continue;
      }
      // Message names start with "programs.<key>.buttons". The " in this program" text is passed
      // to `read_buttons` for its own lines.
      table.buttons = read_buttons(*buttons, name + ".buttons", " in this program", path, problems);
    }
    if (usable) tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace velkor
