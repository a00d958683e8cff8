// The settings file's line editor: finds a key through the parser's source
// positions and splices its text, so that nothing else of the file moves.
#include "velkor/toml_edit.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "velkor/settings_toml.hpp"
#include "velkor/text_escape.hpp"
#include "velkor/utf8.hpp"

namespace velkor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The text of the file and where its lines begin, to turn the parser's
// positions (line and column, both from 1, columns counted in characters,
// a leading byte order mark not counted) into byte offsets.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    starts_.push_back(text.starts_with(BOM) ? BOM.size() : 0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  size_t offset(const toml::source_position& where) const {
    if (where.line == 0 || where.line > starts_.size())
      throw std::logic_error("position off the text");
    size_t at = starts_[where.line - 1];
    for (toml::source_index column = 1; column < where.column && at < text_.size(); ++column) {
      ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  }

  // The offset where the text's first line begins (after a byte order mark).
  size_t first_line() const { return starts_.front(); }

  // The offset where the line holding `at` begins.
  size_t line_start(size_t at) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
    return *std::prev(it);
  }

  // The offset just after the line end of the line holding `at` (the end of
  // the text when that line has none).
  size_t next_line(size_t at) const {
    const size_t end = text_.find('\n', at);
    return end == std::string_view::npos ? text_.size() : end + 1;
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

std::string line_end_of(std::string_view text) {
  const size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// How a table is written in the file.
enum class Form {
  kRoot,      // the document itself
  kSection,   // a [header] of its own
  kDotted,    // made by dotted keys, a.b = …
  kInline,    // a = { … }
  kImplicit,  // only named by the headers of its sub-tables, [a.b]
};

struct Found {
  const toml::table* table = nullptr;
  Form form = Form::kRoot;
  // The table's key as the file writes it, for dotted and section forms.
  toml::source_region key_region{};
  bool inside_inline = false;
};

// Whether `node` is a table written under a `[header]`: its own, or, for a
// table only named by the headers of its sub-tables, the first of those. The
// parser places such a table at its header's "[", and its key where the
// table was first named, which may be another header (`[a.b]` before `[a]`).
bool under_header(const toml::node& node, std::string_view text, const Positions& at) {
  const toml::table* table = node.as_table();
  if (table == nullptr || table->is_inline()) return false;
  const size_t begin = at.offset(table->source().begin);
  return begin < text.size() && text[begin] == '[';
}

// Whether a child of a table is written where its table is (a value after
// its key, or a table made by a dotted key) rather than under a header of
// its own further on.
bool in_place(const toml::key& key, const toml::node& value, std::string_view text,
              const Positions& at) {
  if (value.is_table()) return !under_header(value, text, at);
  const auto& k = key.source().begin;
  const auto& v = value.source().begin;
  return v.line > k.line || (v.line == k.line && v.column >= k.column);
}

// How many keys the header that opens at `begin` ("[a.\"b.c\".d]") names.
size_t header_parts(std::string_view text, size_t begin) {
  size_t parts = 1;
  for (size_t i = begin + 1; i < text.size() && text[i] != ']' && text[i] != '\n'; ++i) {
    if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      for (++i; i < text.size() && text[i] != quote && text[i] != '\n'; ++i) {
        if (quote == '"' && text[i] == '\\') ++i;
      }
    } else if (text[i] == '.') {
      ++parts;
    }
  }
  return parts;
}

// How the table at `depth` keys from the root is written.
Form form_of(const toml::table& table, size_t depth, std::string_view text, const Positions& at) {
  if (table.is_inline()) return Form::kInline;
  if (!under_header(table, text, at)) return Form::kDotted;
  // Its own header names as many keys as its path has; a longer one is a
  // sub-table's.
  return header_parts(text, at.offset(table.source().begin)) == depth ? Form::kSection
                                                                      : Form::kImplicit;
}

// The table at `path`, or the deepest table on the way and the number of
// parts found.
struct Walk {
  Found found;
  size_t depth = 0;
};

Walk find_table(const toml::table& document, const std::vector<std::string>& path,
                std::string_view text, const Positions& at, const fs::path& file) {
  Walk result;
  result.found.table = &document;
  for (const std::string& part : path) {
    const toml::table& table = *result.found.table;
    const auto it = table.find(part);
    if (it == table.end()) return result;
    const toml::table* next = it->second.as_table();
    if (next == nullptr) {
      throw std::runtime_error(file.string() + ":" +
                               std::to_string(it->second.source().begin.line) + ": « " + part +
                               " » n'est pas une table");
    }
    const bool was_inline = result.found.inside_inline || result.found.form == Form::kInline;
    ++result.depth;
    result.found =
        Found{next, form_of(*next, result.depth, text, at), it->first.source(), was_inline};
  }
  return result;
}

// The offset just after the last character written in place for `table`:
// its values and, through its dotted sub-tables, theirs; npos when nothing
// is written in place.
size_t section_end(const toml::table& table, std::string_view text, const Positions& at) {
  size_t end = std::string_view::npos;
  for (const auto& [key, value] : table) {
    if (!in_place(key, value, text, at)) continue;
    size_t last = std::string_view::npos;
    const toml::table* sub = value.as_table();
    if (sub != nullptr && !sub->is_inline()) {
      last = section_end(*sub, text, at);
    } else {
      last = at.offset(value.source().end);
    }
    if (last != std::string_view::npos && (end == std::string_view::npos || last > end)) end = last;
  }
  return end;
}

std::string header_of(const std::vector<std::string>& path) {
  std::string header = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) header += '.';
    header += toml_key(path[i]);
  }
  return header + "]";
}

