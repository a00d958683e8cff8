// TOML's quoting: a text as a TOML basic string, a key as TOML writes it.
// The one way the settings file's editor writes texts and keys, and the way
// problem lines name a key of the file.
//
// Thread: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// `text` as a TOML basic string: in quotation marks, the quotation mark and
// the backslash escaped, \b \t \n \f \r for those controls, every other
// control character TOML forbids in a string (U+0000 to U+001F, U+007F) as
// \uXXXX, and all else as it is. Throws std::runtime_error when `text` is
// not UTF-8.
std::string toml_string(std::string_view text);

// `key` as a TOML key: bare when it holds only ASCII letters, digits, "_"
// and "-" (and is not empty), else as a basic string. Throws as
// `toml_string`.
std::string toml_key(std::string_view key);

}  // namespace velkor
