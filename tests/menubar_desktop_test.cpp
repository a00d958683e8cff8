// The real `brisel` as a desktop starts it: one app per user, a bundle
// replaced under the running app, no panel for its status item, a launcher
// that leaves SIGCHLD ignored, labels with underscores, the command line's
// usage. Runs under a virtual display and a private session bus, with a
// StatusNotifierWatcher and a notification service of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/notification_server.hpp"
#include "support/running_program.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/temp_dir.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/spawn.hpp"
#include "velkor/menubar/platform_texts.hpp"
#include "velkor/paths.hpp"
#include "support/text_file.hpp"

namespace velkor::menubar {
using namespace velkor::desktop;
namespace {

namespace fs = std::filesystem;
using test::eventually, test::read_file, test::StatusItem;

const fs::path BUILD = BRISEL_BINARY_DIR;
const fs::path BRISEL = BUILD / "brisel";

// The live (not zombie) `--daemon` children of `parent`.
// The live `--daemon` children of `parent`: the daemons, or with `test` the
// guide's controller tests.
std::vector<pid_t> live_daemons(pid_t parent, bool test = false) {
  std::vector<pid_t> found;
  std::istringstream children(read_file("/proc/" + std::to_string(parent) + "/task/" +
                                        std::to_string(parent) + "/children"));
  pid_t pid = 0;
  while (children >> pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos || stat.compare(end_of_name + 2, 1, "Z") == 0) continue;
    const std::string args = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    const bool is_test = args.find(std::string("--test") + '\0') != std::string::npos;
    if (args.find(std::string("--daemon") + '\0') != std::string::npos && is_test == test) {
      found.push_back(pid);
    }
  }
  return found;
}

// A started program, with its merged output kept for checks and failure
// reports; killed when the object goes.
using Program = test::RunningProgram;

const std::string WAITING =
    std::string(STATUS_WAITING) +
    " (disabled) | --- | Arrêter | Contrôles… | Guide de démarrage… | --- | Quitter Brisel";
const std::string STOPPED =
    "Arrêté (disabled) | --- | Démarrer | Contrôles… | Guide de démarrage… | --- | Quitter Brisel";

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A daemon left behind by an app comes to this process instead of init.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::remove(paths().PAUSE_FLAG);
    // No terminal host: daemons wait quietly in a folder of their own.
    ::setenv("TMUX_TMPDIR", tmux_dir.path().c_str(), 1);
    ::unsetenv("TMUX");
  }

  // Waits until the menu, as the panel shows it, reads `expected`.
  void expect_menu(const StatusItem& item, const std::string& expected) {
    std::string seen;
    const bool matched = eventually([&] { return (seen = test::describe_menu(item)) == expected; });
    EXPECT_TRUE(matched) << "menu: " << seen << "\nexpected: " << expected;
  }

  void click(const StatusItem& item, const std::string& label, bool ends_app = false) {
    for (const test::PanelMenuEntry& entry : test::read_menu(item)) {
      if (test::shown_label(entry.label) == label) {
        return test::click_menu_entry(item, entry.id, ends_app);
      }
    }
    ADD_FAILURE() << "no menu entry " << label;
  }

  StatusItem wait_item(test::StatusNotifierWatcher& watcher, Program& app, size_t count = 1) {
    EXPECT_TRUE(eventually([&] { return watcher.items().size() >= count; }))
        << "no status item; app output:\n"
        << app.output();
    return watcher.items().empty() ? StatusItem{} : watcher.items().back();
  }

  // Stops the daemon from the menu and starts it again; the menu follows.
  void stop_and_start(const StatusItem& item) {
    click(item, "Arrêter");
    expect_menu(item, STOPPED);
    click(item, "Démarrer");
    expect_menu(item, WAITING);
  }

  void quit(const StatusItem& item, Program& app) {
    click(item, "Quitter Brisel", true);
    ASSERT_TRUE(app.child().wait_for(30)) << app.output();
    EXPECT_EQ(app.child().wait(), 0) << app.output();
  }

  test::TempDir tmux_dir{"tmux"};
};