// Inserts `line` (without its end) as a line of its own after the line that
// holds `after`, keeping the indentation of that line when `indent`.
std::string insert_line_after(std::string_view text, const Positions& at, size_t after,
                              const std::string& line, bool indent) {
  const std::string eol = line_end_of(text);
  std::string prefix;
  if (indent) {
    size_t i = at.line_start(after);
    while (i < text.size() && blank(text[i])) prefix += text[i++];
  }
  const size_t next = at.next_line(after);
  std::string out(text.substr(0, next));
  if (next == text.size() && !text.empty() && text.back() != '\n') {
    // The last line has no line end: it gets one, and the new line none.
    out += eol + prefix + line;
  } else {
    out += prefix + line + eol;
  }
  out += text.substr(next);
  return out;
}

std::string append_section(std::string_view text, const std::vector<std::string>& path,
                           const std::string& entry) {
  const std::string eol = line_end_of(text);
  std::string out(text);
  const bool empty = text.empty() || text == BOM;
  if (!empty && text.back() != '\n') out += eol;
  if (!empty) out += eol;
  return out + header_of(path) + eol + entry + eol;
}

std::string insert_entry(std::string_view text, const Positions& at, const Found& found,
                         const std::vector<std::string>& path, const std::string& entry) {
  const toml::table& table = *found.table;
  const size_t end = section_end(table, text, at);
  switch (found.form) {
    case Form::kRoot: {
      if (end != std::string_view::npos) return insert_line_after(text, at, end, entry, true);
      const size_t start = text.starts_with(BOM) ? BOM.size() : 0;
      return std::string(text.substr(0, start)) + entry + line_end_of(text) +
             std::string(text.substr(start));
    }
    case Form::kSection:
      if (end != std::string_view::npos) return insert_line_after(text, at, end, entry, true);
      return insert_line_after(text, at, at.offset(table.source().begin), entry, false);
    case Form::kDotted: {
      if (end == std::string_view::npos) break;
      // The same dotted prefix as the line that made the table.
      const size_t key_end = at.offset(found.key_region.end);
      size_t from = at.line_start(key_end);
      while (from < key_end && blank(text[from])) ++from;
      return insert_line_after(text, at, end,
                               std::string(text.substr(from, key_end - from)) + "." + entry, true);
    }
    case Form::kInline: {
      const size_t close = at.offset(table.source().end) - 1;
      if (end == std::string_view::npos) {
        const size_t open = at.offset(table.source().begin);
        return std::string(text.substr(0, open)) + "{ " + entry + " }" +
               std::string(text.substr(close + 1));
      }
      return std::string(text.substr(0, end)) + ", " + entry + std::string(text.substr(end));
    }
    case Form::kImplicit:
      return append_section(text, path, entry);
  }
  throw std::runtime_error("je ne sais pas où écrire « " + entry + " »");
}

// Whether two simple values are the same value of the same kind.
bool same_value(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  if (const auto* s = a.as_string()) return s->get() == b.as_string()->get();
  if (const auto* i = a.as_integer()) return i->get() == b.as_integer()->get();
  if (const auto* d = a.as_floating_point()) return d->get() == b.as_floating_point()->get();
  if (const auto* f = a.as_boolean()) return f->get() == b.as_boolean()->get();
  return false;
}

