// The guide's one edit of the settings file: writing the chosen projects
// folder as its `projects_root` line while every other line stays as it
// was. The edit works on lines and does not parse TOML, so it also works on
// a file that is not valid TOML.
//
// Thread: the main thread writes; the pure functions run anywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velkor/settings.hpp"

namespace velkor::onboarding {

// Writes `folder` (an absolute path) as `projects_root` into the settings
// file (`paths().CONFIG_PATH`), creating the file and its folder when
// missing. The file is replaced atomically, keeping its mode. Throws
// std::runtime_error when the file cannot be read (or is not UTF-8), the
// folder is not UTF-8, or the file cannot be written; the file is then as it
// was.
void set_projects_root(const std::string& folder);

// `folder` with a leading `home` replaced by "~": `home` itself becomes "~",
// a folder inside it "~/" and the rest; anything else, a folder that merely
// begins with the same characters included, stays as it is.
std::string shorten_home(std::string_view folder, std::string_view home);

// The line "projects_root = " and `folder` as a TOML basic string
// (`toml_string`: the escapes JSON writes, and DEL written as \u007F, which
// TOML forbids raw; non-ASCII characters unescaped). Throws
// std::runtime_error when `folder` is not UTF-8.
std::string projects_root_line(std::string_view folder);

// `text` with its first line that begins, after optional white space, with
// `projects_root`, optional white space and "=" replaced whole by `line`, or
// with `line` put first when no line does; lines end at LF, CR LF or a lone
// CR and are joined by LF, with an LF after the last.
std::string replace_projects_root(std::string_view text, std::string_view line);

// A settings value read as a boolean, as the guide shows `nintendo_labels`:
// false, 0, the empty text, an empty array or table, and no value are
// false; any other value is true.
bool setting_truth(const SettingValue* value);

}  // namespace velkor::onboarding
