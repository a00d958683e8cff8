// Reading the settings file's per-program tables:
//
//   [programs.vim.buttons]          # while vim is the pane's program
//   l2 = "keys:Escape : w Enter"
//   [programs."less|man".buttons]   # one table for several programs
//   south = "keys:q"
//
// and every other form TOML gives the same tree (`programs.vim.buttons =
// { l2 = "…" }`, `[programs] vim.buttons.l2 = "…"`). A table's key names one
// program or several joined by "|"; each name is the command name that
// `ps -o comm` shows.
//
// Thread: any; nothing is kept between calls.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/settings/binding_list.hpp"

namespace velkor {

// The tables of `node` (the file's `programs` value), in the file's order.
// Each fault adds one line to `problems` (when given) naming `path` and the
// key: `programs` or one of its entries that is not a table, a key that
// names no program, an entry with keys other than `buttons`, a binding that
// is not a text (the button then does nothing in that program). A faulty
// table is left out whole; a faulty binding alone.
std::vector<ProgramBindings> read_program_tables(const toml::node& node,
                                                 const std::filesystem::path& path,
                                                 std::vector<std::string>* problems);

// The program names of a table key: split at "|", spaces around each name
// removed, empty names left out.
std::vector<std::string> program_names_of(std::string_view key);

}  // namespace velkor
