// The sheet of controls' edits of the settings file: each one changes only
// the text of its key (checked byte for byte) and the result reads back
// through `load_config`; a file or a value that does not fit is refused and
// the file stays as it was.
#include "velkor/settings/controls_edit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/config_file.hpp"
#include "support/text_file.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/settings/toml_edit.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

using test::read_text;
using test::write_config;

using Edit = std::function<bool(const fs::path&)>;

// Captures button and action by value, so the returned Edit owns its strings and can be applied
// again after this call returns; each case applies its edit twice.
Edit bind(std::string button, std::string action) {
  return [=](const fs::path& file) { return write_binding(file, button, action); };
}
// An empty `button` resets every binding, as the "reset all" cases show; a set one resets only
// that button.
Edit reset(std::optional<std::string> button) {
  return [=](const fs::path& file) {
    // The string_view points into the lambda's own captured copy of `button`, so it stays valid
    // for as long as the Edit lives.
    return reset_bindings(file, button ? std::optional<std::string_view>(*button) : std::nullopt);
  };
}
// `value` carries whichever kind the setting needs: the cases pass a bool, a text or an int64.
Edit setting(std::string key, SettingValue value) {
  return [=](const fs::path& file) { return write_setting(file, key, value); };
}

// What `load_config` must then read: a button's action or a setting's value.
struct Reads {
  // A key starting with "buttons." is checked through Settings::binding, any other one through
  // setting_row and option_value.
  std::string key;                    // "buttons.<name>" or a setting
  // An expected value of none means `binding` must return a null pointer.
  std::optional<SettingValue> value;  // none: no binding at all
};

// Writes `before` as the settings file (none: no file), applies `edit` and
// expects it to say it changed the file into `after`, byte for byte.
void expect_edit(const std::optional<std::string>& before, const Edit& edit,
                 const std::string& after) {
  write_config(before);
  // The edit reports whether it changed the file, so a first application is expected to report
  // true.
  EXPECT_TRUE(edit(paths().CONFIG_PATH));
  // The comparison is of raw bytes, so CR LF line ends, a leading mark and a missing final line
  // end all have to survive.
  EXPECT_EQ(read_text(paths().CONFIG_PATH), after);
}

// Put in front of the file in one case; the expected text keeps these bytes first and inserts the
// new root key after them.
const std::string BOM = "\xEF\xBB\xBF";

