// The guide's command handlers for the setup steps, driven through
// `Guide::handle` as the page drives them, with a window that records the
// events evaluated in it and a supervisor that records starts and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/config_file.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/autostart.hpp"
#include "velkor/onboarding/bridge.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/controls_edit.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {
using namespace velkor::desktop;
namespace {
namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "window.velkor && velkor.on(";

// The guide window as the handlers see it: every evaluated expression is
// kept; closing it runs the guide's `closed`, as the real window does.
class RecordingWindow : public WebWindow {
 public:
  RecordingWindow(std::vector<std::string>& scripts, Guide& guide, int& closes)
      : scripts_(scripts), guide_(guide), closes_(closes) {}
  void load(const fs::path&, const fs::path&) override {}
  void evaluate(const std::string& script) override { scripts_.push_back(script); }
  void evaluate_with_result(const std::string&, std::function<void(std::string)>) override {}
  void present() override {}
  void close() override {
    ++closes_;
    guide_.closed();  // drops this window: nothing of it is touched after
  }
  std::string uri() const override { return "file:///test"; }

 private:
  std::vector<std::string>& scripts_;
  Guide& guide_;
  int& closes_;
};

class RecordingApp : public GuideApp {
 public:
  bool is_running = false;
  std::vector<std::string> calls;
  bool running() override { return is_running; }
  void start() override {
    calls.push_back("start");
    is_running = true;
  }
  void stop() override {
    calls.push_back("stop");
    is_running = false;
  }
  void restart(std::string_view why) override {
    calls.push_back(is_running ? "restart: " + std::string(why) : "start");
    is_running = true;
  }
  std::shared_ptr<Listeners> line_listeners() override { return listeners_; }
  std::shared_ptr<Child> spawn(const std::vector<std::string>&) const override {
    throw std::runtime_error("no children here");
  }

 private:
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

using test::read_text;
using test::write_config;

class GuideCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon's tmux server is one of the test's own that never exists.
    ::setenv("TMUX", (tmux_dir_.path() / "none,1,0").c_str(), 1);
    guide_.window = std::make_unique<RecordingWindow>(scripts_, guide_, closes_);
    write_config(std::nullopt);
  }
  void TearDown() override {
    set_folder_chooser_for_testing({});
    write_config(std::nullopt);
  }

  // The events evaluated so far (each one's JSON object), after running the
  // main loop until at least `count` have come.
  std::vector<Json> events(size_t count) {
    desktop::run_main_loop_until([&] { return scripts_.size() >= count; }, 20);
    // One more turn, so that an event that should not come has its chance.
    desktop::call_on_main([] {});
    bool turned = false;
    desktop::call_on_main([&] { turned = true; });
    desktop::run_main_loop_until([&] { return turned; }, 20);
    std::vector<Json> out;
    for (const std::string& script : scripts_) {
      EXPECT_TRUE(script.starts_with(PREFIX) && script.ends_with(")")) << script;
      out.push_back(Json::parse(script.substr(PREFIX.size(), script.size() - PREFIX.size() - 1)));
    }
    scripts_.clear();
    return out;
  }

