// The guide's bridge and controller logic against a recording window and a
// recording app: the event form, the reading and dispatch of commands, the
// delivery of events, the test reader's lines, the daemon lines, and the
// window's life (open, key, closed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/guide_fakes.hpp"
#include "velkor/desktop/spawn.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/bridge.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/paths.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;
using test::FakeGuideApp;
using test::FakeWindowLog;

// The limit given to each wait on the main loop in this file.
constexpr double DEADLINE = 20;

// Runs every piece of main-thread work queued so far.
void drain_main() {
  // The marker is queued after everything already waiting, so once it has run, all earlier
  // main-thread work has run too.
  bool done = false;
  desktop::call_on_main([&] { done = true; });
  ASSERT_TRUE(desktop::run_main_loop_until([&] { return done; }, DEADLINE));
}

// The `window.velkor &&` guard makes the expression do nothing while the page has not yet defined
// `velkor`, instead of throwing.
std::string on(const std::string& json) { return "window.velkor && velkor.on(" + json + ")"; }

TEST(EventForm, EventsAreWrittenInThePagesForm) {
  struct Case {
    std::string event;
    Fields fields;
    std::string json;
  };
  // The expected text lists south before east, the order the keys are set in here.
  Json buttons = Json::object();
  buttons["south"] = "enter";
  buttons["east"] = "escape";
  const Case cases[] = {
      {"button",
       {{"name", "south"}, {"pressed", true}},
       R"({"event": "button", "name": "south", "pressed": true})"},
      {"ready", {}, R"({"event": "ready"})"},
      {"daemon",
       {{"line", "connected: Manette é ✓"}},
       R"({"event": "daemon", "line": "connected: Manette é ✓"})"},
      {"daemon",
       {{"line",
         "a\"b\\c\nd\x01"
         "e\x1f"}},
       R"({"event": "daemon", "line": "a\"b\\c\nd\u0001e\u001f"})"},
      {"daemon",
       {{"line", "bad \xff byte"}},
       "{\"event\": \"daemon\", \"line\": \"bad \xEF\xBF\xBD byte\"}"},
      {"hello",
       {{"buttons", buttons}, {"nintendo_labels", false}, {"login_item", nullptr}},
       R"({"event": "hello", "buttons": {"south": "enter", "east": "escape"}, )"
       R"("nintendo_labels": false, "login_item": null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_expression(c.event, c.fields), on(c.json));
  }
}

// Cases that fail for reasons other than depth or size are a bare word, empty text, an array, a
// string, null and an unclosed object. Brackets inside a string do not count toward depth. An
// object holding MAX_COMMAND_DEPTH - 1 nested arrays, so MAX_COMMAND_DEPTH levels in all, is
// accepted; one more level is not. A pad of MAX_COMMAND_BYTES bytes is already over the size limit
// on its own.
TEST(CommandBody, OnlyAJsonObjectOfBoundedSizeAndDepthIsACommand) {
  struct Case {
    std::string body;
    bool object;
  };
  const Case cases[] = {
      {R"({"cmd": "hello"})", true},
      {R"({"cmd": "x", "a": [[[["]]]]]]]]]]]]]]]]]]]]]]]]]]]"]]]]})", true},
      {"hello", false},
      {"", false},
      {"[1, 2]", false},
      {R"("cmd")", false},
      {"null", false},
      {R"({"cmd": "hello")", false},
      {std::string(MAX_COMMAND_DEPTH, '[') + std::string(MAX_COMMAND_DEPTH, ']'), false},
      {"{\"a\": " + std::string(MAX_COMMAND_DEPTH - 1, '[') +
           std::string(MAX_COMMAND_DEPTH - 1, ']') + "}",
       true},
      {"{\"a\": " + std::string(MAX_COMMAND_DEPTH, '[') + std::string(MAX_COMMAND_DEPTH, ']') + "}",
       false},
      // Far deeper than any stack could hold, and unbalanced: dropped.
      {"{\"a\": " + std::string(1'000'000, '['), false},
      {R"({"cmd": "hello", "pad": ")" + std::string(MAX_COMMAND_BYTES, 'x') + "\"}", false},
      // A NUL byte anywhere, even after a whole object, is no command.
      {std::string(R"({"cmd": "hello"})") + '\0', false},
      {std::string(R"({"cmd":"login_item","enabled":true})") + '\0' + std::string(1000, 'x'),
       false},
      {std::string(R"({"cmd": "hel)") + '\0' + R"(lo"})", false},
  };
  for (const Case& c : cases) {
    // Only the first 80 bytes go into a failure message, since some bodies are a million bytes
    // long.
    EXPECT_EQ(parse_command(c.body).has_value(), c.object) << c.body.substr(0, 80);
  }
}

