/*
 * Checks UTF-8 by decoding one character at a time: is_utf8 steps through the text by each length
 * that utf8_char_length returns and fails on the first 0.
 */
#include "velkor/utf8.hpp"

namespace velkor {

size_t utf8_char_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  // 0x7F >> length keeps the lead byte's payload bits; for the three-byte lead 0xE2, 0x0F masks it
  // down to 2.
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // least rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = utf8_char_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velkor