TEST(ControlsEdit, ChangesOnlyTheKeyAndReadsBack) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no settings file
    Edit edit;
    std::string after;
    Reads reads;
  };
  // The header comment, the comment line inside the section, the indented single-quoted key, the
  // blank line and the next section must all come through untouched; a key added after `  east`
  // copies its two-space indent.
  const std::string sheet =
      "# Mes boutons\n"
      "[buttons] # à moi\n"
      "# le bas\n"
      "south = \"enter\" # valider\n"
      "  east = 'escape'\n"
      "\n"
      "[autre]\n"
      "x = 1\n";
  const Case cases[] = {
      {"no file",
       std::nullopt,
       bind("south", "escape"),
       "[buttons]\nsouth = \"escape\"\n",
       {"buttons.south", std::string("escape")}},
      {"empty file",
       "",
       bind("south", "escape"),
       "[buttons]\nsouth = \"escape\"\n",
       {"buttons.south", std::string("escape")}},
      {"section with comments: a value replaced",
       sheet,
       bind("south", "escape"),
       "# Mes boutons\n[buttons] # à moi\n# le bas\nsouth = \"escape\" # valider\n"
       "  east = 'escape'\n\n[autre]\nx = 1\n",
       {"buttons.south", std::string("escape")}},
      {"section with comments: a key added after its last line",
       sheet,
       bind("l3", "close_pane"),
       "# Mes boutons\n[buttons] # à moi\n# le bas\nsouth = \"enter\" # valider\n"
       "  east = 'escape'\n  l3 = \"close_pane\"\n\n[autre]\nx = 1\n",
       {"buttons.l3", std::string("close_pane")}},
      {"empty section",
       "a = 1\n[buttons]\n\n[b]\n",
       bind("r3", "split"),
       "a = 1\n[buttons]\nr3 = \"split\"\n\n[b]\n",
       {"buttons.r3", std::string("split")}},
      {"section named only by its sub-table",
       "[buttons.extra]\nq = 1\n",
       bind("south", "split"),
       "[buttons.extra]\nq = 1\n\n[buttons]\nsouth = \"split\"\n",
       {"buttons.south", std::string("split")}},
      {"inline table: a value replaced",
       "buttons = { south = \"enter\", east = \"escape\" } # fin\nz = 2\n",
       bind("south", "tab_next"),
       "buttons = { south = \"tab_next\", east = \"escape\" } # fin\nz = 2\n",
       {"buttons.south", std::string("tab_next")}},
      {"inline table: a key added",
       "buttons = { south = \"enter\" } # fin\n",
       bind("l3", "split"),
       "buttons = { south = \"enter\", l3 = \"split\" } # fin\n",
       {"buttons.l3", std::string("split")}},
      {"empty inline table",
       "buttons = {}\n",
       bind("l3", "split"),
       "buttons = { l3 = \"split\" }\n",
       {"buttons.l3", std::string("split")}},
      {"dotted keys: a value replaced",
       "buttons.south = \"enter\"\n  \"buttons\" . east = \"escape\" # x\n[autre]\n",
       bind("east", "enter"),
       "buttons.south = \"enter\"\n  \"buttons\" . east = \"enter\" # x\n[autre]\n",
       {"buttons.east", std::string("enter")}},
      {"dotted keys: a key added with the same prefix",
       "buttons.south = \"enter\"\n  \"buttons\" . east = \"escape\" # x\n[autre]\n",
       bind("l3", "split"),
       "buttons.south = \"enter\"\n  \"buttons\" . east = \"escape\" # x\n  buttons.l3 = "
       "\"split\"\n"
       "[autre]\n",
       {"buttons.l3", std::string("split")}},
      {"CR LF line ends",
       "a = 1\r\n[buttons]\r\nsouth = \"enter\"\r\n",
       bind("l3", "split"),
       "a = 1\r\n[buttons]\r\nsouth = \"enter\"\r\nl3 = \"split\"\r\n",
       {"buttons.l3", std::string("split")}},
      {"CR LF, a new section",
       "a = 1\r\n",
       bind("south", "escape"),
       "a = 1\r\n\r\n[buttons]\r\nsouth = \"escape\"\r\n",
       {"buttons.south", std::string("escape")}},
      {"no final line end: a value replaced",
       "[buttons]\nsouth = \"enter\"",
       bind("south", "escape"),
       "[buttons]\nsouth = \"escape\"",
       {"buttons.south", std::string("escape")}},
      {"no final line end: a key added",
       "[buttons]\nsouth = \"enter\"",
       bind("l3", "split"),
       "[buttons]\nsouth = \"enter\"\nl3 = \"split\"",
       {"buttons.l3", std::string("split")}},
      {"no final line end: a new section",
       "a = 1",
       bind("south", "escape"),
       "a = 1\n\n[buttons]\nsouth = \"escape\"\n",
       {"buttons.south", std::string("escape")}},
      {"non-ASCII in comments and values before the key",
       "# réglages de Zoé ✓\nbuttons = { east = \"Échap ✓\", south = \"enter\" } # entrée ✓\n",
       bind("south", "escape"),
       "# réglages de Zoé ✓\nbuttons = { east = \"Échap ✓\", south = \"escape\" } # entrée ✓\n",
       {"buttons.south", std::string("escape")}},
      {"byte order mark, a new root key",
       BOM + "[buttons]\nsouth = \"enter\"\n",
       setting("nintendo_labels", false),
       BOM + "nintendo_labels = false\n[buttons]\nsouth = \"enter\"\n",
       {"nintendo_labels", false}},
      {"no binding",
       "[buttons]\nsouth = \"enter\"\n",
       bind("south", ""),
       "[buttons]\nsouth = \"\"\n",
       {"buttons.south", std::string()}},
      {"the long press of start",
       "# en-tête\nprojects_root = \"~/p\" # mes projets\n\n[buttons]\nsouth = \"enter\"\n",
       bind("start", "close_tab"),
       "# en-tête\nprojects_root = \"~/p\" # mes projets\nstart_hold_action = \"close_tab\"\n\n"
       "[buttons]\nsouth = \"enter\"\n",
       {"start_hold_action", std::string("close_tab")}},
      {"a text setting, escaped",
       "new_session_command = 'claude' # la commande\n",
       setting("new_session_command", std::string("vim \"x\"\x7f")),
       "new_session_command = \"vim \\\"x\\\"\\u007F\" # la commande\n",
       {"new_session_command", std::string("vim \"x\"\x7f")}},
      {"right stick scroll",
       "right_stick_scroll = \"wheel\"\n",
       setting("right_stick_scroll", std::string("off")),
       "right_stick_scroll = \"off\"\n",
       {"right_stick_scroll", std::string("off")}},
      {"reset one in a section",
       "[buttons]\nsouth = \"escape\" # mon choix\neast = \"enter\"\n",
       reset("south"),
       "[buttons]\neast = \"enter\"\n",
       {"buttons.south", std::string("enter")}},
      {"reset one of dotted keys",
       "a = 1\nbuttons.l3 = \"split\" # moi\nb = 2\n",
       reset("l3"),
       "a = 1\nb = 2\n",
       {"buttons.l3", std::nullopt}},
      {"reset the first of an inline table",
       "buttons = { south = \"escape\", east = \"enter\" }\n",
       reset("south"),
       "buttons = { east = \"enter\" }\n",
       {"buttons.east", std::string("enter")}},
      {"reset the last of an inline table",
       "buttons = { south = \"escape\", east = \"enter\" }\n",
       reset("east"),
       "buttons = { south = \"escape\" }\n",
       {"buttons.east", std::string("escape")}},
      {"reset all: the whole table, its comments and the long press of start",
       "start_hold_action = \"close_tab\"\nx = 1\n\n# Mes boutons\n[buttons] # à moi\n# le bas\n"
       "south = \"escape\"\npaddle1 = \"enter\"\n\n# la suite\n[autre]\ny = 2\n",
       reset(std::nullopt),
       "x = 1\n\n# la suite\n[autre]\ny = 2\n",
       {"buttons.south", std::string("enter")}},
      {"reset all: dotted keys and an inline table",
       "buttons.south = \"escape\" # moi\nbuttons.l3 = \"split\"\nb = 2\n"
       "programs.vim.buttons = { l2 = \"keys:q\" }\n",
       reset(std::nullopt),
       "b = 2\n",
       {"buttons.l3", std::nullopt}},
  };
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    // Tags every failure below with the case's name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    expect_edit(c.before, c.edit, c.after);
    // Reads back the same path the edit wrote, so the edited text must still parse.
    const Settings settings = load_config();
    // The prefix "buttons." is 8 characters: "buttons.south" gives substr(8) == "south".
    if (c.reads.key.starts_with("buttons.")) {
      const std::string* action = settings.binding(c.reads.key.substr(8));
      if (c.reads.value) {
        // An ASSERT failing here returns from the whole test body, so the later cases are not run.
        ASSERT_NE(action, nullptr);
        // Every button case gives its expected value as a text, so std::get finds a string.
        EXPECT_EQ(*action, std::get<std::string>(*c.reads.value));
      } else {
        EXPECT_EQ(action, nullptr);
      }
    } else {
      // Every root key the cases expect must have a row; without one the test stops here.
      const SettingRow* row = setting_row(c.reads.key);
      ASSERT_NE(row, nullptr);
      // After a reset the expected value is whatever load_config yields with the key gone, e.g.
      // "enter" for south.
      EXPECT_EQ(option_value(settings.options, *row), c.reads.value);
    }
    // The same edit again changes nothing more.
    EXPECT_FALSE(c.edit(config));
    // Beyond the false result, the bytes on disk must be exactly those of the first application.
    EXPECT_EQ(read_text(config), c.after);
    // One entry means the settings file alone: any other file left in its directory, by this edit
    // or an earlier test, fails the check.
    EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator()),
              1)
        << "no temporary file stays";
  }
  // Leaves no settings file behind for the tests that follow.
  write_config(std::nullopt);
}

