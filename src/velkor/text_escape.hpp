// The short escapes that JSON strings and TOML basic strings share.
//
// Thread: pure functions; any thread.
#pragma once

#include <string_view>

namespace velkor {

// The two-character escape both formats write for `c` inside a quoted
// string: \" \\ \b \t \n \f \r; empty for any other character, which the
// caller writes raw or as a \u escape by its own format's rules.
constexpr std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace velkor