  test::TempDir tmux_dir_{"tmux"};
  RecordingApp app_;
  Guide guide_{app_};
  std::vector<std::string> scripts_;
  int closes_ = 0;
};

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The guide's settings fields, the rumble at a bell, then whether the
// projects folder exists and whether the daemon runs.
TEST_F(GuideCommands, HelloCarriesItsFieldsInOrder) {
  write_config(
      "projects_root = \"~/mes projets\"\nstart_hold_action = \"close_pane\"\n"
      "nintendo_labels = false\n[buttons]\nsouth = \"escape\"\nl3 = \"close_pane\"\n");
  guide_.mode = "controls";
  guide_.handle(R"({"cmd": "hello"})");
  const std::vector<Json> got = events(1);
  ASSERT_EQ(got.size(), 1u);
  const Json& hello = got[0];
  EXPECT_EQ(keys(hello),
            (std::vector<std::string>{"event", "mode", "buttons", "start_hold_action",
                                      "nintendo_labels", "rumble_on_bell", "projects_root",
                                      "default_projects_root", "login_item", "login_item_program",
                                      "projects_root_exists", "daemon_running"}));
  EXPECT_EQ(hello["event"], "hello");
  EXPECT_EQ(hello["mode"], "controls");
  const std::vector<std::string> buttons = keys(hello["buttons"]);
  ASSERT_EQ(buttons.size(), 18u);
  EXPECT_EQ(buttons.front(), "up");
  EXPECT_EQ(buttons[8], "south");
  EXPECT_EQ(buttons.back(), "l3");
  EXPECT_EQ(hello["buttons"]["south"], "escape");
  EXPECT_EQ(hello["buttons"]["l3"], "close_pane");
  EXPECT_EQ(hello["start_hold_action"], "close_pane");
  EXPECT_EQ(hello["nintendo_labels"], false);
  EXPECT_EQ(hello["projects_root"], "~/mes projets");
  EXPECT_EQ(hello["default_projects_root"], "~/Koruvan/DEV");
  EXPECT_TRUE(hello["login_item"].is_null());  // a development run
  EXPECT_EQ(hello["daemon_running"], false);

  write_config(std::nullopt);
  guide_.mode = "guide";
  app_.is_running = true;
  guide_.handle(R"({"cmd": "hello"})");
  const Json defaults = events(1).at(0);
  EXPECT_EQ(defaults["mode"], "guide");
  EXPECT_EQ(defaults["buttons"].size(), 17u);
  EXPECT_EQ(defaults["start_hold_action"], "exit_and_close");
  EXPECT_EQ(defaults["nintendo_labels"], true);
  EXPECT_EQ(defaults["projects_root"], "~/Koruvan/DEV");
  // A guide opened while the daemon runs says so from the start.
  EXPECT_EQ(defaults["daemon_running"], true);
}

// `nintendo_labels` that is not true or false takes the default, whatever
// its truth would be: the sheet shows what the daemon and the live test
// read.
TEST_F(GuideCommands, NintendoLabelsFollowTheTruthRule) {
  const std::pair<const char*, bool> cases[] = {
      {"false", false}, {"true", true},    {"0", true},  {"0.0", true}, {"2", true},
      {"\"\"", true},   {"\"non\"", true}, {"[]", true}, {"[0]", true},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    write_config(std::string("nintendo_labels = ") + value + "\n");
    guide_.handle(R"({"cmd": "hello"})");
    EXPECT_EQ(events(1).at(0)["nintendo_labels"], expected);
    EXPECT_EQ(load_config().options.nintendo_labels, expected);
  }
}

// Every reader of a setting reads the one value that loading typed: the
// daemon and the live test (the loaded options), the sheet (`settings`) and
// the guide (`hello`) agree on every key of the table, for a good value and
// for bad ones (of another kind, or a text the key does not take). A bad
// value takes the table's rule, with one French line naming the file and
// the line.
TEST_F(GuideCommands, EveryReaderAgreesOnEveryKeyAndValue) {
  const std::string file = shown_path(paths().CONFIG_PATH);
  // What a bad value gives where it is not the default.
  const std::pair<std::string_view, std::optional<SettingValue>> own_rule[] = {
      {"right_stick_scroll", std::string("off")},
      {"push_to_talk_mode", std::string("key")},
      {"push_to_talk_keycode", std::nullopt},
  };
  std::set<std::string_view> shown;
  for (const SettingRow& row : SETTINGS_TABLE) {
    const std::optional<SettingValue> fallback = [&]() -> std::optional<SettingValue> {
      for (const auto& [key, value] : own_rule)
        if (key == row.key) return value;
      return option_value(DEFAULT_CONFIG.options, row);
    }();
    // A good value of the row's kind, other than its default, then bad ones.
    struct Case {
      std::string toml;
      std::optional<SettingValue> reads;
      bool bad;
    };
    std::vector<Case> cases;
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(DEFAULT_CONFIG.options.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const std::string good =
                row.allowed.empty() ? "autre" : std::string(row.allowed.back());
            cases.push_back({"\"" + good + "\"", good, false});
            cases.push_back({"7", fallback, true});
            if (!row.allowed.empty()) cases.push_back({"\"nulle part\"", fallback, true});
          } else if constexpr (std::is_same_v<T, bool>) {
            cases.push_back({"false", false, false});
            cases.push_back({"0", fallback, true});
          } else if constexpr (std::is_same_v<T, double>) {
            cases.push_back({"7.5", 7.5, false});
            cases.push_back({"7", 7.0, false});
            cases.push_back({"\"vite\"", fallback, true});
          } else {
            cases.push_back({"49", std::int64_t{49}, false});
            cases.push_back({"\"space\"", fallback, true});
          }
          cases.push_back({"[1]", fallback, true});
        },
        row.field);
    for (const Case& c : cases) {
      const std::string line = std::string(row.key) + " = " + c.toml;
      SCOPED_TRACE(line);
      write_config("# mes réglages\n" + line + "\n");
      // The daemon and the live test.
      std::vector<std::string> problems;
      const Settings loaded = load_config(&problems);
      EXPECT_EQ(option_value(loaded.options, row), c.reads);
      if (c.bad) {
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_TRUE(problems[0].starts_with(file + ":2: " + std::string(row.key) + " "))
            << problems[0];
        EXPECT_TRUE(problems[0].ends_with(std::string(row.bad_means))) << problems[0];
      } else {
        EXPECT_TRUE(problems.empty()) << problems[0];
      }
      const Json read = c.reads ? setting_json(&*c.reads) : Json(nullptr);
      // The sheet and the guide, where they show the key.
      guide_.handle(R"({"cmd": "get_settings"})");
      const Json sheet = events(1).at(0);
      guide_.handle(R"({"cmd": "hello"})");
      const Json hello = events(1).at(0);
      if (sheet.contains(row.key)) EXPECT_EQ(sheet[std::string(row.key)], read);
      if (hello.contains(row.key)) EXPECT_EQ(hello[std::string(row.key)], read);
      if (sheet.contains(row.key) || hello.contains(row.key)) shown.insert(row.key);
    }
  }
  // The sheet's four, the long press of start, the projects folder, and the
  // rumble at a bell (the live test says when it is off).
  EXPECT_EQ(shown.size(), 7u);
}