// The document and the table of a place. It stays where it was built: the
// table found points into the document.
struct Parsed {
  Parsed(std::string_view text, const fs::path& file, const TomlPlace& place)
      : at(text),
        document(parse_settings_text(text, file)),
        walk(find_table(document, place.table, text, at, file)) {}
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  Positions at;
  toml::table document;
  Walk walk;
};

// Where a part of the text begins and ends, as byte offsets.
struct Span {
  size_t begin;
  size_t end;
};

// Whether the line [begin, end) holds only a comment, or only blank space.
bool comment_line(std::string_view text, size_t begin, size_t end) {
  while (begin < end && blank(text[begin])) ++begin;
  return begin < end && text[begin] == '#';
}
bool blank_line(std::string_view text, size_t begin, size_t end) {
  while (begin < end && (blank(text[begin]) || text[begin] == '\r' || text[begin] == '\n')) ++begin;
  return begin == end;
}

// The offsets where every `[header]` and `[[header]]` of the document opens.
void header_starts(const toml::table& table, std::string_view text, const Positions& at,
                   std::vector<size_t>& starts) {
  if (under_header(table, text, at)) starts.push_back(at.offset(table.source().begin));
  for (const auto& [key, value] : table) {
    if (const toml::table* sub = value.as_table()) header_starts(*sub, text, at, starts);
    if (const toml::array* array = value.as_array()) {
      for (const toml::node& element : *array) {
        if (const toml::table* sub = element.as_table()) header_starts(*sub, text, at, starts);
      }
    }
  }
}

// The lines of the section whose header opens at `header`: the comment
// lines right above the header, its line, and the lines after it up to the
// next header, bar the comment lines right above that one (they tell of it).
Span section_span(std::string_view text, const Positions& at, size_t header,
                  const std::vector<size_t>& headers) {
  size_t begin = at.line_start(header);
  while (begin > at.first_line()) {
    const size_t above = at.line_start(begin - 1);
    if (!comment_line(text, above, begin)) break;
    begin = above;
  }
  const auto next = std::upper_bound(headers.begin(), headers.end(), header);
  if (next == headers.end()) return {begin, text.size()};
  size_t end = at.line_start(*next);
  const size_t body = at.next_line(header);
  while (end > body) {
    const size_t above = at.line_start(end - 1);
    if (!comment_line(text, above, end)) break;
    end = above;
  }
  return {begin, end};
}

// The spans of every line that writes a part of `table`: its sections and
// those of its sub-tables, and the lines of its values written elsewhere
// (dotted keys).
void table_spans(const toml::table& table, std::string_view text, const Positions& at,
                 const std::vector<size_t>& headers, std::vector<Span>& spans) {
  if (under_header(table, text, at)) {
    spans.push_back(section_span(text, at, at.offset(table.source().begin), headers));
  }
  for (const auto& [key, value] : table) {
    const toml::table* sub = value.as_table();
    if (sub != nullptr && !sub->is_inline()) {
      table_spans(*sub, text, at, headers, spans);
      continue;
    }
    const toml::array* array = value.as_array();
    if (array != nullptr && !array->empty() && under_header((*array)[0], text, at)) {
      for (const toml::node& element : *array) {
        if (element.is_table()) table_spans(*element.as_table(), text, at, headers, spans);
      }
      continue;
    }
    // A value on its key's lines, its comment included.
    spans.push_back({at.line_start(at.offset(key.source().begin)),
                     at.next_line(at.offset(value.source().end))});
  }
}

void refuse_inside_inline(const Found& found, const fs::path& file) {
  if (found.inside_inline && found.form != Form::kInline) {
    throw std::runtime_error(file.string() +
                             ": cette table est écrite dans une table en ligne { … } "
                             "que je ne sais pas modifier");
  }
}

}  // namespace