// A copy of the build's bundle layout at `app`: Contents/MacOS and
// Contents/Resources.
void make_bundle(const fs::path& app) {
  fs::create_directories(app / "Contents" / "MacOS");
  fs::copy_file(BRISEL, app / "Contents" / "MacOS" / "brisel");
  fs::copy_file(BUILD / "brisel-menubar.so", app / "Contents" / "MacOS" / "brisel-menubar.so");
  fs::copy(BUILD / "resources", app / "Contents" / "Resources", fs::copy_options::recursive);
}

TEST_F(Desktop, ABundleReplacedOrRemovedUnderTheRunningAppStillStartsADaemon) {
  test::TempDir dir("bundle");
  const fs::path bundle = dir.path() / "Brisel.app";
  const fs::path exe = bundle / "Contents" / "MacOS" / "brisel";
  make_bundle(bundle);
  test::StatusNotifierWatcher watcher;
  Program app({exe.string()});
  const StatusItem item = wait_item(watcher, app);
  ASSERT_TRUE(eventually([&] { return live_daemons(app.child().pid()).size() == 1; }));
  expect_menu(item, WAITING);

  // Replaced as an installer does: the new copy beside it, then renamed in.
  make_bundle(dir.path() / "Brisel.app.new");
  fs::rename(bundle, dir.path() / "Brisel.app.old");
  fs::rename(dir.path() / "Brisel.app.new", bundle);
  fs::remove_all(dir.path() / "Brisel.app.old");
  stop_and_start(item);
  std::vector<pid_t> daemons;
  ASSERT_TRUE(eventually([&] { return (daemons = live_daemons(app.child().pid())).size() == 1; }))
      << app.output();
  // The new bundle's executable, not the deleted one.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(daemons[0]) + "/exe"), exe);
  // Its resources are the new bundle's, still in place for the status item.
  EXPECT_EQ(test::item_property(item, "IconThemePath"),
            fs::canonical(bundle / "Contents" / "Resources").string());

  // Removed altogether: the running image starts the daemon.
  fs::remove_all(bundle);
  stop_and_start(item);
  ASSERT_TRUE(eventually([&] { return live_daemons(app.child().pid()).size() == 1; }))
      << app.output();
  quit(item, app);
}

TEST_F(Desktop, ASecondStartShowsTheFirstAndEndsWithOneLine) {
  test::StatusNotifierWatcher watcher;
  test::NotificationServer notifications;
  // The first app opens its web window: LeakSanitizer's end-of-run scan
  // crashes in a process that has run WebKit's JavaScriptCore.
  const std::string saved_lsan =
      std::getenv("LSAN_OPTIONS") != nullptr ? std::getenv("LSAN_OPTIONS") : "";
  ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  struct RestoreLsan {
    const std::string& saved;
    ~RestoreLsan() {
      if (saved.empty()) {
        ::unsetenv("LSAN_OPTIONS");
      } else {
        ::setenv("LSAN_OPTIONS", saved.c_str(), 1);
      }
    }
  } restore_lsan{saved_lsan};
  Program first({BRISEL.string()});
  const StatusItem item = wait_item(watcher, first);
  expect_menu(item, WAITING);
  Program second({BRISEL.string()});
  ASSERT_TRUE(second.child().wait_for(30)) << second.output();
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(second.output(), "brisel: Brisel tourne déjà : son icône est dans la barre d'état.\n");
  // The first was asked to show itself: its window opens on the controls
  // sheet (its controller test runs); still one item, one daemon.
  EXPECT_TRUE(eventually([&] { return live_daemons(first.child().pid(), true).size() == 1; }))
      << first.output();
  EXPECT_EQ(watcher.items().size(), 1u);
  EXPECT_EQ(live_daemons(first.child().pid()).size(), 1u);
  quit(item, first);
  // Once the first has quit, a start is the app again.
  Program third({BRISEL.string()});
  wait_item(watcher, third, 2);
  ASSERT_TRUE(eventually([&] { return live_daemons(third.child().pid()).size() == 1; }));
  quit(watcher.items().back(), third);
}

