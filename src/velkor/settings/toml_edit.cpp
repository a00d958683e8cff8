// The settings file's line editor: finds a key through the parser's source
// positions (toml_find.hpp) and splices its text, so that nothing else of
// the file moves.
#include "velkor/settings/toml_edit.hpp"

#include <algorithm>
#include <stdexcept>

#include "velkor/settings/settings_toml.hpp"
#include "velkor/settings/toml_find.hpp"

namespace velkor {
namespace fs = std::filesystem;
using namespace toml_places;

namespace {

// Gives "\r\n" when the first line ends in CR LF, else "\n"; a file with no line end at all gets
// "\n". For "a = 1\r\nb", the first '\n' is at 6 and text[5] is '\r', so "\r\n".
std::string line_end_of(std::string_view text) {
  const size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// Each part is written as toml_key writes it and joined with dots, so {"programs", "vim"} gives a
// header of those two keys between brackets.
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
  // The new line copies the blank characters that open the line holding `after`, so it lines up
  // with its neighbour.
  if (indent) {
    size_t i = at.line_start(after);
    while (i < text.size() && blank(text[i])) prefix += text[i++];
  }
  // The new line goes in at the start of the line after the one holding `after`, or at the end of
  // the text when that line is the last.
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

// The new section follows the file's content after one blank line. A file that is empty or holds
// only a byte order mark gets the header straight away, after that mark.
std::string append_section(std::string_view text, const std::vector<std::string>& path,
                           const std::string& entry) {
  const std::string eol = line_end_of(text);
  std::string out(text);
  const bool empty = text.empty() || text == BOM;
  // The first addition ends an unfinished last line; the second leaves the blank line before the
  // header.
  if (!empty && text.back() != '\n') out += eol;
  if (!empty) out += eol;
  return out + header_of(path) + eol + entry + eol;
}

// section_end gives npos when the table has no entry to follow. Each form then picks its own
// place, and a dotted table without one reaches the throw below.
std::string insert_entry(std::string_view text, const Positions& at, const Found& found,
                         const std::vector<std::string>& path, const std::string& entry) {
  const toml::table& table = *found.table;
  const size_t end = section_end(table, text, at);
  switch (found.form) {
    case Form::kRoot: {
      if (end != std::string_view::npos) return insert_line_after(text, at, end, entry, true);
      // The byte order mark stays first, so the entry goes right after it.
      const size_t start = text.starts_with(BOM) ? BOM.size() : 0;
      return std::string(text.substr(0, start)) + entry + line_end_of(text) +
             std::string(text.substr(start));
    }
    case Form::kSection:
      if (end != std::string_view::npos) return insert_line_after(text, at, end, entry, true);
      // An empty section takes its entry on the line after its header, without copying the
      // header's indentation.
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
      // The source end lies one past the closing brace, so `close` is the brace itself.
      const size_t close = at.offset(table.source().end) - 1;
      if (end == std::string_view::npos) {
        const size_t open = at.offset(table.source().begin);
        // An inline table with no entry has its braces rewritten whole as "{ entry }".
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

void refuse_inside_inline(const Found& found, const fs::path& file) {
  if (found.inside_inline && found.form != Form::kInline) {
    throw std::runtime_error(file.string() +
                             ": cette table est écrite dans une table en ligne { … } "
                             "que je ne sais pas modifier");
  }
}

}  // namespace

std::string toml_set(std::string_view text, const fs::path& file, const TomlPlace& place,
                     std::string_view value) {
  const Parsed parsed(text, file, place.table);
  const Positions& at = parsed.at;
  const std::string entry = toml_key(place.key) + " = " + std::string(value);
  std::string out;
  // The walk stopped before the end of the path, so at least one table on it is missing.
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
      // Only the characters of the old value are replaced, so the key's spelling, its spacing and
      // a trailing comment stay as they were.
      const size_t begin = at.offset(node.source().begin);
      const size_t end = at.offset(node.source().end);
      out = std::string(text.substr(0, begin)) + std::string(value) + std::string(text.substr(end));
    } else {
      out = insert_entry(text, at, found, place.table, entry);
    }
  }
  // The edit must read back as the value asked for.
  const toml::table again = parse_settings_text(out, file);
  // The expected value comes from the same TOML text, so "1" must read back as an integer and
  // "1.0" as a float.
  const toml::table expected = toml::parse("v = " + std::string(value));
  const toml::table* table = &again;
  // A path part that is not a table yields null, and the edit is refused.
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
  const Parsed parsed(text, file, place.table);
  // A missing table or a missing key leaves the text as it is.
  if (parsed.walk.depth < place.table.size()) return std::string(text);
  const Found& found = parsed.walk.found;
  refuse_inside_inline(found, file);
  const auto it = found.table->find(place.key);
  if (it == found.table->end()) return std::string(text);
  const toml::node& node = it->second;
  const Positions& at = parsed.at;
  // Unlike toml_set, this accepts an array value; a table, or an entry that in_place rejects, is
  // refused.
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
      // For the last entry, the comma before it goes: removing b from "{ a = 1, b = 2 }" takes
      // from the ',' at 7 to 14 and leaves "{ a = 1 }".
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
  // The result is parsed only to throw when it no longer reads; the table is discarded.
  parse_settings_text(out, file);
  return out;
}

std::string toml_remove_table(std::string_view text, const fs::path& file,
                              const std::vector<std::string>& path) {
  const Parsed parsed(text, file, path);
  if (parsed.walk.depth < path.size()) return std::string(text);
  const Found& found = parsed.walk.found;
  refuse_inside_inline(found, file);
  const Positions& at = parsed.at;
  std::vector<Span> spans;
  if (found.form == Form::kInline) {
    // An inline table goes with every line from its key's line through the line of its closing
    // brace.
    spans.push_back({at.line_start(at.offset(found.key_region.begin)),
                     at.next_line(at.offset(found.table->source().end))});
  } else {
    std::vector<size_t> headers;
    header_starts(parsed.document, text, at, headers);
    // table_spans receives the header starts in file order.
    std::sort(headers.begin(), headers.end());
    table_spans(*found.table, text, at, headers, spans);
  }
  if (spans.empty()) return std::string(text);
  // The spans are sorted by start, and spans that overlap or touch are merged, so each removed
  // byte is counted once when the kept gaps are copied.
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
  // Copies the text between removed spans, then whatever follows the last one.
  for (const Span& span : merged) {
    out += text.substr(from, span.begin - from);
    from = span.end;
  }
  out += text.substr(from);
  parse_settings_text(out, file);
  return out;
}

}  // namespace velkor