std::string toml_string(std::string_view text) {
  if (!is_utf8(text)) throw std::runtime_error("text that is not UTF-8");
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (u < 0x20 || u == 0x7F) {
      out += "\\u00";
      out += HEX[u >> 4];
      out += HEX[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string toml_key(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

std::string toml_set(std::string_view text, const fs::path& file, const TomlPlace& place,
                     std::string_view value) {
  const Parsed parsed(text, file, place);
  const Positions& at = parsed.at;
  const std::string entry = toml_key(place.key) + " = " + std::string(value);
  std::string out;
  if (parsed.walk.depth < place.table.size()) {
    // The table is missing: a section of its own at the end, unless what
    // holds it is written inline (a section could not extend it).
    const Found& holder = parsed.walk.found;
    if (holder.form == Form::kInline || holder.inside_inline) {
      throw std::runtime_error(file.string() +
                               ": cette table est écrite dans une table en ligne { … } "
                               "que je ne sais pas agrandir");
    }
    out = append_section(text, place.table, entry);
  } else {
    const Found& found = parsed.walk.found;
    refuse_inside_inline(found, file);
    const auto it = found.table->find(place.key);
    if (it != found.table->end()) {
      const toml::node& node = it->second;
      if (node.is_table() || node.is_array()) {
        throw std::runtime_error(file.string() + ":" + std::to_string(node.source().begin.line) +
                                 ": « " + place.key + " » n'est pas une valeur simple");
      }
      const size_t begin = at.offset(node.source().begin);
      const size_t end = at.offset(node.source().end);
      out = std::string(text.substr(0, begin)) + std::string(value) + std::string(text.substr(end));
    } else {
      out = insert_entry(text, at, found, place.table, entry);
    }
  }
  // The edit must read back as the value asked for.
  const toml::table again = parse_settings_text(out, file);
  const toml::table expected = toml::parse("v = " + std::string(value));
  const toml::table* table = &again;
  for (const std::string& part : place.table) {
    table = table != nullptr ? table->get_as<toml::table>(part) : nullptr;
  }
  const toml::node* written = table != nullptr ? table->get(place.key) : nullptr;
  if (written == nullptr || !same_value(*written, *expected.get("v"))) {
    throw std::runtime_error(file.string() + ": je n'arrive pas à écrire « " + place.key +
                             " » ici");
  }
  return out;
}

std::string toml_remove(std::string_view text, const fs::path& file, const TomlPlace& place) {
  const Parsed parsed(text, file, place);
  if (parsed.walk.depth < place.table.size()) return std::string(text);
  const Found& found = parsed.walk.found;
  refuse_inside_inline(found, file);
  const auto it = found.table->find(place.key);
  if (it == found.table->end()) return std::string(text);
  const toml::node& node = it->second;
  const Positions& at = parsed.at;
  if (!in_place(it->first, node, text, at) || node.is_table()) {
    throw std::runtime_error(file.string() + ":" + std::to_string(node.source().begin.line) +
                             ": « " + place.key + " » n'est pas une valeur simple");
  }
  size_t begin = at.offset(it->first.source().begin);
  size_t end = at.offset(node.source().end);
  if (found.form == Form::kInline) {
    // The entry and one comma beside it, with the blank space between.
    size_t after = end;
    while (after < text.size() && blank(text[after])) ++after;
    if (after < text.size() && text[after] == ',') {
      ++after;
      while (after < text.size() && blank(text[after])) ++after;
      end = after;
    } else {
      size_t before = begin;
      while (before > 0 && blank(text[before - 1])) --before;
      if (before > 0 && text[before - 1] == ',') begin = before - 1;
    }
  } else {
    // The whole line: what precedes a key on its line is blank space or
    // the rest of its dotted key, what follows its value a comment.
    begin = at.line_start(begin);
    end = at.next_line(end);
  }
  std::string out = std::string(text.substr(0, begin)) + std::string(text.substr(end));
  parse_settings_text(out, file);
  return out;
}

std::string toml_remove_table(std::string_view text, const fs::path& file,
                              const std::vector<std::string>& path) {
  const Parsed parsed(text, file, TomlPlace{path, {}});
  if (parsed.walk.depth < path.size()) return std::string(text);
  const Found& found = parsed.walk.found;
  refuse_inside_inline(found, file);
  const Positions& at = parsed.at;
  std::vector<Span> spans;
  if (found.form == Form::kInline) {
    spans.push_back({at.line_start(at.offset(found.key_region.begin)),
                     at.next_line(at.offset(found.table->source().end))});
  } else {
    std::vector<size_t> headers;
    header_starts(parsed.document, text, at, headers);
    std::sort(headers.begin(), headers.end());
    table_spans(*found.table, text, at, headers, spans);
  }
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged{spans.front()};
  for (const Span& span : spans) {
    if (span.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  // What is left of the file ends with its last kept line, not blank ones.
  if (merged.back().end == text.size()) {
    Span& last = merged.back();
    while (last.begin > at.first_line()) {
      const size_t above = at.line_start(last.begin - 1);
      if (!blank_line(text, above, last.begin)) break;
      last.begin = above;
    }
  }
  std::string out;
  size_t from = 0;
  for (const Span& span : merged) {
    out += text.substr(from, span.begin - from);
    from = span.end;
  }
  out += text.substr(from);
  parse_settings_text(out, file);
  return out;
}

}  // namespace velkor
