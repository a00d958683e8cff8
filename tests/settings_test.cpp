// Settings: the file laid over the defaults.
#include "velkor/settings/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/config_file.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/bindings.hpp"
#include "velkor/settings/settings_error.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;

using test::write_config;

// Loads the settings file `file`: the error of type `Error` that loading
// throws, or none (and the test fails) when it loads.
template <typename Error>
std::optional<Error> load_error(const std::string& file) {
  write_config(file);
  try {
    load_config();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return std::nullopt;
}

// A key of `parts` dotted parts: a.a.a...
std::string dotted_key(int parts) {
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

Settings with(const std::function<void(Settings&)>& change) {
  Settings expected = DEFAULT_CONFIG;
  change(expected);
  return expected;
}

TEST(Settings, DefaultsHoldSeventeenBindingsInOrder) {
  ASSERT_EQ(DEFAULT_CONFIG.buttons.size(), 17u);
  EXPECT_EQ(DEFAULT_CONFIG.buttons.front(), (std::pair<std::string, std::string>{"up", "focus_up"}));
  EXPECT_EQ(DEFAULT_CONFIG.buttons.back(), (std::pair<std::string, std::string>{"l2", "split_claude"}));
  EXPECT_EQ(DEFAULT_CONFIG.binding("start"), nullptr);
  EXPECT_EQ(DEFAULT_CONFIG.options.projects_root, "~/Koruvan/DEV");
  EXPECT_EQ(DEFAULT_CONFIG.options.exit_timeout_seconds, 10.0);
  EXPECT_EQ(DEFAULT_CONFIG.options.push_to_talk_keycode, std::nullopt);
}

TEST(Settings, FileIsLaidOverDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Settings expected;
  };
  const Case cases[] = {
      {"no file", std::nullopt, DEFAULT_CONFIG},
      {"empty file", "", DEFAULT_CONFIG},
      {"buttons only", "[buttons]\nsouth = \"escape\"\n",
       with([](Settings& s) { s.buttons[8].second = "escape"; })},
      {"added binding goes last", "[buttons]\nl3 = \"close_pane\"\n",
       with([](Settings& s) { s.buttons.emplace_back("l3", "close_pane"); })},
      {"new names in file order, defaults in place",
       "[buttons]\nr3 = \"split\"\nup = \"arrow_up\"\nl3 = \"close_pane\"\nguide = \"\"\n",
       with([](Settings& s) {
         s.buttons[0].second = "arrow_up";
         s.buttons.emplace_back("r3", "split");
         s.buttons.emplace_back("l3", "close_pane");
         s.buttons.emplace_back("guide", "");
       })},
      {"dotted keys count too", "buttons.start = \"enter\"\nbuttons.l3 = \"split\"\n",
       with([](Settings& s) {
         s.buttons.emplace_back("start", "enter");
         s.buttons.emplace_back("l3", "split");
       })},
      {"tilde stays unexpanded", "projects_root = \"~/code\"\n",
       with([](Settings& s) { s.set("projects_root", std::string("~/code")); })},
      {"key code", "push_to_talk_keycode = 49\n",
       with([](Settings& s) { s.set("push_to_talk_keycode", std::int64_t{49}); })},
      {"unknown key is kept", "colour = \"blue\"\n",
       with([](Settings& s) { s.set("colour", std::string("blue")); })},
      {"integer where a float was", "close_tab_hold_seconds = 2\n",
       with([](Settings& s) { s.set("close_tab_hold_seconds", std::int64_t{2}); })},
      {"scalars replaced whole", "nintendo_labels = false\nright_stick_scroll = \"page\"\n",
       with([](Settings& s) {
         s.set("nintendo_labels", false);
         s.set("right_stick_scroll", std::string("page"));
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.file);
    EXPECT_EQ(load_config(), c.expected);
  }
  write_config(std::nullopt);
}

// Values are typed once, as the file loads: an integer where a number is
// read, a float where a key code is; a value of the wrong kind names its
// key (and the line) and takes the default.
TEST(Settings, TypedReadsConvertOrNameTheKey) {
  write_config("close_tab_hold_seconds = 2\npush_to_talk_keycode = 49.0\nscroll_slowest_seconds = \"x\"\n");
  std::vector<std::string> problems;
  const Settings s = load_config(&problems);
  EXPECT_EQ(s.options.close_tab_hold_seconds, 2.0);
  EXPECT_EQ(s.options.push_to_talk_keycode, 49);
  EXPECT_EQ(s.options.scroll_slowest_seconds, 0.15);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("config.toml:3: scroll_slowest_seconds"), std::string::npos)
      << problems[0];
  write_config(std::nullopt);
}

// A file that cannot be used is refused in French, naming the file (with
// "~" for the home folder) and the line; a refusal of the parser has a
// detail for the log with the column too, in French as well.
TEST(Settings, BadFilesFailInFrenchWithFileAndLine) {
  struct Case {
    const char* name;
    std::string file;
    std::string message_part;
    std::string detail_part;  // empty: a refusal of our own, no detail
  };
  const std::string path = "~/.config/velkor/config.toml";
  const Case cases[] = {
      {"syntax error", "a = 1\nb = = 2\n", path + ":2: ", path + ":2:5: "},
      {"a missing closing quote", "a = 1\nprojects_root = \"~/x\nb = 2\n",
       path + ":2: il manque le guillemet fermant d'un texte",
       path + ":2:21: il manque le guillemet fermant d'un texte"},
      {"a missing closing quote at the end", "a = \"x", path + ":1: il manque le guillemet fermant",
       path + ":1:7: il manque le guillemet fermant"},
      {"a missing closing quote, literal string", "a = 'x\n", path + ":1: il manque le guillemet",
       path + ":1:7: il manque le guillemet"},
      {"a raw control character in a string", "a = \"x\x01y\"\n",
       path + ":1: un texte contient un caractère de contrôle", path + ":1:7: un texte contient"},
      {"not UTF-8", "name = \"caf\xe9\"\n", path + ":1:", path + ":1:"},
      {"duplicate key", "a = 1\na = 2\n", path + ":2: « a » est défini deux fois",
       path + ":2:5: « a » est défini deux fois"},
      {"no value", "[buttons]\nsouth =\n", path + ":2: il manque une valeur après « = »",
       path + ":2:8: il manque une valeur"},
      {"an unquoted text", "south = escape\n", path + ":1: valeur incomprise",
       path + ":1:9: valeur incomprise"},
      {"an unclosed header", "[buttons\nsouth = \"x\"\n", path + ":1: il manque le « ] »",
       path + ":1:9: il manque le « ] »"},
      {"dotted key too long", dotted_key(50000) + " = 1\n", path + ":1: une clé de plus de", ""},
      {"nesting too deep", "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       path + ":1: plus de 128", ""},
      {"file too large", "a = \"" + std::string(2 << 20, 'x') + "\"\n",
       "je ne peux pas lire " + path + " : le fichier dépasse", ""},
      // Where the TOML parser's whitespace test meets a character outside
      // ASCII it has undefined behaviour (found by the settings fuzzer).
      {"a character outside ASCII in a bare word", "A \xEF\xBB\x8D=A \"\\uk",
       path + ":1: un caractère hors ASCII", ""},
      {"in a quoted key", "x = 1\n\"caf\xC3\xA9\" = 1\n", path + ":2: un caractère hors ASCII", ""},
      {"in a quoted key of a table header", "[a.'\xC3\xA9t\xC3\xA9']\n",
       path + ":1: un caractère hors ASCII", ""},
      {"in an inline table's key", "t = {a = 1, \"\xC3\xA9\" = 2}\n",
       path + ":1: un caractère hors ASCII", ""},
      {"after a number", "a = 1\xC3\xA9\n", path + ":1: un caractère hors ASCII", ""},
      {"after a line-ending backslash", "a = \"\"\"x \\\n  \xC3\xA9\"\"\"\n",
       path + ":2: un caractère hors ASCII", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SettingsError> error = load_error<SettingsError>(c.file);
    if (!error) continue;
    EXPECT_EQ(std::string(error->what()).find(c.message_part), 0u) << error->what();
    EXPECT_EQ(std::string(error->what()).find("Error"), std::string::npos) << error->what();
    if (c.detail_part.empty()) {
      EXPECT_EQ(error->detail(), "");
    } else {
      EXPECT_EQ(error->detail().find(c.detail_part), 0u) << error->detail();
      EXPECT_EQ(error->detail().find("Error"), std::string::npos) << error->detail();
    }
  }
  write_config(std::nullopt);
}

// No escape sequence starts with a character outside ASCII, and the TOML
// parser tests the character after a backslash in a multi-line string for
// whitespace, which has undefined behaviour for many such characters
// (U+FEEF, found by the settings fuzzer): any of them after a backslash in
// a basic string is refused before the parser, with its line.
TEST(Settings, ABackslashBeforeACharacterOutsideAsciiIsRefused) {
  struct Case {
    const char* name;
    std::string file;
    int line;
  };
  const Case cases[] = {
      {"U+FEEF in a multi-line string", "a = \"\"\"\\\xEF\xBB\xAF\"\"\"\n", 1},
      {"U+FEEF in a string", "x = 1\na = \"\\\xEF\xBB\xAF\"\n", 2},
      {"after white space", "a = \"\"\"x\\ \t\xEF\xBB\xAF\"\"\"\n", 1},
      {"a two-byte character", "a = \"\"\"\n\n\\\xC3\xA9\"\"\"\n", 3},
      {"a four-byte character", "a = \"\\\xF0\x9F\x98\x80\"\n", 1},
      {"a whitespace character outside ASCII", "a = \"\"\"\\\xE3\x80\x80\n\"\"\"\n", 1},
      {"in an array", "[buttons]\nsouth = [\"x\", \"\\\xC2\xA0\"]\n", 2},
  };
  const std::string path = "~/.config/velkor/config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::runtime_error> error = load_error<std::runtime_error>(c.file);
    if (!error) continue;
    EXPECT_EQ(std::string(error->what())
                  .find(path + ":" + std::to_string(c.line) +
                        ": une barre oblique inverse suivie d'un caractère hors ASCII"),
              0u)
        << error->what();
  }
  // An escaped backslash before such a character is a backslash and the
  // character.
  write_config(
      "projects_root = \"~/a\\\\\xC3\xA9\"\n"
      "new_session_command = \"\"\"\\\\\xEF\xBB\xAF\"\"\"\n");
  const Settings settings = load_config();
  EXPECT_EQ(settings.options.projects_root, "~/a\\\xC3\xA9");
  EXPECT_EQ(settings.options.new_session_command, "\\\xEF\xBB\xAF");
  write_config(std::nullopt);
}

TEST(Settings, DotsInsideStringsAndCommentsAreNotKeyParts) {
  std::string many_dots(5000, '.');
  write_config("projects_root = \"" + many_dots + "\"\n# " + many_dots + "\nx = '''" + many_dots +
               "'''\n");
  EXPECT_EQ(load_config().options.projects_root, many_dots);
  write_config(std::nullopt);
}

TEST(Settings, TextOutsideAsciiInValuesAndCommentsIsRead) {
  write_config(
      "\xEF\xBB\xBFprojects_root = \"~/Caf\xC3\xA9\"  # d\xC3\xA9j\xC3\xA0\n"
      "new_session_command = '''\xC3\xA9\n\xEF\xBB\x8D'''\n"
      "[buttons]\nsouth = \"\xC3\xA9\" # \xEF\xBB\x8D\nl1 = [\"\xC3\xA9\", {k = \"\xC3\xA9\"}]\n");
  const Settings settings = load_config();
  EXPECT_EQ(settings.options.projects_root, "~/Caf\xC3\xA9");
  EXPECT_EQ(settings.options.new_session_command, "\xC3\xA9\n\xEF\xBB\x8D");
  EXPECT_EQ(*settings.binding("south"), "\xC3\xA9");
  write_config(std::nullopt);
}

TEST(Settings, AFolderInPlaceOfTheFileIsAnError) {
  write_config(std::nullopt);
  fs::create_directories(paths().CONFIG_PATH);
  EXPECT_THROW(load_config(), std::runtime_error);
  fs::remove_all(paths().CONFIG_PATH);
}

TEST(Settings, CallsReturnIndependentMaps) {
  write_config(std::nullopt);
  Settings first = load_config();
  first.bind("south", "escape");
  first.set("projects_root", std::string("/elsewhere"));
  const Settings second = load_config();
  EXPECT_EQ(*second.binding("south"), "enter");
  EXPECT_EQ(second, DEFAULT_CONFIG);
  EXPECT_EQ(*DEFAULT_CONFIG.binding("south"), "enter");
}

// Settings of the wrong kind, or texts a key does not take, are found once,
// at load, each with one line in French naming the file, the line, the key
// and what it takes, and take the settings table's rule (the value its
// readers fall back to), so that no use fails later. Bindings are checked
// beside them (check_bindings).
TEST(Settings, WrongKindsAreReportedOnceAndFallBack) {
  const std::vector<std::string_view> known = {"south", "east", "up", "down", "left", "right",
                                               "l1", "r1", "l2", "r2", "north", "west", "back",
                                               "stick_up", "stick_down", "stick_left",
                                               "stick_right", "start"};
  const std::string file = paths().CONFIG_PATH.string();
  const std::string shown = shown_path(paths().CONFIG_PATH);
  const std::string defaults = " ; la valeur par défaut s'applique";
  struct Case {
    std::string toml;
    std::vector<std::string> lines;
    std::function<void(const Settings&)> check;
  };
  const Case cases[] = {
      {"right_stick_scroll = false\n",
       {shown +
        ":1: right_stick_scroll vaut « wheel », « page » ou « off » ; le défilement est coupé"},
       [](const Settings& s) { EXPECT_EQ(s.options.right_stick_scroll, "off"); }},
      {"\nright_stick_scroll = \"sideways\"\n",
       {shown +
        ":2: right_stick_scroll vaut « wheel », « page » ou « off » ; le défilement est coupé"},
       [](const Settings& s) { EXPECT_EQ(s.options.right_stick_scroll, "off"); }},
      {"push_to_talk_mode = 3\n",
       {shown + ":1: push_to_talk_mode vaut « claude » ou « key » ; le push-to-talk passe par une "
                "touche"},
       [](const Settings& s) { EXPECT_NE(s.options.push_to_talk_mode, "claude"); }},
      {"stick_repeat_slowest_seconds = \"fast\"\nnintendo_labels = \"yes\"\n",
       {shown + ":2: nintendo_labels vaut true ou false" + defaults,
        shown + ":1: stick_repeat_slowest_seconds attend un nombre" + defaults},
       [](const Settings& s) {
         EXPECT_EQ(s.options.stick_repeat_slowest_seconds, 0.12);
         EXPECT_TRUE(s.options.nintendo_labels);
       }},
      // The rumble's switches: absent, they are on; of the wrong kind, the
      // default (on) applies, as the daemon reads them at each bell.
      {"rumble_on_bell = \"no\"\n",
       {shown + ":1: rumble_on_bell vaut true ou false" + defaults},
       [](const Settings& s) {
         EXPECT_TRUE(s.options.rumble_on_bell);
         EXPECT_TRUE(s.options.rumble_on_long_press);
       }},
      // The lightbar while a pane waits: on unless the file says false.
      {"light_on_bell = 0\n",
       {shown + ":1: light_on_bell vaut true ou false" + defaults},
       [](const Settings& s) { EXPECT_TRUE(s.options.light_on_bell); }},
      {"light_on_bell = false\n",
       {},
       [](const Settings& s) { EXPECT_FALSE(s.options.light_on_bell); }},
      {"push_to_talk_keycode = \"space\"\n",
       {shown + ":1: push_to_talk_keycode attend un nombre ; aucune touche n'est envoyée"},
       [](const Settings& s) { EXPECT_EQ(s.options.push_to_talk_keycode, std::nullopt); }},
      {"[buttons]\nsouth = 1\nsouht = \"enter\"\n",
       {file + ": buttons.south should be a text (an action name); the button does nothing",
        file + ": buttons.souht names no controller button; it never fires"},
       [](const Settings& s) { EXPECT_EQ(*s.binding("south"), ""); }},
      {"buttons = \"none\"\n",
       {file + ": buttons should be a table; the default bindings apply"},
       [](const Settings& s) { EXPECT_EQ(s.buttons, DEFAULT_CONFIG.buttons); }},
      {"close_tab_hold_seconds = 2\nright_stick_scroll = \"page\"\n", {}, [](const Settings&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    write_config(c.toml);
    std::vector<std::string> lines;
    Settings settings = load_config(&lines);
    for (std::string& line : check_bindings(settings, paths().CONFIG_PATH, known))
      lines.push_back(std::move(line));
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    c.check(settings);
    // A reader that asks for no lines reads the same values.
    EXPECT_EQ(load_config(), settings);
  }
  write_config(std::nullopt);
}

}  // namespace
}  // namespace velkor