// Each case must throw std::runtime_error whose text contains `says`, and the file must keep its
// exact bytes.
TEST(ControlsEdit, RefusesAndLeavesTheFileAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Edit edit;
    std::string says;  // a part of the error's text
  };
  // For a key defined twice, the message names the line of the second definition, e.g.
  // config.toml:3: for the quoted "south".
  const Case cases[] = {
      {"a syntax error", "[buttons]\nsouth = \n", bind("south", "escape"), "config.toml:2:"},
      {"a key twice: a section and dotted keys",
       "buttons.south = \"enter\"\n[buttons]\neast = \"escape\"\n", bind("south", "escape"),
       "config.toml:2:"},
      {"a key twice: bare and quoted", "[buttons]\nsouth = \"enter\"\n\"south\" = \"split\"\n",
       bind("south", "escape"), "config.toml:3:"},
      {"a key twice: an inline table and a section", "buttons = { south = \"enter\" }\n[buttons]\n",
       reset("south"), "config.toml:2:"},
      {"buttons is not a table", "buttons = 3\n", bind("south", "escape"), "n'est pas une table"},
      {"a binding that is a table", "[buttons.south]\nx = 1\n", bind("south", "escape"),
       "n'est pas une valeur simple"},
      {"an unknown action", "", bind("south", "my_action"), "my_action"},
      {"an unknown button", "", bind("paddle9", "enter"), "paddle9"},
      {"an unknown setting", "", setting("exit_timeout_seconds", std::int64_t{3}),
       "exit_timeout_seconds"},
      {"a switch given a text", "", setting("nintendo_labels", std::string("oui")),
       "nintendo_labels"},
      {"a scroll mode of its own", "", setting("right_stick_scroll", std::string("fast")),
       "right_stick_scroll"},
      {"a command that is not a text", "", setting("new_session_command", true), "commande"},
      // The reader takes no file over its limit: the daemon would not start.
      {"a file the edit takes over the reader's limit",
       "#" + std::string(MAX_CONFIG_BYTES - 8, ' ') + "\n", bind("south", "escape"),
       "dépasserait 1024 Kio"},
  };
  // All cases write the same path that load_config and paths() use in the other tests.
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.before);
    try {
      // Whatever the edit returns, true or false, returning at all means it was not refused.
      c.edit(config);
      // ADD_FAILURE records the failure without leaving the loop, so the file check below still
      // runs for this case.
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    // An empty `before` must stay an empty file, not turn into a missing one or one with a section
    // added.
    EXPECT_EQ(read_text(config), c.before);
  }
  write_config(std::nullopt);
}

