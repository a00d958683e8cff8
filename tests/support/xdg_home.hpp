// Checking a file's place against an XDG base-directory variable
// (XDG_CONFIG_HOME, XDG_STATE_HOME): an absolute value is followed, a
// relative one is ignored as if unset.
//
// Thread: the test's thread (it sets the process's environment).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velkor::test {

// Expects `place()` to be `under_absolute` while the variable `name` is
// `absolute`, and `fallback` while it is relative and while it is unset.
// The variable is put back as it was.
void expect_follows_xdg_home(const char* name, const std::function<std::filesystem::path()>& place,
                             const std::string& absolute,
                             const std::filesystem::path& under_absolute,
                             const std::filesystem::path& fallback);

}  // namespace velkor::test
