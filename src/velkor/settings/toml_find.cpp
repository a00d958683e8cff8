// Finding places in the settings file's text: offsets, forms of tables,
// the table at a path, the lines that write a table.
#include "velkor/settings/toml_find.hpp"

#include <algorithm>
#include <stdexcept>

#include "velkor/settings/settings_toml.hpp"

namespace velkor::toml_places {
namespace fs = std::filesystem;

Positions::Positions(std::string_view text) : text_(text) {
  starts_.push_back(text.starts_with(BOM) ? BOM.size() : 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

size_t Positions::offset(const toml::source_position& where) const {
  if (where.line == 0 || where.line > starts_.size())
    throw std::logic_error("position off the text");
  size_t at = starts_[where.line - 1];
  for (toml::source_index column = 1; column < where.column && at < text_.size(); ++column) {
    ++at;
    while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

size_t Positions::line_start(size_t at) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), at);
  return *std::prev(it);
}

size_t Positions::next_line(size_t at) const {
  const size_t end = text_.find('\n', at);
  return end == std::string_view::npos ? text_.size() : end + 1;
}

namespace {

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

// Whether the line [begin, end) holds only a comment.
bool comment_line(std::string_view text, size_t begin, size_t end) {
  while (begin < end && blank(text[begin])) ++begin;
  return begin < end && text[begin] == '#';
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

}  // namespace

bool blank_line(std::string_view text, size_t begin, size_t end) {
  while (begin < end && (blank(text[begin]) || text[begin] == '\r' || text[begin] == '\n')) ++begin;
  return begin == end;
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

Parsed::Parsed(std::string_view text, const fs::path& file, const std::vector<std::string>& path)
    : at(text),
      document(parse_settings_text(text, file)),
      walk(find_table(document, path, text, at, file)) {}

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

}  // namespace velkor::toml_places
