/*
 * Runs place() under three values of the variable, each set by its own ScopedEnv: the absolute
 * value, the relative "relative", and unset. The first expects under_absolute and the other two
 * expect fallback; each failure message names the variable and its value, or (unset).
 */
#include "support/xdg_home.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/scoped_env.hpp"

namespace velkor::test {

void expect_follows_xdg_home(const char* name, const std::function<std::filesystem::path()>& place,
                             const std::string& absolute,
                             const std::filesystem::path& under_absolute,
                             const std::filesystem::path& fallback) {
  const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
      {absolute, under_absolute},
      {"relative", fallback},
      {std::nullopt, fallback},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedEnv env(name, value);
    EXPECT_EQ(place(), expected) << name << "=" << value.value_or("(unset)");
  }
}

}  // namespace velkor::test