// Each write_binding reads the file as it is on disk at the call, not text kept from an earlier
// call.
TEST(ControlsEdit, SeesAHandEditMadeMeanwhile) {
  const fs::path& config = paths().CONFIG_PATH;
  write_config("[buttons]\nsouth = \"enter\"\n");
  ASSERT_TRUE(write_binding(config, "east", "split"));
  // The user edits the file by hand while the sheet is open.
  write_config("# à la main\n[buttons]\nsouth = \"tab_next\"\neast = \"split\"\n");
  // The hand-written comment and the south value must be kept, and west goes after east, the
  // section's last key line.
  ASSERT_TRUE(write_binding(config, "west", "close_tab"));
  EXPECT_EQ(
      read_text(config),
      "# à la main\n[buttons]\nsouth = \"tab_next\"\neast = \"split\"\nwest = \"close_tab\"\n");
  write_config(std::nullopt);
}

// A program's bindings go into its own table, created at the end when
// missing; the rest of the file stays byte for byte, and the general
// bindings are untouched.
TEST(ControlsEdit, WritesAndResetsAProgramsTable) {
  using P = std::optional<std::string_view>;
  struct Case {
    const char* name;
    std::string before;
    std::function<bool(const fs::path&)> edit;
    std::string after;
  };
  // Each expected text starts with this text unchanged: program edits never touch the general
  // [buttons] table.
  const std::string general = "# à moi\n[buttons]\nl2 = \"split_claude\"\n";
  // One program table has a comment on its header; the other's name needs quotes because it holds
  // a pipe.
  const std::string with_vim = general +
                               "\n[programs.vim.buttons] # vim\nnorth = \"split\"\n"
                               "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n";
  // Resetting one row keeps a header even when it is left empty; resetting a whole table removes
  // its header, its comment lines and its keys; a full reset also removes the comment above
  // [buttons].
  const Case cases[] = {
      {"into the program's table", with_vim,
       [](const fs::path& f) { return write_binding(f, "l2", "keys:Escape : w Enter", P("vim")); },
       general +
           "\n[programs.vim.buttons] # vim\nnorth = \"split\"\nl2 = \"keys:Escape : w Enter\"\n"
           "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n"},
      {"a table of several programs", with_vim,
       [](const fs::path& f) { return write_binding(f, "south", "escape", P("less|man")); },
       general + "\n[programs.vim.buttons] # vim\nnorth = \"split\"\n"
                 "[programs.\"less|man\".buttons]\nsouth = \"escape\"\n"},
      {"a table created at the end", general,
       [](const fs::path& f) { return write_binding(f, "l2", "text:ok\n", P("htop")); },
       general + "\n[programs.htop.buttons]\nl2 = \"text:ok\\n\"\n"},
      {"a program's row reset: the header stays", with_vim,
       [](const fs::path& f) { return reset_bindings(f, "north", P("vim")); },
       general + "\n[programs.vim.buttons] # vim\n"
                 "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n"},
      {"a program's whole table reset: the table goes", with_vim,
       [](const fs::path& f) { return reset_bindings(f, std::nullopt, P("less|man")); },
       general + "\n[programs.vim.buttons] # vim\nnorth = \"split\"\n"},
      {"a program's table written under its own header",
       general + "[programs.htop]\n"
                 "# à moi\nbuttons.l2 = \"keys:q\"\n\n[autre]\nx = 1\n",
       [](const fs::path& f) { return reset_bindings(f, std::nullopt, P("htop")); },
       general + "[autre]\nx = 1\n"},
      {"everything reset: every program's table goes too", with_vim,
       [](const fs::path& f) { return reset_bindings(f, std::nullopt); }, ""},
      {"everything reset, a sub-table's header first",
       "a = 1\n[buttons.extra]\nx = 1\n[programs.vim.buttons]\nl2 = \"split\"\n[buttons]\n"
       "south = \"escape\"\n\n[autre]\ny = 2\n",
       [](const fs::path& f) { return reset_bindings(f, std::nullopt); },
       "a = 1\n[autre]\ny = 2\n"},
      {"a general key action", "",
       [](const fs::path& f) { return write_binding(f, "r3", "keys:C-c"); },
       "[buttons]\nr3 = \"keys:C-c\"\n"},
  };
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // expect_edit checks only the result and the bytes; the read-back for programs is done once
    // below.
    expect_edit(c.before, c.edit, c.after);
  }
  // Reading it back: the program's table holds the edit, [buttons] does not.
  write_config(general);
  ASSERT_TRUE(write_binding(config, "l2", "keys:Escape : w Enter", P("vim")));
  // Parses the text directly; the dereference holds because the edit above has just written the
  // file.
  const Settings read = load_config_text(*read_text(config), config);
  EXPECT_EQ(*read.binding("l2"), "split_claude");
  ASSERT_EQ(read.programs.size(), 1u);
  // The vim table holds only the new row, while l2 in [buttons] keeps "split_claude".
  EXPECT_EQ(read.programs[0].buttons, (Bindings{{"l2", "keys:Escape : w Enter"}}));
  // Resetting a row the table lacks changes nothing.
  EXPECT_FALSE(reset_bindings(config, "south", P("vim")));
  // "less" names no table in the file, the "less|man" table being a different name, so this also
  // reports no change.
  EXPECT_FALSE(reset_bindings(config, "south", P("less")));
  write_config(std::nullopt);
}

