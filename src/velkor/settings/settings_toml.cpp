// Reading the settings file's TOML: the shape check that keeps the parser
// safe, the parse itself with its errors in French, and the file's order of
// a table's entries.
#include "velkor/settings/settings_toml.hpp"

#include <algorithm>
#include <string>

#include "velkor/paths.hpp"
#include "velkor/settings/settings_error.hpp"
#include "velkor/settings/toml_quote.hpp"

namespace velkor {
namespace fs = std::filesystem;

namespace {

// Limits of the shape check below.
constexpr int MAX_KEY_PARTS = 128;
constexpr int MAX_NESTING = 128;

[[noreturn]] void shape_error(const fs::path& path, int line, const std::string& what) {
  throw settings_error(path, static_cast<size_t>(line), what);
}

// The TOML parser recurses once per part of a dotted key and per level of
// nested arrays and inline tables, so a file with tens of thousands of them
// overflows the stack. This scan, written by hand because the parser offers
// no such limit, refuses those shapes first: it follows strings and comments
// just enough to count dots and brackets outside them.
//
// It also keeps non-ASCII characters where the parser reads them safely:
// inside comments and string values. The parser's whitespace test reaches
// an unreachable branch (undefined behaviour) for many non-ASCII code
// points (U+00A1 to U+0499 among them) wherever it tests a character for
// whitespace: in keys, quoted ones included, after a value outside a string,
// and after a backslash in a multi-line string (with or without white space
// between them, before or after a line end). None of these places allows
// such a character in a file the app can use (its keys are ASCII, and no
// escape sequence starts with one), so they are refused here with their
// line, and so is a backslash followed by one in any basic string.
void check_shape(std::string_view text, const fs::path& path) {
  enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
  In in = In::kCode;
  int line = 1;
  int dots = 0;
  int depth = 0;
  // Where the next string or bare word is a key: the start of a top-level
  // line, a table header, an inline table after "{" or ",".
  std::vector<char> open;  // '[' array, '{' inline table, 'h' table header
  bool key_next = true;
  bool in_key = false;
  const auto non_ascii = [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; };
  const auto refuse_non_ascii = [&] {
    shape_error(path, line,
                "un caractère hors ASCII dans une clé ou hors d'un texte (seuls les textes "
                "entre guillemets et les commentaires peuvent en contenir)");
  };
  // No escape sequence starts with a character outside ASCII, and the
  // parser tests such a character after a backslash for whitespace.
  const auto refuse_escaped_non_ascii = [&] {
    shape_error(path, line,
                "une barre oblique inverse suivie d'un caractère hors ASCII dans un texte "
                "(écris \\\\ pour une barre oblique inverse)");
  };
  // A byte order mark opens the file harmlessly.
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    const bool triple = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c;
    if (c == '\n') ++line;
    if (in_key &&
        (in == In::kBasic || in == In::kLiteral || in == In::kMultiBasic ||
         in == In::kMultiLiteral) &&
        non_ascii(c)) {
      refuse_non_ascii();
    }
    switch (in) {
      case In::kComment:
        if (c == '\n') in = In::kCode;
        break;
      case In::kBasic:
        if (c == '\\') {
          if (i + 1 < text.size() && non_ascii(text[i + 1])) refuse_escaped_non_ascii();
          ++i;
        } else if (c == '"' || c == '\n') {
          in = In::kCode;
        }
        break;
      case In::kLiteral:
        if (c == '\'' || c == '\n') in = In::kCode;
        break;
      case In::kMultiBasic:
        if (c == '\\') {
          // A line-ending backslash: the parser skips the white space and
          // newlines after it and tests the next character.
          size_t j = i + 1;
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
          if (j < text.size() && non_ascii(text[j])) refuse_escaped_non_ascii();
          if (j < text.size() && text[j] == '\n') {
            while (j < text.size() &&
                   (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) {
              if (text[j] == '\n') ++line;
              ++j;
            }
            if (j < text.size() && non_ascii(text[j])) refuse_non_ascii();
            i = j - 1;
          } else {
            ++i;
          }
        } else if (c == '"' && triple) {
          in = In::kCode;
          i += 2;
        }
        break;
      case In::kMultiLiteral:
        if (c == '\'' && triple) {
          in = In::kCode;
          i += 2;
        }
        break;
      case In::kCode:
        if (non_ascii(c)) refuse_non_ascii();
        switch (c) {
          case '#':
            in = In::kComment;
            break;
          case '"':
            in = triple ? In::kMultiBasic : In::kBasic;
            in_key = key_next;
            if (triple) i += 2;
            break;
          case '\'':
            in = triple ? In::kMultiLiteral : In::kLiteral;
            in_key = key_next;
            if (triple) i += 2;
            break;
          case '.':
            if (++dots >= MAX_KEY_PARTS) {
              shape_error(path, line,
                          "une clé de plus de " + std::to_string(MAX_KEY_PARTS) +
                              " parties séparées par des points");
            }
            break;
          case '[':
          case '{':
            dots = 0;
            if (++depth > MAX_NESTING) {
              shape_error(
                  path, line,
                  "plus de " + std::to_string(MAX_NESTING) + " tableaux ou tables imbriqués");
            }
            if (c == '{') {
              open.push_back('{');
              key_next = true;
            } else if (key_next && (open.empty() || open.back() == 'h')) {
              open.push_back('h');
            } else {
              open.push_back('[');
              key_next = false;
            }
            break;
          case ']':
          case '}':
            dots = 0;
            depth = std::max(0, depth - 1);
            if (!open.empty()) open.pop_back();
            key_next = !open.empty() && open.back() == 'h';
            break;
          case '=':
            dots = 0;
            key_next = false;
            break;
          case ',':
            dots = 0;
            key_next = !open.empty() && open.back() == '{';
            break;
          case '\n':
            dots = 0;
            if (open.empty()) key_next = true;
            break;
          default:
            break;
        }
        break;
    }
  }
}

bool source_before(const toml::node* a, const toml::node* b) {
  const auto& pa = a->source().begin;
  const auto& pb = b->source().begin;
  return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
}

}  // namespace

toml::table parse_settings_text(std::string_view text, const fs::path& path) {
  check_shape(text, path);
  try {
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& error) {
    // The log's line says the column too; the parser's own words, in
    // English, go nowhere a person reads.
    const auto& where = error.source().begin;
    const std::string reason =
        parse_error_reason(error.description(), text, where.line, where.column);
    throw settings_error(path, where.line, reason,
                         shown_path(path) + ":" + std::to_string(where.line) + ":" +
                             std::to_string(where.column) + ": " + reason);
  }
}

std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(std::string(key.str()), &value);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return source_before(a.second, b.second); });
  return entries;
}

Bindings read_buttons(const toml::table& buttons, const std::string& name, std::string_view where,
                      const fs::path& path, std::vector<std::string>* problems) {
  Bindings bindings;
  for (const auto& [button, value] : in_file_order(buttons)) {
    const auto* action = value->as_string();
    if (action == nullptr && problems != nullptr)
      problems->push_back(path.string() + ": " + name + "." + toml_key(button) +
                          " should be a text (an action name); the button does nothing" +
                          std::string(where));
    bindings.emplace_back(button, action != nullptr ? action->get() : std::string());
  }
  return bindings;
}

}  // namespace velkor
