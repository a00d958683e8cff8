// The settings file of the test's HOME (~/.config/velkor/config.toml), put
// in place as a test needs it.
//
// Thread: the test's thread.
#pragma once

#include <optional>
#include <string>

namespace velkor::test {

// Empties the settings folder (the settings file and anything beside it,
// the guide's done marker too), then writes `text` as the settings file
// unless it is none.
void write_config(const std::optional<std::string>& text);

}  // namespace velkor::test