// Unreadable settings: `hello` answers with why and which view to show (so
// "Contrôles…" opens the sheet with the reason, not the guide), and the
// folder chooser is not shown.
// A file that does not parse: `hello` still tells the page what does not
// come from the file (the mode, the login item, whether the daemon runs)
// and why the rest is missing; the folder chooser and "Connecter" say why
// instead of acting, and a running daemon is never stopped for a file that
// a new one could not read.
TEST_F(GuideCommands, InvalidSettingsAnswerHelloWithTheErrorAndNeverStopTheDaemon) {
  write_config("projects_root = = 3\n");
  bool asked = false;
  set_folder_chooser_for_testing([&](const FolderPanel&) -> std::optional<fs::path> {
    asked = true;
    return paths().home;
  });
  app_.is_running = true;
  guide_.mode = "controls";
  guide_.handle(R"({"cmd": "hello"})");
  std::vector<Json> got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(keys(got[0]), (std::vector<std::string>{"event", "message", "mode"}));
  EXPECT_EQ(got[0]["event"], "settings_error");
  EXPECT_EQ(got[0]["mode"], "controls");
  const std::string message = got[0]["message"].get<std::string>();
  EXPECT_NE(message.find("config.toml"), std::string::npos) << message;
  EXPECT_NE(message.find("config.toml:1: "), std::string::npos) << message;
  EXPECT_EQ(got[1].dump(), Json({{"event", "hello"},
                                 {"mode", "controls"},
                                 {"settings_error", message},
                                 {"default_projects_root", "~/Koruvan/DEV"},
                                 {"login_item", nullptr},
                                 {"login_item_program", nullptr},
                                 {"daemon_running", true}})
                               .dump());

  for (const char* command : {R"({"cmd": "pick_folder"})", R"({"cmd": "connect"})"}) {
    SCOPED_TRACE(command);
    guide_.handle(command);
    got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), Json({{"event", "settings_error"}, {"message", message}}).dump());
  }
  EXPECT_FALSE(asked);
  EXPECT_TRUE(app_.calls.empty()) << app_.calls.front();
  EXPECT_EQ(read_text(paths().CONFIG_PATH), "projects_root = = 3\n");
}

