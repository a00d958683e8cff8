// Why the settings file cannot be used, told to the user: in French, naming
// the file (with "~" for the home folder) and the line, e.g.
// "~/.config/velkor/config.toml:3: il manque le guillemet fermant d'un texte".
// A refusal of the TOML parser has a detail for the log, which adds the
// column; the parser's own words (English) are read only to choose the
// French reason.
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
  // Where the parser stopped and why ("{path}:{line}:{column}: {reason}",
  // in French with "~" for the home folder), or empty when the refusal is
  // ours.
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