// A command matches its entry only when its argument names are exactly the listed ones, apart from
// optional ones, and each value has the listed type. An extra key, a missing required key, a wrong
// type, an unknown name or a non-string "cmd" all give no handler.
TEST(CommandBody, CommandsFindTheirHandlerOnlyWhenTheirArgumentsFit) {
  struct Case {
    std::string body;
    std::string command;  // empty: dropped
  };
  const Case cases[] = {
      {R"({"cmd": "hello"})", "hello"},
      {R"({"cmd": "hello", "extra": 1})", ""},
      {R"({"name": "hello"})", ""},
      {R"({"cmd": "format_disk"})", ""},
      {R"({"cmd": "login_item"})", ""},
      {R"({"cmd": "login_item", "enabled": true})", "login_item"},
      {R"({"cmd": "login_item", "enabled": "yes"})", ""},
      {R"({"cmd": "login_item", "enabled": false, "also": null})", ""},
      {R"({"cmd": 5})", ""},
      {R"({"cmd": "finish"})", "finish"},
      // An optional argument may be left out; a value of any type fits "value".
      {R"({"cmd": "reset_bindings"})", "reset_bindings"},
      {R"({"cmd": "reset_bindings", "button": "south"})", "reset_bindings"},
      {R"({"cmd": "reset_bindings", "button": 1})", ""},
      {R"({"cmd": "set_setting", "key": "nintendo_labels", "value": false})", "set_setting"},
      {R"({"cmd": "set_setting", "key": "new_session_command", "value": "vim"})", "set_setting"},
      {R"({"cmd": "set_setting", "value": "vim"})", ""},
      {R"({"cmd": "set_binding", "button": "south"})", ""},
      {R"({"cmd": "check_action", "action": "keys:C-c"})", "check_action"},
      {R"({"cmd": "check_action"})", ""},
      {R"({"cmd": "get_bindings", "program": "vim"})", "get_bindings"},
      {R"({"cmd": "get_bindings"})", ""},
  };
  for (const Case& c : cases) {
    // Every body in this table is an object, so the dereference always has a value.
    Json body = *parse_command(c.body);
    const Guide::Command* command = Guide::find_command(body);
    EXPECT_EQ(command == nullptr ? "" : std::string(command->name), c.command) << c.body;
  }
  // Every command of the page has its entry.
  std::vector<std::string> names;
  for (const Guide::Command& command : Guide::commands()) names.emplace_back(command.name);
  // The comparison includes order, so a new command must be added here at the same position it
  // takes in `Guide::commands()`.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "hello", "check_tmux", "check_claude", "open_tmux", "get_tmux", "open_bluetooth",
                "pick_folder", "connect", "login_item", "close", "finish", "get_settings",
                "set_binding", "reset_bindings", "set_setting", "check_action", "get_bindings"}));
}

// Each test starts with no config file, no pause flag and no pause-flag folder. The host server
// check answers whatever `server` holds when it is called.
class GuideBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(paths().CONFIG_PATH);
    fs::remove(paths().PAUSE_FLAG);
    fs::remove_all(paths().PAUSE_FLAG.parent_path());
    guide.server_running = [this] { return server; };
  }
  void TearDown() override { guide.close(); }

  // The scripts evaluated since the last call, once queued work has run.
  std::vector<std::string> evaluated() {
    drain_main();
    // Evaluation is queued to the main thread, so it is drained first; the exchange empties the
    // log so the next call sees only newer scripts.
    return std::exchange(log->evaluated, {});
  }

  void write_config(const std::string& text) {
    fs::create_directories(paths().CONFIG_PATH.parent_path());
    std::ofstream(paths().CONFIG_PATH) << text;
  }

  // The members are built in declaration order, so `app` and `log` exist before `guide` is
  // constructed from them.
  FakeGuideApp app;
  std::shared_ptr<FakeWindowLog> log = std::make_shared<FakeWindowLog>();
  Guide guide{app, test::fake_windows(log)};
  bool server = false;
};