TEST_F(GuideCommands, PickFolderWritesTheChoiceAndAnswersIt) {
  const fs::path projects = paths().home / "Développement";
  fs::create_directories(projects);
  write_config("# mes réglages\nprojects_root = \"~/Développement\"\n");
  std::vector<FolderPanel> panels;
  std::optional<fs::path> answer = paths().home / "code" / "a \"b\"";
  set_folder_chooser_for_testing([&](const FolderPanel& panel) {
    panels.push_back(panel);
    return answer;
  });

  guide_.handle(R"({"cmd": "pick_folder"})");
  std::vector<Json> got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(), R"({"event":"projects_root","path":"~/code/a \"b\""})");
  EXPECT_EQ(read_text(paths().CONFIG_PATH),
            "# mes réglages\nprojects_root = \"~/code/a \\\"b\\\"\"\n");
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].prompt, "Choisir");
  EXPECT_EQ(panels[0].message, "Le dossier qui contient tes projets");
  EXPECT_EQ(panels[0].start, projects);

  // Cancelled: the value stays, and is answered; a projects folder that
  // does not exist gives no starting folder.
  answer.reset();
  guide_.handle(R"({"cmd": "pick_folder"})");
  got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path"], "~/code/a \"b\"");
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1].start, std::nullopt);

  // A settings file that cannot be written: no answer, the file unchanged.
  answer = fs::path("/srv/ailleurs");
  const fs::path folder = paths().CONFIG_PATH.parent_path();
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    guide_.handle(R"({"cmd": "pick_folder"})");
    EXPECT_TRUE(events(0).empty());
  }
  fs::permissions(folder, fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_EQ(read_text(paths().CONFIG_PATH),
              "# mes réglages\nprojects_root = \"~/code/a \\\"b\\\"\"\n");
  }
}

// A folder chosen while the daemon runs reaches it as the sheet's edits
// do: a restart with its reason; nothing restarts when the file stays as it
// was or no daemon runs.
TEST_F(GuideCommands, PickFolderRestartsARunningDaemonWhenTheFileChanged) {
  struct Case {
    const char* name;
    bool running;
    std::optional<std::string> chosen;  // under the home folder; none: cancelled
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"running, new folder", true, "code", {"restart: tes réglages ont changé"}},
      {"running, same folder", true, "Developer", {}},
      {"running, cancelled", true, std::nullopt, {}},
      {"stopped, new folder", false, "projets", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config("projects_root = \"~/Developer\"\n");
    app_.is_running = c.running;
    app_.calls.clear();
    set_folder_chooser_for_testing([&](const FolderPanel&) -> std::optional<fs::path> {
      if (!c.chosen) return std::nullopt;
      return paths().home / *c.chosen;
    });
    guide_.handle(R"({"cmd": "pick_folder"})");
    const std::vector<Json> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["event"], "projects_root");
    EXPECT_EQ(app_.calls, c.calls);
  }
}

TEST_F(GuideCommands, ConnectRestartsTheDaemon) {
  guide_.handle(R"({"cmd": "connect"})");
  EXPECT_EQ(app_.calls, std::vector<std::string>{"start"});
  guide_.handle(R"({"cmd": "connect"})");
  EXPECT_EQ(app_.calls,
            (std::vector<std::string>{"start", "restart: tu l'as demandé dans le guide"}));
  EXPECT_TRUE(events(0).empty());
}

TEST_F(GuideCommands, OpenBluetoothSaysWhetherSettingsOpened) {
  // No Bluetooth settings program on PATH: the page is told, so that it
  // can say how to pair instead.
  test::TempDir bin("bin");
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "/usr/bin:/bin";
  ::setenv("PATH", bin.path().c_str(), 1);
  guide_.handle(R"({"cmd": "open_bluetooth"})");
  ::setenv("PATH", saved.c_str(), 1);
  const std::vector<Json> got = events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Json::parse(R"({"event": "bluetooth", "opened": false})"));
}

TEST_F(GuideCommands, LoginItemIsAbsentInADevelopmentRun) {
  guide_.handle(R"({"cmd": "login_item", "enabled": true})");
  EXPECT_TRUE(events(0).empty());
  EXPECT_FALSE(fs::exists(autostart_entry_path()));
}

