// POSIX shell quoting for the arguments the daemon places into lines it types
// into a user's shell.
//
// Thread: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// Quotes `text` as one shell word: the empty text becomes '' ; a text made
// only of ASCII letters, digits and the characters _@%+=:,./- is left as it
// is; any other text is wrapped in single quotes, each single quote inside
// it written as '"'"' .
std::string shell_quote(std::string_view text);

}  // namespace velkor
