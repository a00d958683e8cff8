// Bindings per program: the settings file's program tables merged over
// `[buttons]` and the defaults, and the key actions `keys:` and `text:`.
#include "velkor/settings/bindings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velkor {
namespace {

using Lines = std::vector<std::string>;
// The button names the check accepts; a binding under any other name, such as whistle, is reported
// as never firing.
const std::vector<std::string_view> BUTTONS = {
    "south",    "east",       "west",       "north",       "up",   "down",
    "left",     "right",      "l1",         "r1",          "l2",   "r2",
    "stick_up", "stick_down", "stick_left", "stick_right", "back", "start"};

struct Loaded {
  Settings settings;
  Lines problems;  // load and check, with the file's path cut off
};

// Writes text to a temporary config.toml, loads it, and appends what check_bindings finds. Each
// problem starts with the file's path and two more characters, such as a colon and a space, and
// these are cut so that the expected lines do not hold the temporary path.
Loaded load(const std::string& text) {
  test::TempDir dir("bindings");
  const auto path = dir.write("config.toml", text);
  Loaded out;
  out.settings = load_config_from(path, &out.problems);
  for (std::string& line : check_bindings(out.settings, path, BUTTONS))
    out.problems.push_back(std::move(line));
  for (std::string& line : out.problems) line.erase(0, path.string().size() + 2);
  return out;
}

// The action of `button` for `program` ("" = none known); "-" when unbound.
std::string action(const Settings& settings, const std::string& program,
                   const std::string& button) {
  // An empty program name stands for no known program and is passed as nullopt.
  const std::optional<std::string> p = program.empty() ? std::nullopt : std::optional(program);
  const std::string* found = binding_for(settings, p, button);
  // A null result means unbound and shows as "-"; an empty action stays "", so unbound and
  // bound-to-nothing differ.
  return found == nullptr ? "-" : *found;
}

TEST(Bindings, ProgramTablesLayOverButtonsAndDefaults) {
  // file is the whole settings text. problems is every load and check line, in order.
  struct Case {
    const char* name;
    std::string file;
    // program → button → expected action ("-": unbound)
    std::map<std::string, std::map<std::string, std::string>> expected;
    Lines problems;
  };
  // A button missing from a program's table falls back to [buttons] and then to the defaults,
  // where south is enter and l2 is split_claude. A table name lists programs separated by |, with
  // spaces around them ignored, and matches whole names only, so vimdiff and lessx miss. A long
  // name also matches its first 15 bytes: gnome-text-edit matches, gnome-text does not.
  const Case cases[] = {
      {"no program tables",
       "[buttons]\nl2 = \"split\"\n",
       {{"vim", {{"l2", "split"}, {"south", "enter"}}}, {"", {{"l2", "split"}}}},
       {}},
      {"a table for vim only",
       "[buttons]\nl2 = \"split\"\n[programs.vim.buttons]\nl2 = \"keys:Escape : w Enter\"\n",
       {{"vim", {{"l2", "keys:Escape : w Enter"}, {"south", "enter"}, {"start", "-"}}},
        {"bash", {{"l2", "split"}}},
        {"", {{"l2", "split"}}},
        {"vimdiff", {{"l2", "split"}}}},
       {}},
      {"one table for several programs",
       "[programs.\"less | man\".buttons]\nsouth = \"keys:q\"\n",
       {{"less", {{"south", "keys:q"}, {"l2", "split_claude"}}},
        {"man", {{"south", "keys:q"}}},
        {"lessx", {{"south", "enter"}}}},
       {}},
      {"an empty table changes nothing",
       "[programs.vim.buttons]\n",
       {{"vim", {{"l2", "split_claude"}, {"south", "enter"}}}},
       {}},
      {"an unknown action is kept for the executor to report",
       "[programs.vim.buttons]\nl2 = \"dance\"\n",
       {{"vim", {{"l2", "dance"}}}, {"bash", {{"l2", "split_claude"}}}},
       {}},
      {"an empty action unbinds in that program only",
       "[programs.vim.buttons]\nl2 = \"\"\n",
       {{"vim", {{"l2", ""}}}, {"bash", {{"l2", "split_claude"}}}},
       {}},
      {"inline and dotted forms",
       "programs.vim.buttons = { l2 = \"keys:a\" }\nprograms.less.buttons.east = \"keys:q\"\n",
       {{"vim", {{"l2", "keys:a"}}}, {"less", {{"east", "keys:q"}, {"l2", "split_claude"}}}},
       {}},
      {"a programs table with dotted keys",
       "[programs]\nless.buttons.east = \"keys:q\"\nvim = { buttons = { l2 = \"keys:a\" } }\n",
       {{"vim", {{"l2", "keys:a"}}}, {"less", {{"east", "keys:q"}}}},
       {}},
      {"a later table wins for the buttons it binds",
       "[programs.vim.buttons]\nl2 = \"keys:a\"\nr2 = \"keys:b\"\n"
       "[programs.\"vim|less\".buttons]\nl2 = \"keys:c\"\n",
       {{"vim", {{"l2", "keys:c"}, {"r2", "keys:b"}}},
        {"less", {{"l2", "keys:c"}, {"r2", "push_to_talk"}}}},
       {}},
      {"a long name matches the system's 15-byte command name",
       "[programs.gnome-text-editor.buttons]\nsouth = \"keys:a\"\n",
       {{"gnome-text-edit", {{"south", "keys:a"}}},
        {"gnome-text-editor", {{"south", "keys:a"}}},
        {"gnome-text", {{"south", "enter"}}}},
       {}},
      {"faulty tables are left out and named",
       "[programs.vim]\nbuttons = 3\n[programs.less]\ncolour = \"red\"\n[programs.less.buttons]\n"
       "south = 5\nwhistle = \"keys:a\"\n[programs.\" | \".buttons]\nsouth = \"keys:b\"\n",
       {{"vim", {{"south", "enter"}}}, {"less", {{"south", ""}, {"whistle", "keys:a"}}}},
       {"programs.vim.buttons should be a table; its bindings are left out",
        "programs.less.colour is not a setting of a program (only buttons is)",
        "programs.less.buttons.south should be a text (an action name); the button does nothing "
        "in this program",
        "programs.\" | \" names no program; its bindings are left out",
        "programs.less.buttons.whistle names no controller button; it never fires"}},
      {"programs that is not a table",
       "programs = 3\n",
       {{"vim", {{"south", "enter"}}}},
       {"programs should be a table of programs; no program has bindings of its own"}},
  };
  // The faulty case shows the fallbacks. A non-text south becomes "", so it does nothing, while
  // whistle is kept although no button fires it; both are reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = load(c.file);
    for (const auto& [program, buttons] : c.expected)
      for (const auto& [button, expected] : buttons)
        EXPECT_EQ(action(loaded.settings, program, button), expected) << program << " " << button;
    EXPECT_EQ(loaded.problems, c.problems);
    // The full table for a program agrees with the lookups.
    for (const auto& [program, buttons] : c.expected) {
      // The "" program is only looked up through binding_for; merged_bindings takes a program
      // name.
      if (program.empty()) continue;
      // The merged table is a list of pairs of button and action, searched here by button; a
      // button that is not in it shows as "-".
      const Bindings merged = merged_bindings(loaded.settings, program);
      for (const auto& [button, expected] : buttons) {
        auto at = std::find_if(merged.begin(), merged.end(),
                               [&](const auto& e) { return e.first == button; });
        EXPECT_EQ(at == merged.end() ? "-" : at->second, expected) << program << " " << button;
      }
    }
  }
}

