// The settings file's TOML document, for code that works on the file's
// text itself (its line editor) rather than on the merged settings.
//
// Thread: any; nothing is kept between calls.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string_view>

namespace velkor {

// `text` parsed as the settings file, with the same refusals as
// `load_config` (shapes the parser cannot take safely, TOML errors); each
// error is a std::runtime_error whose text starts "{path}:{line}:".
toml::table parse_settings_text(std::string_view text, const std::filesystem::path& path);

}  // namespace velkor