TEST_F(GuideCommands, FinishMarksTheGuideDoneAndClosesIt) {
  fs::remove_all(paths().DONE_MARKER.parent_path());
  guide_.handle(R"({"cmd": "finish"})");
  EXPECT_TRUE(fs::is_regular_file(paths().DONE_MARKER));
  EXPECT_EQ(fs::file_size(paths().DONE_MARKER), 0u);
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(guide_.has_window());
  EXPECT_FALSE(Guide::needed());
  // The host's server is not there: closing did not start the daemon.
  EXPECT_TRUE(app_.calls.empty());

  // A second finish renews the marker's time and keeps it empty.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(paths().DONE_MARKER, old);
  guide_.window = std::make_unique<RecordingWindow>(scripts_, guide_, closes_);
  guide_.handle(R"({"cmd": "finish"})");
  EXPECT_GT(fs::last_write_time(paths().DONE_MARKER), old);
  EXPECT_EQ(closes_, 2);
  fs::remove(paths().DONE_MARKER);
}

TEST_F(GuideCommands, CloseClosesTheWindowWithoutAnswer) {
  guide_.handle(R"({"cmd": "close"})");
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(guide_.has_window());
  EXPECT_TRUE(events(0).empty());
}

}  // namespace
}  // namespace velkor::onboarding

namespace velkor::onboarding {
namespace {

// The sheet of controls' commands: each answers `settings` (or
// `settings_error`), and a change restarts a running daemon only.
TEST_F(GuideCommands, SheetCommandsEditTheFileAnswerAndRestartARunningDaemon) {
  write_config("# à moi\n[buttons]\nsouth = \"enter\" # valider\n");
  guide_.handle(R"({"cmd": "get_settings"})");
  Json settings = events(1).at(0);
  EXPECT_EQ(keys(settings),
            (std::vector<std::string>{
                "event", "buttons", "start_hold_action", "new_session_command", "nintendo_labels",
                "right_stick_scroll", "push_to_talk_mode", "defaults", "file"}));
  EXPECT_EQ(settings["event"], "settings");
  EXPECT_EQ(settings["buttons"]["south"], "enter");
  EXPECT_EQ(settings["defaults"]["buttons"]["south"], "enter");
  EXPECT_EQ(settings["defaults"]["start_hold_action"], "exit_and_close");
  EXPECT_EQ(settings["defaults"]["right_stick_scroll"], "wheel");
  EXPECT_EQ(settings["file"], "~/.config/velkor/config.toml");
  EXPECT_TRUE(app_.calls.empty());

  // A stopped daemon stays stopped.
  guide_.handle(R"({"cmd": "set_binding", "button": "south", "action": "escape"})");
  settings = events(1).at(0);
  EXPECT_EQ(settings["event"], "settings");
  EXPECT_EQ(settings["buttons"]["south"], "escape");
  EXPECT_EQ(read_text(paths().CONFIG_PATH), "# à moi\n[buttons]\nsouth = \"escape\" # valider\n");
  EXPECT_TRUE(app_.calls.empty());

  // A running one is started again after each change, not after none.
  app_.is_running = true;
  guide_.handle(R"({"cmd": "set_setting", "key": "right_stick_scroll", "value": "page"})");
  EXPECT_EQ(events(1).at(0)["right_stick_scroll"], "page");
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"restart: tes réglages ont changé"}));
  guide_.handle(R"({"cmd": "set_setting", "key": "right_stick_scroll", "value": "page"})");
  EXPECT_EQ(events(1).at(0)["event"], "settings");
  EXPECT_EQ(app_.calls.size(), 1u);
  guide_.handle(R"({"cmd": "set_setting", "key": "nintendo_labels", "value": false})");
  EXPECT_EQ(events(1).at(0)["nintendo_labels"], false);
  guide_.handle(R"({"cmd": "reset_bindings", "button": "south"})");
  EXPECT_EQ(events(1).at(0)["buttons"]["south"], "enter");
  guide_.handle(R"({"cmd": "set_binding", "button": "start", "action": "close_tab"})");
  EXPECT_EQ(events(1).at(0)["start_hold_action"], "close_tab");
  guide_.handle(R"({"cmd": "reset_bindings"})");
  EXPECT_EQ(events(1).at(0)["start_hold_action"], "exit_and_close");
  EXPECT_EQ(read_text(paths().CONFIG_PATH),
            "right_stick_scroll = \"page\"\nnintendo_labels = false\n");
  EXPECT_EQ(app_.calls.size(), 5u);
}