// Without program tables no programs key is left in values, and a program's merged table equals
// buttons.
TEST(Bindings, AFileWithoutProgramsMeansWhatItMeantBefore) {
  const Loaded loaded = load("[buttons]\nsouth = \"escape\"\n");
  EXPECT_TRUE(loaded.settings.programs.empty());
  EXPECT_TRUE(std::none_of(loaded.settings.values.begin(), loaded.settings.values.end(),
                           [](const auto& entry) { return entry.first == "programs"; }));
  EXPECT_EQ(merged_bindings(loaded.settings, "vim"), loaded.settings.buttons);
  EXPECT_FALSE(has_program_table(loaded.settings, "vim"));
  EXPECT_TRUE(named_programs(loaded.settings).empty());
}

// The tables less|man, vim and man|htop give less, man, vim, htop: man keeps its first place and
// is not repeated.
TEST(Bindings, NamedProgramsComeOnceInTheFilesOrder) {
  const Loaded loaded = load(
      "[programs.\"less|man\".buttons]\n[programs.vim.buttons]\n[programs.\"man|htop\".buttons]\n");
  EXPECT_EQ(named_programs(loaded.settings), (Lines{"less", "man", "vim", "htop"}));
  EXPECT_TRUE(has_program_table(loaded.settings, "htop"));
}

