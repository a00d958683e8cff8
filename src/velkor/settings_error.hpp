// Why the settings file cannot be used, told to the user: in French, naming
// the file (with "~" for the home folder) and the line, e.g.
// "~/.config/velkor/config.toml:3: il manque le guillemet fermant d'un texte".
// The TOML parser's own words stay beside it, for the log.
//
// Thread: any; nothing is kept between calls.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velkor {

class SettingsError : public std::runtime_error {
 public:
  SettingsError(const std::string& message, std::string detail)
      : std::runtime_error(message), detail_(std::move(detail)) {}
  // The parser's own report ("{path}:{line}:{column}: {its words}"), or
  // empty when the refusal is ours.
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The error for a file `path` refused at `line` for `reason` (French).
SettingsError settings_error(const std::filesystem::path& path, size_t line,
                             const std::string& reason, std::string detail = {});

// What the parser's report `description` of an error at (`line`, `column`)
// of `text` means, in French. A string whose line ends before its closing
// quotation mark reads as exactly that, whatever the parser calls it.
std::string parse_error_reason(std::string_view description, std::string_view text, size_t line,
                               size_t column);

}  // namespace velkor