TEST_F(GuideBridge, HelloIsAnsweredAndMalformedCommandsAreDropped) {
  guide.show();
  // The answer to hello is the first thing the page gets; showing the window alone sends nothing.
  EXPECT_TRUE(evaluated().empty()) << "nothing is sent before the page asks";
  const std::string dropped[] = {
      R"({"cmd": "hello", "extra": true})",
      R"({})",
      R"({"cmd": "nope"})",
      "not json",
      "[\"hello\"]",
      R"({"cmd": "login_item"})",
      std::string(100'000, '{'),
      std::string(R"({"cmd": "hello"})") + '\0' + "and more",
  };
  for (const std::string& body : dropped) guide.handle(body);
  EXPECT_TRUE(evaluated().empty());

  guide.handle(R"({"cmd": "hello"})");
  const std::vector<std::string> answers = evaluated();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].starts_with(
      on(R"({"event": "hello", "mode": "guide", "buttons": {"south": )").substr(0, 70)))
      << answers[0];
  // The rest are defaults: the test's home has no projects folder, and the fake app's daemon is
  // not running.
  EXPECT_TRUE(
      answers[0].ends_with(R"("default_projects_root": "~/Koruvan/DEV", "login_item": null, )"
                           R"("login_item_program": null, )"
                           R"("projects_root_exists": false, "daemon_running": false}))"))
      << answers[0];
}

TEST_F(GuideBridge, AHandlerThatFailsLeavesTheBridgeUsable) {
  guide.show("controls");
  write_config("this is = = not toml\n");
  // Its settings cannot be read: the handler says why, then answers what
  // does not come from the file, with why again.
  guide.handle(R"({"cmd": "hello"})");
  const std::vector<std::string> error = evaluated();
  ASSERT_EQ(error.size(), 2u);
  EXPECT_TRUE(error[0].starts_with(on(R"({"event": "settings_error", "message": )").substr(0, 60)))
      << error[0];
  EXPECT_TRUE(error[1].starts_with(
      on(R"({"event": "hello", "mode": "controls", "settings_error": )").substr(0, 70)))
      << error[1];
  // Once the file can be read, the next hello gives a single answer with its value, so the
  // settings are read again for each hello.
  write_config("nintendo_labels = false\n");
  guide.handle(R"({"cmd": "hello"})");
  const std::vector<std::string> answers = evaluated();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find(R"("mode": "controls")"), std::string::npos);
  EXPECT_NE(answers[0].find(R"("nintendo_labels": false)"), std::string::npos);
}

