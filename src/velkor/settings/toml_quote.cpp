// TOML's quoting of texts and keys.
#include "velkor/settings/toml_quote.hpp"

#include <algorithm>
#include <stdexcept>

#include "velkor/text_escape.hpp"
#include "velkor/utf8.hpp"

namespace velkor {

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
  // Any byte outside the bare set, any non-ASCII byte included, sends the key through toml_string,
  // which may throw.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(key) : toml_string(key);
}

}  // namespace velkor
