// The real `brisel` as a desktop panel sees it: its status item registers
// with a StatusNotifierWatcher on the session bus, its menu is read with
// com.canonical.dbusmenu's GetLayout and its entries are clicked with Event.
// Runs under a virtual display and a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/process_tree.hpp"
#include "support/running_program.hpp"
#include "support/scoped_env.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/spawn.hpp"
#include "velkor/paths.hpp"

namespace velkor::menubar {
using namespace velkor::desktop;
namespace {

using velkor::test::eventually;
namespace fs = std::filesystem;
using test::PanelMenuEntry;
using test::StatusItem;

const fs::path BRISEL = fs::path(BRISEL_BINARY_DIR) / "brisel";

// The `brisel --daemon` children of `parent`: the daemons, or with `test`
// the controller tests (`--daemon --test`).
std::vector<pid_t> daemon_children(pid_t parent, bool test = false) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = test::read_file(entry.path() / "stat");
    const size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + end_of_name + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid != parent || state == 'Z') continue;
    const std::string args = test::read_file(entry.path() / "cmdline");
    if (args.find(std::string("--daemon") + '\0') != std::string::npos &&
        (args.find(std::string("--test") + '\0') != std::string::npos) == test) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// The running app: its process, and its output kept for failure reports.
class RunningBrisel : public test::RunningProgram {
 public:
  RunningBrisel() : RunningProgram({BRISEL.string()}) {}
};

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A daemon left behind by the app would come to this process.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  // Waits until the menu reads `expected` (see `describe`).
  void expect_menu(const StatusItem& item, const std::string& expected) {
    std::string seen;
    const bool matched = eventually([&] { return (seen = test::describe_menu(item)) == expected; });
    EXPECT_TRUE(matched) << "menu: " << seen << "\nexpected: " << expected;
  }

  int entry_id(const StatusItem& item, const std::string& label) {
    for (const PanelMenuEntry& entry : test::read_menu(item)) {
      if (entry.label == label) return entry.id;
    }
    ADD_FAILURE() << "no menu entry " << label;
    return -1;
  }

  // The panel's tooltip of the item (its title: the indicator has no
  // tooltip of its own) names the app and says its status.
  void expect_tooltip(const StatusItem& item, const std::string& status) {
    const std::string expected = "Brisel — " + status;
    EXPECT_TRUE(eventually([&] { return test::item_property(item, "Title") == expected; }))
        << "Title: " << test::item_property(item, "Title").value_or("(none)");
    EXPECT_EQ(test::item_property(item, "IconAccessibleDesc"), expected);
  }

  void expect_icon(const StatusItem& item, const std::string& name) {
    EXPECT_TRUE(eventually([&] { return test::item_property(item, "IconName") == name; }))
        << "IconName: " << test::item_property(item, "IconName").value_or("(none)");
  }

  // The app's status item once it has registered with `watcher`. Throws
  // std::runtime_error (the test fails there) when none comes.
  StatusItem registered_item(const test::StatusNotifierWatcher& watcher, RunningBrisel& app) {
    if (!eventually([&] { return !watcher.items().empty(); })) {
      throw std::runtime_error("no status item registered; app output:\n" + app.output());
    }
    return watcher.items().front();
  }

  // Quits from the tray menu: the app ends with status 0, leaving no pause
  // flag and nothing it started still running (its daemon, its controller
  // test, the guide's web processes would all have come to this process,
  // the subreaper, had they outlived it).
  void quit(const StatusItem& item, RunningBrisel& app) {
    test::click_menu_entry(item, entry_id(item, "Quitter Brisel"), true);
    ASSERT_TRUE(app.child().wait_for(20)) << app.output();
    EXPECT_EQ(app.child().wait(), 0) << app.output();
    EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
    EXPECT_TRUE(eventually([] { return test::running_descendants(::getpid()).empty(); }))
        << "left behind: " << test::describe(test::running_descendants(::getpid()));
  }
};

// Runs tmux on the default server of the folder `TMUX_TMPDIR` names, the
// server that the daemon looks for; returns its exit status.
int run_tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/tmux", "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::shared_ptr<Child> tmux = spawn_process(argv, ::getpid());
  char buffer[512];
  while (::read(tmux->output(), buffer, sizeof buffer) > 0) {
  }
  return tmux->wait();
}