// With `program`, the sheet shows and edits one program's table: its rows
// laid over the general bindings, and which of them are its own.
TEST_F(GuideCommands, SheetCommandsShowAndEditAProgramsBindings) {
  const std::string general = "[buttons]\nl2 = \"split_claude\"\n";
  write_config(general +
               "[programs.vim.buttons]\nnorth = \"split\"\n"
               "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n");
  guide_.handle(R"({"cmd": "get_settings"})");
  Json settings = events(1).at(0);
  EXPECT_EQ(settings["buttons"]["l2"], "split_claude");
  EXPECT_EQ(settings["buttons"]["north"], "new_tab_pick");
  EXPECT_EQ(settings["programs"], Json::parse(R"(["vim", "less|man"])"));
  EXPECT_FALSE(settings.contains("program"));

  guide_.handle(R"({"cmd": "get_settings", "program": "vim"})");
  settings = events(1).at(0);
  EXPECT_EQ(settings["program"], "vim");
  EXPECT_EQ(settings["buttons"]["north"], "split");
  EXPECT_EQ(settings["buttons"]["l2"], "split_claude");
  EXPECT_EQ(settings["buttons"]["south"], "enter");
  EXPECT_EQ(settings["program_buttons"], Json::parse(R"(["north"])"));
  EXPECT_EQ(settings["general"]["north"], "new_tab_pick");

  guide_.handle(
      R"({"cmd": "set_binding", "button": "l2", "action": "keys:Escape : w Enter", "program": "vim"})");
  settings = events(1).at(0);
  EXPECT_EQ(settings["program"], "vim");
  EXPECT_EQ(settings["buttons"]["l2"], "keys:Escape : w Enter");
  EXPECT_EQ(settings["program_buttons"], Json::parse(R"(["north", "l2"])"));
  EXPECT_EQ(settings["general"]["l2"], "split_claude");
  EXPECT_EQ(read_text(paths().CONFIG_PATH),
            general +
                "[programs.vim.buttons]\nnorth = \"split\"\nl2 = \"keys:Escape : w Enter\"\n"
                "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n");

  // "Par défaut" for a program takes its line out: the general binding applies.
  guide_.handle(R"({"cmd": "reset_bindings", "button": "north", "program": "vim"})");
  settings = events(1).at(0);
  EXPECT_EQ(settings["buttons"]["north"], "new_tab_pick");
  EXPECT_EQ(settings["program_buttons"], Json::parse(R"(["l2"])"));

  // A program the file lacks gets its table.
  guide_.handle(
      R"({"cmd": "set_binding", "button": "south", "action": "text:q", "program": "htop"})");
  settings = events(1).at(0);
  EXPECT_EQ(settings["programs"], Json::parse(R"(["vim", "less|man", "htop"])"));
  EXPECT_EQ(settings["buttons"]["south"], "text:q");
  EXPECT_EQ(read_text(paths().CONFIG_PATH),
            general +
                "[programs.vim.buttons]\nl2 = \"keys:Escape : w Enter\"\n"
                "[programs.\"less|man\".buttons]\nsouth = \"keys:q\"\n"
                "\n[programs.htop.buttons]\nsouth = \"text:q\"\n");

  // A malformed key action is refused with its reason.
  guide_.handle(
      R"({"cmd": "set_binding", "button": "l2", "action": "keys:Esc", "program": "vim"})");
  const Json error = events(1).at(0);
  EXPECT_EQ(error["event"], "settings_error");
  EXPECT_NE(error["message"].get<std::string>().find("« Esc » n'est pas un nom de touche"),
            std::string::npos)
      << error["message"];
  // A program argument that is not a text drops the command.
  guide_.handle(R"({"cmd": "get_settings", "program": 1})");
  EXPECT_TRUE(events(0).empty());
}