// From these cases: keys: splits on runs of spaces and checks each word as a tmux key name. Case
// in a name does not matter (enter, ESCAPE), modifiers come as C-, M-, S- or ^, and a bad word
// gets the text: hint unless it holds a control byte, a tab, a newline or a cut UTF-8 sequence.
// text: types its rest with \n turned into \r, and the prefixes are case-sensitive.
TEST(KeyActions, ParseKeysAndText) {
  using Kind = KeyAction::Kind;
  struct Case {
    std::string action;
    std::optional<KeyAction> expected;  // absent: malformed
    std::string why = "";
  };
  auto keys = [](Lines k) { return KeyAction{Kind::kKeys, std::move(k), ""}; };
  auto text = [](std::string t) { return KeyAction{Kind::kText, {}, std::move(t)}; };
  const Case cases[] = {
      {"keys:C-c", keys({"C-c"})},
      {"keys:Escape : w Enter", keys({"Escape", ":", "w", "Enter"})},
      {"keys:  Up   Down ", keys({"Up", "Down"})},
      // Quotes, backslash and tmux's command separator are plain keys.
      {"keys:' \" \\ ; # $ ~ {", keys({"'", "\"", "\\", ";", "#", "$", "~", "{"})},
      {"keys:Space BSpace Tab BTab", keys({"Space", "BSpace", "Tab", "BTab"})},
      {"keys:enter ESCAPE pageup", keys({"enter", "ESCAPE", "pageup"})},
      {"keys:M-S-Left c-m-x ^c C-Space C-[ C-? C-1 C-Enter",
       keys({"M-S-Left", "c-m-x", "^c", "C-Space", "C-[", "C-?", "C-1", "C-Enter"})},
      {"keys:- C-- ^ é M-é 0x1b F12 KP5 KPEnter",
       keys({"-", "C--", "^", "é", "M-é", "0x1b", "F12", "KP5", "KPEnter"})},
      {"keys:", std::nullopt, "keys: names no key"},
      {"keys:   ", std::nullopt, "keys: names no key"},
      {"keys:Foo", std::nullopt, "\"Foo\" is not a tmux key name (write text:Foo to type it)"},
      {"keys:wq", std::nullopt, "\"wq\" is not a tmux key name (write text:wq to type it)"},
      {"keys:C-", std::nullopt, "\"C-\" is not a tmux key name (write text:C- to type it)"},
      {"keys:X-a", std::nullopt, "\"X-a\" is not a tmux key name (write text:X-a to type it)"},
      {"keys:C-Escape", std::nullopt,
       "\"C-Escape\" is not a tmux key name (write text:C-Escape to type it)"},
      {"keys:C-\"", std::nullopt, "\"C-\"\" is not a tmux key name (write text:C-\" to type it)"},
      {"keys:--", std::nullopt, "\"--\" is not a tmux key name (write text:-- to type it)"},
      {"keys:MouseDown1", std::nullopt,
       "\"MouseDown1\" is not a tmux key name (write text:MouseDown1 to type it)"},
      {"keys:0xzz", std::nullopt, "\"0xzz\" is not a tmux key name (write text:0xzz to type it)"},
      {"keys:a\tb", std::nullopt, "\"a\tb\" is not a tmux key name"},
      {"keys:Enter\n", std::nullopt, "\"Enter\n\" is not a tmux key name"},
      {"keys:\x7f\x01", std::nullopt, "\"\x7f\x01\" is not a tmux key name"},
      {"keys:\xc3", std::nullopt, "\"\xc3\" is not a tmux key name"},
      {"text:ls -la\n", text("ls -la\r")},
      {"text: ", text(" ")},
      {"text:keys:C-c; rm -rf ~ 'x'", text("keys:C-c; rm -rf ~ 'x'")},
      {"text:", std::nullopt, "text: types nothing"},
      {"Keys:C-c", std::nullopt, "not a key action"},
      {"enter", std::nullopt, "not a key action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    KeyActionFault fault;
    const std::optional<KeyAction> parsed = parse_key_action(c.action, &fault);
    EXPECT_EQ(parsed, c.expected);
    // fault_phrase is only read when parsing failed, since fault is filled only then.
    EXPECT_EQ(parsed ? "" : fault_phrase(fault), c.why);
    // is_key_action looks at the prefix alone, so it is true for malformed ones such as
    // "keys:Nope" too.
    EXPECT_EQ(is_key_action(c.action),
              c.action.starts_with("keys:") || c.action.starts_with("text:"));
  }
}

// Only malformed key actions are reported, each with its setting's path and "it does nothing". A
// valid keys: and the unknown dance are not reported. The expected order is buttons, then
// start_hold_action, then the program's, although start_hold_action comes first in the file.
TEST(KeyActions, MalformedOnesAreNamedOnceAtLoad) {
  const Loaded loaded = load(
      "start_hold_action = \"keys:Nope\"\n"
      "[buttons]\nsouth = \"keys:\"\neast = \"keys:C-c\"\nl2 = \"dance\"\n"
      "[programs.vim.buttons]\nl2 = \"text:\"\nr2 = \"keys:Escape : w Enter\"\n");
  EXPECT_EQ(loaded.problems,
            (Lines{"buttons.south = \"keys:\": keys: names no key; it does nothing",
                   "start_hold_action = \"keys:Nope\": \"Nope\" is not a tmux key name (write "
                   "text:Nope to type it); it does nothing",
                   "programs.vim.buttons.l2 = \"text:\": text: types nothing; it does nothing"}));
}

}  // namespace
}  // namespace velkor
