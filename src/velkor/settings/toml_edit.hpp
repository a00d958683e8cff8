// Edits of one key of the settings file that keep every other byte of it:
// comments, blank lines, order, spacing, line ends, other and unknown keys.
// The key is found through the TOML parser's source positions, so it is
// found in whichever form the file gives its table: a `[buttons]` section,
// an inline table `buttons = { … }`, or dotted keys `buttons.south = …`.
// A file that does not parse is refused, never rewritten.
//
// Thread: pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The values written are TOML text, which toml_string makes of a text.
#include "velkor/settings/toml_quote.hpp"

namespace velkor {

// Where a key stands: the path of its table from the document's root (empty:
// the root itself, e.g. {"buttons"}, or later {"programs", "vim", "buttons"})
// and the key's own name.
struct TomlPlace {
  std::vector<std::string> table;
  std::string key;
};

// `text` with the value of `place` set to `value` (the TOML text of one
// value, e.g. "\"escape\"" or "true"):
// - a key already there has only its value's characters replaced, so its
//   spelling, spacing and comment stay;
// - a new key of a section or of dotted keys goes on a line of its own after
//   the table's last line, with that line's indentation (and, for dotted
//   keys, the same dotted prefix); a new key of an inline table goes after
//   its last entry; a new key of the root goes after the root's last key, or
//   first in the file when it has none;
// - a table that is not there yet is added as a section at the end.
// New lines end as the file's first line does (LF or CR LF); a file that
// ends without a line end still does.
// Throws std::runtime_error, text unchanged, when `text` is not a valid
// settings file (the error names `file` and the line), a part of the path
// or the key holds something other than a table or a simple value, or the
// edit could not be placed in a form that reads back.
std::string toml_set(std::string_view text, const std::filesystem::path& file,
                     const TomlPlace& place, std::string_view value);

// `text` without the key `place`: its whole line (comment included) for a
// key on a line of its own, the key, its value and one neighbouring comma
// inside an inline table. A key that is not there changes nothing. Throws as
// `toml_set`.
std::string toml_remove(std::string_view text, const std::filesystem::path& file,
                        const TomlPlace& place);

// `text` without the table at `path` (e.g. {"buttons"}, or {"programs",
// "vim"}) and everything under it, whichever form writes it: a section goes
// with its header, its comment lines, the comment lines right above its
// header and its sub-tables' sections; dotted keys go line by line; an
// inline table goes with its key's line. The comment lines right above the
// next header stay with that header. A table that is not there changes
// nothing. Throws as `toml_set`.
std::string toml_remove_table(std::string_view text, const std::filesystem::path& file,
                              const std::vector<std::string>& path);

}  // namespace velkor
