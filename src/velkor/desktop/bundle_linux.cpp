// Bundle facts on Linux: the bundle around /proc/self/exe and its facts file.
// The property list reader is written by hand because it reads one thing,
// the string values of an XML plist's top dictionary, and no Debian library
// for it is worth the dependency.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "velkor/desktop/bundle.hpp"
#include "velkor/paths.hpp"

namespace velkor::desktop {
namespace fs = std::filesystem;

namespace {

// A tag token holds the element name without its attributes: OPEN for `<x>`, CLOSE for `</x>`,
// EMPTY for `<x/>`. A TEXT token holds the characters between tags with entities already decoded.
struct Token {
  enum Kind { OPEN, CLOSE, EMPTY, TEXT } kind;
  std::string value;  // the element name, or the decoded text
};

// Only the five named XML entities and numeric references are known; any other name, or a `&` with
// no `;` after it, throws. A reference with no digits makes `std::stoul` throw
// `std::invalid_argument`.
std::string decode_entities(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    // For "a&amp;b", i is 1, end is 5 and the name is "amp".
    const size_t end = raw.find(';', i);
    if (end == std::string_view::npos)
      throw std::runtime_error("entité mal formée dans la liste de propriétés");
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      // "#x41" is read as hexadecimal and "#65" as decimal.
      const bool hex = name[1] == 'x';
      const std::string digits(name.substr(hex ? 2 : 1));
      unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
      // The code point is written out as UTF-8 of one to four bytes. For example, 0xE9 becomes
      // 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      throw std::runtime_error("entité inconnue &" + std::string(name) +
                               "; dans la liste de propriétés");
    }
    // The loop's `++i` then steps past the `;`.
    i = end;
  }
  return out;
}

// The scan is flat: nesting is left to `facts_string`. Whitespace between tags becomes TEXT
// tokens, which `blank` later skips.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t pos = 0;
  auto skip_past = [&](std::string_view end_mark) {
    const size_t end = text.find(end_mark, pos);
    if (end == std::string_view::npos)
      throw std::runtime_error("la liste de propriétés s'arrête au milieu d'une balise");
    pos = end + end_mark.size();
  };
  while (pos < text.size()) {
    if (text[pos] != '<') {
      // `find` gives npos when no `<` follows, and `min` turns that into the end of the text.
      const size_t end = std::min(text.find('<', pos), text.size());
      tokens.push_back({Token::TEXT, decode_entities(text.substr(pos, end - pos))});
      pos = end;
    } else if (text.substr(pos, 4) == "<!--") {
      skip_past("-->");
    } else if (text.substr(pos, 2) == "<?" || text.substr(pos, 2) == "<!") {
      skip_past(">");
    } else {
      const size_t end = text.find('>', pos);
      if (end == std::string_view::npos)
        throw std::runtime_error("la liste de propriétés s'arrête au milieu d'une balise");
      std::string_view tag = text.substr(pos + 1, end - pos - 1);
      Token::Kind kind = Token::OPEN;
      if (!tag.empty() && tag.front() == '/') {
        kind = Token::CLOSE;
        tag.remove_prefix(1);
      } else if (!tag.empty() && tag.back() == '/') {
        kind = Token::EMPTY;
        tag.remove_suffix(1);
      }
      // Attributes after the name are dropped. `<string/>` becomes EMPTY "string".
      const size_t name_end = tag.find_first_of(" \t\r\n");
      tokens.push_back({kind, std::string(tag.substr(0, name_end))});
      pos = end + 1;
    }
  }
  return tokens;
}

