// Where things stand in the settings file's text, for its line editor
// (toml_edit.hpp): the parser's source positions turned into byte offsets,
// how each table is written (a section, dotted keys, an inline table), the
// table at a path and the lines that write a table. Nothing here changes the
// text.
//
// Thread: pure functions, safe from any thread.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::toml_places {

inline constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The text of the file and where its lines begin, to turn the parser's
// positions (line and column, both from 1, columns counted in characters,
// a leading byte order mark not counted) into byte offsets. It keeps a view
// of the text, which must outlive it.
class Positions {
 public:
  explicit Positions(std::string_view text);

  // The byte offset of `where`; throws std::logic_error when it is off the
  // text.
  size_t offset(const toml::source_position& where) const;

  // The offset where the text's first line begins (after a byte order mark).
  size_t first_line() const { return starts_.front(); }

  // The offset where the line holding `at` begins.
  size_t line_start(size_t at) const;

  // The offset just after the line end of the line holding `at` (the end of
  // the text when that line has none).
  size_t next_line(size_t at) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// Whether `c` is blank space within a line.
inline bool blank(char c) { return c == ' ' || c == '\t'; }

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

// Whether a child of a table is written where its table is (a value after
// its key, or a table made by a dotted key) rather than under a header of
// its own further on.
bool in_place(const toml::key& key, const toml::node& value, std::string_view text,
              const Positions& at);

// The table at `path`, or the deepest table on the way and the number of
// parts found.
struct Walk {
  Found found;
  size_t depth = 0;
};

// Follows `path` from the root of `document`. Throws std::runtime_error
// naming `file` and the line when a part of it holds something other than a
// table.
Walk find_table(const toml::table& document, const std::vector<std::string>& path,
                std::string_view text, const Positions& at, const std::filesystem::path& file);

// The offset just after the last character written in place for `table`:
// its values and, through its dotted sub-tables, theirs; npos when nothing
// is written in place.
size_t section_end(const toml::table& table, std::string_view text, const Positions& at);

// The document and the table at a path of the text `text`, parsed as the
// settings file (throws as `parse_settings_text`, or as `find_table`). It
// stays where it was built: the table found points into the document, and
// the positions view `text`.
struct Parsed {
  Parsed(std::string_view text, const std::filesystem::path& file,
         const std::vector<std::string>& path);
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

// Whether the line [begin, end) holds only blank space.
bool blank_line(std::string_view text, size_t begin, size_t end);

// The offsets where every `[header]` and `[[header]]` of the document
// opens, added to `starts` (unsorted).
void header_starts(const toml::table& table, std::string_view text, const Positions& at,
                   std::vector<size_t>& starts);

// The spans of every line that writes a part of `table`, added to `spans`:
// its sections and those of its sub-tables (each with the comment lines
// right above its header, bar those right above the next header, given in
// `headers`, sorted), and the lines of its values written elsewhere (dotted
// keys), their comments included.
void table_spans(const toml::table& table, std::string_view text, const Positions& at,
                 const std::vector<size_t>& headers, std::vector<Span>& spans);

}  // namespace velkor::toml_places
