// The settings file's refusals in French: the parser's reports read as what
// the user has to fix.
#include "velkor/settings/settings_error.hpp"

#include <array>
#include <utility>

#include "velkor/paths.hpp"

namespace velkor {

namespace {

// The byte at (`line`, `column`) of `text`, both from 1, columns counted in
// characters; a leading byte order mark is not counted. NUL past the end.
char char_at(std::string_view text, size_t line, size_t column) {
  // The three byte order mark bytes are skipped, so (1, 1) is the first character after the mark.
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Each earlier line moves `at` past one newline. A line past the last newline gives NUL.
  for (size_t l = 1; l < line; ++l) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return '\0';
    ++at;
  }
  // Each column step moves past one lead byte and then any continuation bytes (10xxxxxx), so a
  // multibyte character counts as one column. In "é=", column 2 goes from 0 to 1, then past the
  // continuation byte to 2, which is '='.
  for (size_t c = 1; c < column && at < text.size(); ++c) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at < text.size() ? text[at] : '\0';
}

// The name between the first pair of ' in `description`, or empty.
std::string quoted_name(std::string_view description) {
  // For "... 'foo' ...", this gives "foo". With no quote, or only one, it gives empty.
  const size_t open = description.find('\'');
  if (open == std::string_view::npos) return {};
  const size_t close = description.find('\'', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(description.substr(open + 1, close - open - 1));
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

SettingsError settings_error(const std::filesystem::path& path, size_t line,
                             const std::string& reason, std::string detail) {
  // The message reads "<shown path>:<line>: <reason>". `detail` stays apart, for the log only.
  return SettingsError(shown_path(path) + ":" + std::to_string(line) + ": " + reason,
                       std::move(detail));
}

std::string parse_error_reason(std::string_view description, std::string_view text, size_t line,
                               size_t column) {
  // The first matching test wins, and string errors are tested first. A string error whose
  // position holds a newline, CR or end of text, or whose report mentions end-of-file, reads as an
  // unclosed string, whatever the report says after it.
  if (has(description, "parsing string") || has(description, "parsing literal string")) {
    const char c = char_at(text, line, column);
    if (c == '\n' || c == '\r' || c == '\0' || has(description, "end-of-file"))
      return "il manque le guillemet fermant d'un texte";
    return "un texte contient un caractère de contrôle : écris-le avec une barre oblique "
           "inverse (\\t, \\n, \\u0001…)";
  }
  if (has(description, "redefine")) {
    // When the report quotes no name, the generic "defined twice" reason is used.
    const std::string name = quoted_name(description);
    return name.empty() ? "une clé ou une table est définie deux fois"
                        : "« " + name + " » est défini deux fois";
  }
  if (has(description, "expected value")) return "il manque une valeur après « = »";
  if (has(description, "table header") && has(description, "expected ']'"))
    return "il manque le « ] » qui ferme le nom de la table";
  if (has(description, "could not determine value type"))
    return "valeur incomprise : un texte s'écrit entre guillemets (\"comme ceci\"), sinon c'est "
           "un nombre, true ou false";
  if (has(description, "after '\\r'"))
    return "une ligne finit par un retour chariot seul (CR) : enregistre le fichier avec des fins "
           "de ligne LF ou CR LF";
  // Both spellings are matched. Any report that no test recognises falls to the generic "not valid
  // TOML" reason.
  if (has(description, "UTF-8") || has(description, "utf8"))
    return "le fichier n'est pas écrit en UTF-8";
  return "ce n'est pas du TOML valide à cet endroit";
}

}  // namespace velkor
