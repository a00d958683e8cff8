// Reading UTF-8 by hand, so that the core and the portable supervisor need
// no platform library for it.
//
// Thread: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkor {

// The length in bytes (1 to 4) of the well-formed UTF-8 character that
// begins at `text[at]`, or 0 when the bytes there are not one: a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a
// code point past U+10FFFF. `at` must be less than `text.size()`.
size_t utf8_char_length(std::string_view text, size_t at);

// Whether `text` is UTF-8 throughout.
bool is_utf8(std::string_view text);

}  // namespace velkor