TEST_F(GuideBridge, SendQueuesEvaluationAndKeepsEachThreadsOrder) {
  guide.send("ready");  // no window: dropped without error
  EXPECT_TRUE(evaluated().empty());

  guide.show();
  guide.send("ready");
  // Nothing is evaluated until the main loop runs the queued work.
  EXPECT_TRUE(log->evaluated.empty()) << "evaluated inside send";
  EXPECT_EQ(evaluated(), std::vector<std::string>{on(R"({"event": "ready"})")});

  constexpr int THREADS = 4;
  constexpr int EACH = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // Each thread gets its own copy of the sender and posts lines of the form "<thread> <index>".
    threads.emplace_back([t, send = guide.sender()] {
      for (int i = 0; i < EACH; ++i) {
        send("daemon", {{"line", std::to_string(t) + " " + std::to_string(i)}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> next(THREADS, 0);
  for (const std::string& script : evaluated()) {
    // `"line": "` is 9 bytes long, so `at` points at the thread digit; there are fewer than 10
    // threads, so it is one character. For the script ending `"line": "2 17"})`, `t` is 2 and
    // `stoi` reads 17, stopping at the quote. Lines from different threads may interleave, but
    // each thread's indices must arrive in order.
    const size_t at = script.find(R"("line": ")") + 9;
    const int t = script[at] - '0';
    EXPECT_EQ(std::stoi(script.substr(at + 2)), next[t]) << script;
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(THREADS, EACH));
}

TEST_F(GuideBridge, TestLinesBecomeControllerEvents) {
  guide.show();
  struct Case {
    std::string line;
    bool front;
    std::string json;  // empty: nothing sent
  };
  // Button lines are turned into events only while `front` is true; "[velkor]" connect and
  // disconnect lines are sent either way. The test-mode banner, and button lines with an unknown
  // state or the wrong number of words, send nothing. A disconnect line without ": " gives an
  // empty name.
  const Case cases[] = {
      {"[velkor] test mode — press buttons, Ctrl-C to quit", true, ""},
      {"[velkor] connected: Nintendo Switch Pro Controller", false,
       R"({"event": "connected", "name": "Nintendo Switch Pro Controller"})"},
      {"[velkor] controller disconnected: ?", false, R"({"event": "disconnected", "name": "?"})"},
      {"[velkor] controller disconnected", true, R"({"event": "disconnected", "name": ""})"},
      {"south        down", true, R"({"event": "button", "name": "south", "pressed": true})"},
      {"  rstick_up    up  ", true,
       R"({"event": "button", "name": "rstick_up", "pressed": false})"},
      {"south        down", false, ""},
      {"south down now", true, ""},
      {"south left", true, ""},
      {"south", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto front = std::make_shared<std::atomic<bool>>(c.front);
    // The line comes without a final line end, as the last one of a child.
    std::shared_ptr<desktop::Child> child =
        desktop::spawn_process({"/usr/bin/printf", "%s", c.line}, ::getpid());
    Guide::read_test(child, front, guide.sender());
    child->wait();
    EXPECT_EQ(evaluated(),
              c.json.empty() ? std::vector<std::string>{} : std::vector<std::string>{on(c.json)});
  }
}

TEST_F(GuideBridge, DaemonLinesReachThePageWhileTheWindowIsOpen) {
  guide.show();
  // Showing the window adds one listener to the app. A "ready" line becomes the ready event, other
  // lines are passed on as they are, and the end of output (nullopt) becomes daemon_exit.
  ASSERT_EQ(app.listeners->size(), 1u);
  app.listeners->call(std::string("ready — waiting for a controller"));
  app.listeners->call(std::string("connected: Xbox Controller"));
  app.listeners->call(std::nullopt);
  EXPECT_EQ(evaluated(), (std::vector<std::string>{
                             on(R"({"event": "ready"})"),
                             on(R"({"event": "daemon", "line": "connected: Xbox Controller"})"),
                             on(R"({"event": "daemon_exit"})"),
                         }));
  guide.close();
  // Closing removes the listener, so a later line reaches no page.
  EXPECT_EQ(app.listeners->size(), 0u);
  app.listeners->call(std::string("ready"));
  EXPECT_TRUE(evaluated().empty());
}

TEST_F(GuideBridge, TheWindowOpensOnceRunsTheTestAndCleansUpWhenItCloses) {
  // The first show builds the window, loads `guide.page` and starts one `--test` child.
  guide.show("controls");
  EXPECT_EQ(log->built, 1);
  EXPECT_EQ(log->loaded, guide.page);
  EXPECT_EQ(app.spawned, std::vector<std::vector<std::string>>{{"--test"}});
  std::shared_ptr<desktop::Child> test_child = guide.test;
  ASSERT_TRUE(test_child);

  // Showing again only switches the page's mode and raises the window.
  guide.show("guide");
  EXPECT_EQ(log->built, 1);
  EXPECT_EQ(log->presented, 2);
  EXPECT_EQ(evaluated(), std::vector<std::string>{on(R"({"event": "mode", "mode": "guide"})")});

  // The pause flag follows the key window; its folder is made when missing.
  guide.set_front(true);
  // SetUp removed the flag's folder, so setting the flag here also shows that the folder gets
  // made.
  EXPECT_TRUE(fs::exists(paths().PAUSE_FLAG));
  guide.set_front(false);
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  guide.set_front(true);

  // Closing through the page's command tears down everything opened: the window, the pause flag,
  // the test child and the listener.
  guide.handle(R"({"cmd": "close"})");
  EXPECT_FALSE(guide.has_window());
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  EXPECT_FALSE(guide.test);
  EXPECT_TRUE(test_child->exited()) << "the test child was not stopped";
  EXPECT_EQ(app.listeners->size(), 0u);
  EXPECT_EQ(app.starts, 0) << "the host's server does not run: no daemon";
  guide.set_front(false);  // a late resign after closing does no harm
}

TEST_F(GuideBridge, ClosingStartsAStoppedDaemonOnlyWhenTheHostsServerRuns) {
  struct Case {
    bool running;
    bool server;
    int starts;
  };
  // The same guide is shown and closed again for each case. A stopped daemon is started only when
  // the host's server runs; one that is already running is not started again.
  for (const Case c : {Case{false, true, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
    app.starts = 0;
    app.daemon_running = c.running;
    server = c.server;
    guide.show();
    guide.close();
    EXPECT_EQ(app.starts, c.starts) << c.running << c.server;
  }
}

}  // namespace
}  // namespace velkor::onboarding