// Each malformed action is tried both as a general binding and as one in vim's table, and must
// leave the file as it was in both.
TEST(ControlsEdit, RefusesMalformedKeyActionsInFrench) {
  struct Case {
    const char* action;
    const char* says;
  };
  const Case cases[] = {
      {"keys:Escape Foo Enter", "« Foo » n'est pas un nom de touche de tmux"},
      {"keys:", "ne nomme aucune touche"},
      {"keys:   ", "ne nomme aucune touche"},
      {"text:", "ne tape rien"},
      {"type:abc", "je ne connais pas l'action « type:abc »"},
  };
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    for (const std::optional<std::string_view> program :
         {std::optional<std::string_view>(), std::optional<std::string_view>("vim")}) {
      // The file is rewritten before each attempt, so a stray write by one attempt cannot pass for
      // the next one's result.
      write_config("[buttons]\n");
      try {
        write_binding(config, "l2", c.action, program);
        ADD_FAILURE() << "not refused";
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      }
      EXPECT_EQ(read_text(config), "[buttons]\n");
    }
  }
  // The accepted forms include ":" standing alone as a key, a ^ prefix, stacked M- and S-
  // prefixes, and a text ending in a line end.
  for (const char* good :
       {"keys:Escape : w Enter", "keys:^c", "keys:M-S-Left", "text:git add -p\n"})
    EXPECT_NO_THROW(check_action(good)) << good;
  // A key that names no program, and the long press of start, have no
  // program table.
  write_config("[buttons]\n");
  EXPECT_THROW(write_binding(config, "south", "enter", std::string_view(" | ")),
               std::runtime_error);
  EXPECT_THROW(write_binding(config, "start", "close_tab", std::string_view("vim")),
               std::runtime_error);
  // Neither refused call may have touched the file.
  EXPECT_EQ(read_text(config), "[buttons]\n");
  write_config(std::nullopt);
}

