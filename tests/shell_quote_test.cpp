// Shell quoting: the fixed cases, and random texts that /bin/sh must read
// back unchanged.
#include "velkor/shell_quote.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace velkor {
namespace {

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"/home/u/Projects/app-2", "/home/u/Projects/app-2"},
      {"a_b@c%d+e=f:g,h.i", "a_b@c%d+e=f:g,h.i"},
      {"a b", "'a b'"},
      {"it's", "'it'\"'\"'s'"},
      {"'", "''\"'\"''"},
      {"$HOME", "'$HOME'"},
      {"~", "'~'"},
      {"é", "'é'"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
}

// Runs /bin/sh -c `script` and returns what it printed.
std::string sh_output(const std::string& script) {
  test::RunResult result = test::run_program({"/bin/sh", "-c", script});
  EXPECT_EQ(result.status, 0);
  return result.out;
}

TEST(ShellQuote, ShellReadsRandomTextsBackUnchanged) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(1, 255), length(0, 24), pick(0, 3);
  const std::string favourites = "'\"\\$`!*?[]{}~#&;|<> \t\n";
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      text += pick(random) == 0 ? favourites[byte(random) % favourites.size()]
                                : static_cast<char>(byte(random));
    }
    texts.push_back(text);
  }
  // One shell prints every word followed by a NUL byte.
  std::string script = "printf '%s\\000'";
  for (const std::string& text : texts) {
    script += ' ';
    script += shell_quote(text);
  }
  std::string expected;
  for (const std::string& text : texts) expected += text + '\0';
  EXPECT_EQ(sh_output(script), expected);
}

}  // namespace
}  // namespace velkor
