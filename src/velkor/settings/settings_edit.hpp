// The guide's folder choice in the settings file, and how the guide reads a
// few settings.
//
// Thread: the main thread writes; the pure functions run anywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velkor/paths.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {

// Writes `folder` (an absolute path; a folder in the home folder written
// with "~") as `projects_root` into the settings file
// (`paths().CONFIG_PATH`), creating the file and its folder when missing,
// by the one checked edit of the settings file (`write_projects_root`): only the
// value changes, or the key is added among the file's top-level keys; the
// result must read back; the file is replaced atomically. Throws
// std::runtime_error, the file untouched, when the folder is not UTF-8, or
// the file cannot be read, is not valid TOML (the text names the file and
// the line) or cannot be written. Returns whether the file changed.
bool set_projects_root(const std::string& folder);

// A settings value read as a boolean, as the guide shows `nintendo_labels`:
// false, 0, the empty text, an empty array or table, and no value are
// false; any other value is true.
bool setting_truth(const SettingValue* value);

}  // namespace velkor::onboarding