// The editor takes any table path, e.g. a program's own bindings.
TEST(TomlEdit, ATablePathOfSeveralParts) {
  // A three-part table path, with south as the key inside it.
  const TomlPlace place{{"programs", "vim", "buttons"}, "south"};
  // From nothing, a section header is created; under [programs] with dotted keys, the new key
  // takes the same dotted form; an inline table is edited in place.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[programs.vim.buttons]\nsouth = \"escape\"\n"},
      {"[programs.vim.buttons] # vim\nnorth = \"split\"\n",
       "[programs.vim.buttons] # vim\nnorth = \"split\"\nsouth = \"escape\"\n"},
      {"[programs]\nvim.buttons.north = \"split\"\n[x]\n",
       "[programs]\nvim.buttons.north = \"split\"\nvim.buttons.south = \"escape\"\n[x]\n"},
      {"programs.vim.buttons = { south = \"enter\" }\n",
       "programs.vim.buttons = { south = \"escape\" }\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    // toml_set takes the value as TOML text already quoted; "f.toml" is only the name given for
    // errors.
    EXPECT_EQ(toml_set(before, "f.toml", place, "\"escape\""), after);
    // Removing the key just set must leave no "south" anywhere in the text.
    EXPECT_EQ(toml_remove(after, "f.toml", place).find("south"), std::string::npos);
  }
  // A table that an inline table holds cannot grow a section of its own.
  EXPECT_THROW(toml_set("programs = { vim = {} }\n", "f.toml", place, "1"), std::runtime_error);
}

// Builds the characters 0x00 to 0x1F plus 0x7F, 33 in all, and each must come back from
// load_config_text exactly.
TEST(TomlString, EveryControlCharacterReadsBack) {
  // Each control character TOML forbids in a string, between two letters.
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  for (const char c : controls) {
    SCOPED_TRACE(static_cast<int>(c));
    // Built by appending a char, so even the NUL byte is kept: the text is always three characters
    // long.
    const std::string text = std::string("a") + c + "b";
    const Settings settings =
        load_config_text("new_session_command = " + toml_string(text) + "\n", "f.toml");
    EXPECT_EQ(settings.options.new_session_command, text);
  }
  // An input that toml_string cannot turn into a TOML string is refused with an exception instead
  // of being written.
  EXPECT_THROW(toml_string("\xc3\x28"), std::runtime_error);
}

}  // namespace
}  // namespace velkor::onboarding