bool blank(const Token& t) {
  return t.kind == Token::TEXT && t.value.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// The first `<dict>` found is taken as the top dictionary, and keys are read from it in order. The
// first key equal to `key` decides the result.
std::optional<std::string> facts_string(std::string_view text, std::string_view key) {
  const std::vector<Token> tokens = tokenize(text);
  size_t i = 0;
  while (i < tokens.size() && !(tokens[i].kind == Token::OPEN && tokens[i].value == "dict")) ++i;
  if (i == tokens.size())
    throw std::runtime_error("la liste de propriétés n'a pas de dictionnaire");
  // Steps past the `<dict>` tag.
  ++i;
  auto next_element = [&]() {
    while (i < tokens.size() && blank(tokens[i])) ++i;
    if (i == tokens.size())
      throw std::runtime_error("la liste de propriétés s'arrête au milieu de son dictionnaire");
  };
  // Reads one element from tokens[i] on; returns its text when it is a string.
  auto read_value = [&]() -> std::optional<std::string> {
    next_element();
    const Token& first = tokens[i];
    if (first.kind == Token::EMPTY) {
      ++i;
      // `<string/>` is the empty string; any other empty element, such as `<true/>`, is not a
      // string.
      return first.value == "string" ? std::optional<std::string>("") : std::nullopt;
    }
    if (first.kind != Token::OPEN)
      throw std::runtime_error("une valeur de la liste de propriétés n'est pas un élément");
    std::string inner;
    int depth = 0;
    for (; i < tokens.size(); ++i) {
      if (tokens[i].kind == Token::OPEN) ++depth;
      if (tokens[i].kind == Token::CLOSE) --depth;
      if (tokens[i].kind == Token::TEXT && depth == 1) inner += tokens[i].value;
      if (depth == 0) break;
    }
    if (i == tokens.size())
      throw std::runtime_error("un élément de la liste de propriétés n'est pas fermé");
    // Steps past the value's closing tag.
    ++i;
    if (first.value == "string") return inner;
    return std::nullopt;
  };
  for (;;) {
    next_element();
    // Reaching the dictionary's end means the key is absent.
    if (tokens[i].kind == Token::CLOSE && tokens[i].value == "dict") return std::nullopt;
    if (tokens[i].kind != Token::OPEN || tokens[i].value != "key") {
      throw std::runtime_error("le dictionnaire de la liste de propriétés a <" + tokens[i].value +
                               "> à la place d'une clé");
    }
    std::string name;
    // Text tokens up to `</key>` make the key's name; `<key></key>` gives an empty name.
    for (++i; i < tokens.size() && tokens[i].kind == Token::TEXT; ++i) name += tokens[i].value;
    if (i == tokens.size() || tokens[i].kind != Token::CLOSE || tokens[i].value != "key") {
      throw std::runtime_error("une clé de la liste de propriétés n'est pas fermée");
    }
    ++i;
    // Values of non-matching keys are still read, to reach the next key.
    std::optional<std::string> value = read_value();
    if (name == key) return value;
  }
}

fs::path facts_file(const fs::path& app) { return app / "Contents" / "Info.plist"; }

std::optional<std::string> facts_value(const fs::path& app, std::string_view key) {
  const fs::path facts = facts_file(app);
  // The whole file is read in binary, with no line-end translation. On failure, `errno` from the
  // open supplies the reason.
  std::ifstream in(facts, std::ios::binary);
  if (!in)
    throw std::runtime_error("impossible de lire " + facts.string() + " : " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return facts_string(text.str(), key);
  } catch (const std::exception& e) {
    // Parse errors are thrown again with the file's path in front.
    throw std::runtime_error(facts.string() + " : " + e.what());
  }
}

std::string bundle_version(const fs::path& app) {
  std::optional<std::string> version = facts_value(app, "CFBundleShortVersionString");
  if (!version) {
    throw std::runtime_error(facts_file(app).string() +
                             " ne donne pas de CFBundleShortVersionString");
  }
  return *version;
}

// The path shape is checked first, without touching the disk. For /opt/X.app/Contents/MacOS/x,
// `app` is /opt/X.app.
std::optional<fs::path> app_path_for(const fs::path& exe) {
  const fs::path exe_folder = exe.parent_path();
  const fs::path contents = exe_folder.parent_path();
  const fs::path app = contents.parent_path();
  if (exe_folder.filename() != "MacOS" || contents.filename() != "Contents" ||
      app.extension() != ".app" || app.stem().empty()) {
    return std::nullopt;
  }
  try {
    const std::optional<std::string> main = facts_value(app, "CFBundleExecutable");
    if (!main || *main != exe.filename().string()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return app;
}

std::optional<fs::path> app_path() {
  try {
    // An executable path that cannot be found counts as a development run.
    return app_path_for(executable_path());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string current_version() {
  const std::optional<fs::path> app = app_path();
  if (!app)
    throw std::runtime_error(
        "version en cours inconnue : Brisel ne tourne pas depuis son paquet d'application");
  return bundle_version(*app);
}

}  // namespace velkor::desktop
