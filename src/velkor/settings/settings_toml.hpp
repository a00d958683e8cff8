// The settings file's TOML document: parsed with the refusals of
// `load_config`, and read in the file's own order. For the code that reads
// the file's tables (the settings, the program tables) and for the code that
// works on the file's text itself (its line editor).
//
// Thread: any; nothing is kept between calls.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/settings/binding_list.hpp"

namespace velkor {

// `text` parsed as the settings file, with the same refusals as
// `load_config` (shapes the parser cannot take safely, TOML errors); each
// error is a std::runtime_error whose text starts "{path}:{line}:".
toml::table parse_settings_text(std::string_view text, const std::filesystem::path& path);

// The entries of `table` in the order in which the file writes them (the
// parser keeps them in the order of their keys). The pointers point into
// `table`.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table);

// The bindings of the buttons table `buttons`, which the file `path` writes
// at the dotted key `name` ("buttons", "programs.vim.buttons"), in the
// file's order. A binding that is not a text binds its button to the empty
// action (nothing) and adds one line to `problems`, when given, naming the
// file and the binding's key and saying that the button does nothing, then
// `where` (" in this program", or empty).
Bindings read_buttons(const toml::table& buttons, const std::string& name, std::string_view where,
                      const std::filesystem::path& path, std::vector<std::string>* problems);

}  // namespace velkor