// What the sheet asks besides its rows: whether an action typed in its
// field runs (the daemon's own reading, the reason in French), why a row of
// the file does nothing, and every binding in use in a program.
TEST_F(GuideCommands, SheetChecksActionsAndTellsTheBindingsOfAProgram) {
  const std::pair<const char*, const char*> cases[] = {
      {"keys:Escape : w Enter", nullptr},
      {"text:git status\n", nullptr},
      {"split_pick", nullptr},
      {"", nullptr},
      {"keys:Foo", "« Foo » n'est pas un nom de touche de tmux"},
      {"keys:C-c Entr", "« Entr » n'est pas un nom de touche"},
      {"keys:  ", "ne nomme aucune touche"},
      {"text:", "ne tape rien"},
      {"frobnicate", "je ne connais pas l'action « frobnicate »"},
  };
  for (const auto& [action, reason] : cases) {
    SCOPED_TRACE(action);
    guide_.handle(Json{{"cmd", "check_action"}, {"action", action}}.dump());
    const Json answer = events(1).at(0);
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"event", "action", "reason"}));
    EXPECT_EQ(answer["event"], "action_check");
    EXPECT_EQ(answer["action"], action);
    if (reason == nullptr) {
      EXPECT_TRUE(answer["reason"].is_null()) << answer["reason"];
    } else {
      EXPECT_NE(answer["reason"].get<std::string>().find(reason), std::string::npos)
          << answer["reason"];
    }
  }

  write_config(
      "start_hold_action = \"nope\"\n[buttons]\nr3 = \"keys:Foo\"\nl2 = \"split_claude\"\n"
      "[programs.vim.buttons]\nl2 = \"keys:Escape : w Enter\"\nnorth = \"text:\"\n");
  guide_.handle(R"({"cmd": "get_settings"})");
  Json faults = events(1).at(0)["faults"];
  EXPECT_EQ(keys(faults), (std::vector<std::string>{"r3", "start"}));
  EXPECT_NE(faults["r3"].get<std::string>().find("« Foo »"), std::string::npos) << faults;
  EXPECT_NE(faults["start"].get<std::string>().find("« nope »"), std::string::npos) << faults;
  guide_.handle(R"({"cmd": "get_settings", "program": "vim"})");
  faults = events(1).at(0)["faults"];
  EXPECT_EQ(keys(faults), (std::vector<std::string>{"north", "r3", "start"}));

  guide_.handle(R"({"cmd": "get_bindings", "program": "vim"})");
  Json bindings = events(1).at(0);
  EXPECT_EQ(keys(bindings), (std::vector<std::string>{"event", "program", "buttons"}));
  EXPECT_EQ(bindings["program"], "vim");
  EXPECT_EQ(bindings["buttons"]["l2"], "keys:Escape : w Enter");
  EXPECT_EQ(bindings["buttons"]["south"], "enter");
  EXPECT_EQ(bindings["buttons"]["r3"], "keys:Foo");
  guide_.handle(R"({"cmd": "get_bindings", "program": "bash"})");
  EXPECT_EQ(events(1).at(0)["buttons"]["l2"], "split_claude");
}

TEST_F(GuideCommands, SheetCommandsReportWhatTheyRefuse) {
  const std::string broken = "[buttons]\nsouth = = 1\n";
  write_config(broken);
  app_.is_running = true;
  for (const char* command : {R"({"cmd": "get_settings"})",
                              R"({"cmd": "set_binding", "button": "south", "action": "escape"})",
                              R"({"cmd": "reset_bindings"})"}) {
    SCOPED_TRACE(command);
    guide_.handle(command);
    const Json error = events(1).at(0);
    EXPECT_EQ(keys(error), (std::vector<std::string>{"event", "message"}));
    EXPECT_EQ(error["event"], "settings_error");
    EXPECT_NE(error["message"].get<std::string>().find("config.toml:2:"), std::string::npos)
        << error["message"];
  }
  EXPECT_EQ(read_text(paths().CONFIG_PATH), broken);

  write_config(std::nullopt);
  for (const char* command : {R"({"cmd": "set_binding", "button": "south", "action": "rm -rf"})",
                              R"({"cmd": "set_setting", "key": "nintendo_labels", "value": [1]})",
                              R"({"cmd": "set_setting", "key": "projects_root", "value": "/"})"}) {
    SCOPED_TRACE(command);
    guide_.handle(command);
    EXPECT_EQ(events(1).at(0)["event"], "settings_error");
  }
  EXPECT_FALSE(fs::exists(paths().CONFIG_PATH));
  EXPECT_TRUE(app_.calls.empty());
  // Commands whose arguments do not fit are dropped.
  guide_.handle(R"({"cmd": "set_binding", "button": "south"})");
  guide_.handle(R"({"cmd": "reset_bindings", "button": 3})");
  guide_.handle(R"({"cmd": "set_setting", "value": true})");
  EXPECT_TRUE(events(0).empty());
}

}  // namespace
}  // namespace velkor::onboarding