TEST_F(Desktop, WithoutAPanelTheUserIsToldWhatToInstallAndTheAppKeepsRunning) {
  test::NotificationServer notifications;
  Program app({BRISEL.string()});
  ASSERT_TRUE(eventually([&] { return !notifications.shown().empty(); })) << app.output();
  const test::Notification note = notifications.shown().front();
  EXPECT_EQ(note.summary, NO_TRAY_SUMMARY);
  EXPECT_NE(note.body.find("gnome-shell-extension-appindicator"), std::string::npos) << note.body;
  EXPECT_TRUE(eventually([&] {
    return read_file(app_log_path()).find("gnome-shell-extension-appindicator") !=
           std::string::npos;
  }));
  // A panel that comes later shows the item.
  EXPECT_FALSE(app.child().exited());
  auto watcher = std::make_unique<test::StatusNotifierWatcher>();
  const StatusItem item = wait_item(*watcher, app);
  expect_menu(item, WAITING);
  // A panel that goes is told again.
  watcher.reset();
  EXPECT_TRUE(eventually([&] { return notifications.shown().size() == 2; })) << app.output();
  EXPECT_EQ(notifications.shown().back().summary, NO_TRAY_SUMMARY);
  quit(item, app);
}

TEST_F(Desktop, ALauncherThatIgnoresSigchldStillGetsTheDaemonsExitCode) {
  test::StatusNotifierWatcher watcher;
  // Ignored and blocked signals both survive exec.
  Program app({"/usr/bin/env", "--ignore-signal=CHLD", "--block-signal=TERM", BRISEL.string()});
  const StatusItem item = wait_item(watcher, app);
  std::vector<pid_t> daemons;
  ASSERT_TRUE(eventually([&] { return (daemons = live_daemons(app.child().pid())).size() == 1; }));
  expect_menu(item, WAITING);
  ::kill(daemons[0], SIGKILL);
  expect_menu(item,
              "Arrêté (code -9) (disabled) | --- | Démarrer | Contrôles… | Guide de démarrage… | "
              "--- | Quitter Brisel");
  quit(item, app);
  // Blocked TERM would have left the app deaf to a polite stop.
  Program again({"/usr/bin/env", "--block-signal=TERM", BRISEL.string()});
  wait_item(watcher, again, 2);
  ::kill(again.child().pid(), SIGTERM);
  EXPECT_TRUE(again.child().wait_for(30));
  EXPECT_EQ(again.child().wait(), -SIGTERM);
}

TEST_F(Desktop, HelpAndUnknownOptionsPrintTheUsageAndStartNoTray) {
  test::StatusNotifierWatcher watcher;
  for (const char* option : {"--help", "--bogus"}) {
    SCOPED_TRACE(option);
    Program program({BRISEL.string(), option});
    ASSERT_TRUE(program.child().wait_for(30));
    EXPECT_EQ(program.finish(), 2);
    const std::string output = program.output();
    for (const char* role : {"brisel ", "brisel --daemon ", "brisel --daemon --test "}) {
      EXPECT_NE(output.find(std::string("  ") + role), std::string::npos) << output;
    }
  }
  Program version({BRISEL.string(), "--version"});
  ASSERT_TRUE(version.child().wait_for(30));
  EXPECT_EQ(version.finish(), 0);
  EXPECT_EQ(version.output(), std::string("brisel ") + BRISEL_VERSION + "\n");
  EXPECT_TRUE(watcher.items().empty());
}

}  // namespace
}  // namespace velkor::menubar