TEST_F(Panel, TheTrayMenuFollowsTheDaemonAndStartsStopsAndQuitsIt) {
  // A later run: the guide is done, so the daemon starts at once.
  fs::create_directories(paths().DONE_MARKER.parent_path());
  std::ofstream(paths().DONE_MARKER) << "";
  fs::create_directories(paths().PAUSE_FLAG.parent_path());
  std::ofstream(paths().PAUSE_FLAG) << "";
  // A tmux folder of this test's own, with no server in it yet.
  test::TempDir tmux_dir("tmux");
  ::setenv("TMUX_TMPDIR", tmux_dir.path().c_str(), 1);
  ::unsetenv("TMUX");
  struct KillTmuxServer {
    ~KillTmuxServer() { run_tmux({"kill-server"}); }
  } kill_tmux_server;
  test::StatusNotifierWatcher watcher;
  RunningBrisel app;
  const pid_t app_pid = app.child().pid();

  const StatusItem item = registered_item(watcher, app);
  EXPECT_EQ(test::item_property(item, "IconThemePath"), paths().resource_dir.string());
  EXPECT_TRUE(fs::exists(paths().resource_dir / "menubar-on.png"));
  EXPECT_TRUE(fs::exists(paths().resource_dir / "menubar-off.png"));

  // A later run: the daemon starts at once, the stale pause flag is gone,
  // and the status waits for the terminal host.
  ASSERT_TRUE(eventually([&] { return daemon_children(app_pid).size() == 1; }));
  const pid_t first_daemon = daemon_children(app_pid).front();
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  expect_menu(item,
              "En attente de tmux… (disabled) | --- | Arrêter | Contrôles… | Guide de démarrage… | "
              "--- | Quitter Brisel");
  expect_icon(item, "menubar-on");
  expect_tooltip(item, "En attente de tmux…");

  // Once tmux is there the daemon is ready, with no controller.
  ASSERT_EQ(run_tmux({"new-session", "-d", "-s", "main"}), 0);
  expect_menu(item,
              "Pas de manette (disabled) | --- | Arrêter | Contrôles… | Guide de démarrage… | --- "
              "| Quitter Brisel");
  expect_tooltip(item, "Pas de manette");

  // A bell in the window that only the daemon's control client shows: the
  // tray names the window as tmux shows it and asks the panel for attention
  // with its alert image, until the window is visited. The bell rings again
  // now and then until it is heard: the daemon's hooks come just after its
  // ready line.
  EXPECT_TRUE(fs::exists(paths().resource_dir / "menubar-alert.png"));
  ASSERT_EQ(run_tmux({"rename-window", "-t", "main:0", "cloche"}), 0);
  int looks = 0;
  EXPECT_TRUE(eventually([&] {
    if (looks++ % 50 == 0) run_tmux({"send-keys", "-t", "main:0", "printf '\\a'", "Enter"});
    return test::item_property(item, "Status") == "NeedsAttention";
  }));
  EXPECT_EQ(test::item_property(item, "AttentionIconName"), "menubar-alert");
  expect_icon(item, "menubar-on");
  expect_tooltip(item, "Un volet t'attend : main:0 (cloche)");
  ASSERT_EQ(run_tmux({"new-window", "-t", "main:1"}), 0);
  ASSERT_EQ(run_tmux({"select-window", "-t", "main:0"}), 0);
  EXPECT_TRUE(eventually([&] { return test::item_property(item, "Status") == "Active"; }));
  expect_tooltip(item, "Pas de manette");

  test::click_menu_entry(item, entry_id(item, "Arrêter"));
  EXPECT_TRUE(eventually([&] { return daemon_children(app_pid).empty(); }));
  // Gone from the listing is not yet collected: an unreaped zombie still
  // answers kill(pid, 0) until the app waits for it.
  EXPECT_TRUE(eventually([&] { return ::kill(first_daemon, 0) == -1 && errno == ESRCH; }))
      << "the stopped daemon was not collected";
  expect_menu(item,
              "Arrêté (disabled) | --- | Démarrer | Contrôles… | Guide de démarrage… | --- | "
              "Quitter Brisel");
  expect_icon(item, "menubar-off");
  expect_tooltip(item, "Arrêté");

  test::click_menu_entry(item, entry_id(item, "Démarrer"));
  ASSERT_TRUE(eventually([&] { return daemon_children(app_pid).size() == 1; }));
  const pid_t second_daemon = daemon_children(app_pid).front();
  EXPECT_NE(second_daemon, first_daemon);
  expect_menu(item,
              "Pas de manette (disabled) | --- | Arrêter | Contrôles… | Guide de démarrage… | --- "
              "| Quitter Brisel");
  expect_icon(item, "menubar-on");

  test::click_menu_entry(item, entry_id(item, "Quitter Brisel"), true);
  ASSERT_TRUE(app.child().wait_for(20)) << app.output();
  EXPECT_EQ(app.child().wait(), 0) << app.output();
  // The app stopped and collected its daemon before it ended: an orphan
  // would have come to this process instead.
  errno = 0;
  EXPECT_EQ(::kill(second_daemon, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The app opens the guide window: LeakSanitizer's end-of-run scan crashes in
// a process that has run WebKit's JavaScriptCore, so the sanitizer build's
// app checks memory errors but not leaks then.
struct NoLeakCheck : test::ScopedEnv {
  NoLeakCheck() : ScopedEnv("LSAN_OPTIONS", "detect_leaks=0") {}
};

TEST_F(Panel, OnAFirstRunTheGuideOpensByItselfAndTheDaemonWaits) {
  fs::remove(paths().DONE_MARKER);
  test::StatusNotifierWatcher watcher;
  NoLeakCheck no_leak_check;
  RunningBrisel app;
  const pid_t app_pid = app.child().pid();
  const StatusItem item = registered_item(watcher, app);

  // The guide opens (its controller test runs) and is the key window; the
  // daemon has not been started.
  ASSERT_TRUE(eventually([&] { return daemon_children(app_pid, true).size() == 1; }))
      << app.output();
  EXPECT_TRUE(eventually([] { return fs::exists(paths().PAUSE_FLAG); }));
  EXPECT_TRUE(daemon_children(app_pid).empty());
  expect_menu(item,
              "Arrêté (disabled) | --- | Démarrer | Contrôles… | Guide de démarrage… | --- | "
              "Quitter Brisel");

  // Quitting closes the guide first: no window, no test, no pause flag.
  quit(item, app);
}

TEST_F(Panel, TheGuideOpensFromTheTrayMenu) {
  fs::create_directories(paths().DONE_MARKER.parent_path());
  std::ofstream(paths().DONE_MARKER) << "";
  test::StatusNotifierWatcher watcher;
  NoLeakCheck no_leak_check;
  RunningBrisel app;
  const pid_t app_pid = app.child().pid();
  const StatusItem item = registered_item(watcher, app);
  ASSERT_TRUE(eventually([&] { return daemon_children(app_pid).size() == 1; }));
  EXPECT_TRUE(daemon_children(app_pid, true).empty()) << "no guide is needed on a later run";

  test::click_menu_entry(item, entry_id(item, "Guide de démarrage…"));
  ASSERT_TRUE(eventually([&] { return daemon_children(app_pid, true).size() == 1; }))
      << app.output();
  EXPECT_TRUE(eventually([] { return fs::exists(paths().PAUSE_FLAG); }));
  // The other entry shows the same window: no second test.
  test::click_menu_entry(item, entry_id(item, "Contrôles…"));
  EXPECT_EQ(daemon_children(app_pid, true).size(), 1u);

  quit(item, app);
}

TEST(PanelNoDisplay, WithoutADisplayTheAppSaysSoInOneLine) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  RunningBrisel app;
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(app.child().wait_for(20));
  EXPECT_EQ(app.child().wait(), 1);
  const std::string expected =
      "brisel: pas d'écran : Brisel a besoin d'une session graphique (DISPLAY ou "
      "WAYLAND_DISPLAY)\n";
  EXPECT_TRUE(eventually([&] { return app.output() == expected; })) << app.output();
}

}  // namespace
}  // namespace velkor::menubar
