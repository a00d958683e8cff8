// The guide inside the real menu bar app: the first-run opening and its
// daemon, the guide's menu entries, closing and quitting. Small shell
// scripts stand in for the daemon and the controller test. Runs under a
// virtual display and a private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/guide_page.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/app/velkor_app.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/paths.hpp"

namespace velkor::menubar {
using namespace velkor::app;
using namespace velkor::desktop;
namespace {

namespace fs = std::filesystem;

constexpr double DEADLINE = 60;
const fs::path FIXTURES = fs::path(BRISEL_SOURCE_DIR) / "tests" / "fixtures" / "guide";

std::string page_events(onboarding::Guide& guide) {
  if (!guide.window) return "";
  bool done = false;
  std::string result;
  guide.window->evaluate_with_result("window.velkor ? velkor.events : []", [&](std::string value) {
    result = std::move(value);
    done = true;
  });
  EXPECT_TRUE(run_main_loop_until([&] { return done; }, DEADLINE));
  return result;
}

class GuideTray : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(paths().PAUSE_FLAG);
    // Each child, daemon or test, writes its arguments and waits.
    const fs::path program =
        dir.write("child.sh", "#!/bin/sh\necho \"$*\" >> " + (dir.path() / "started").string() +
                                  "\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
    set_child_program_for_testing(program);
  }

  void TearDown() override {
    app.reset();
    set_child_program_for_testing({});
  }

  // The argument lines of the children started so far.
  std::string started() { return test::read_file(dir.path() / "started"); }

  void make_app() {
    app = std::make_unique<VelkorApp>();
    app->guide->page = FIXTURES / "page.html";
    app->guide->server_running = [] { return true; };
  }

  bool page_has(const std::string& part) {
    return run_main_loop_until(
        [&] { return page_events(*app->guide).find(part) != std::string::npos; }, DEADLINE);
  }

  test::TempDir dir{"guide-tray"};
  std::unique_ptr<VelkorApp> app;
};

TEST_F(GuideTray, OnAFirstRunTheGuideOpensAfterALittleWhileAndTheDaemonWaitsForIt) {
  fs::remove(paths().DONE_MARKER);
  const auto before = std::chrono::steady_clock::now();
  make_app();
  EXPECT_FALSE(app->running());
  EXPECT_FALSE(app->guide_has_window());

  ASSERT_TRUE(run_main_loop_until([&] { return app->guide_has_window(); }, DEADLINE));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(800));
  EXPECT_FALSE(app->running()) << "the daemon started before the guide closed";
  ASSERT_TRUE(page_has(R"({"event":"hello","mode":"guide")")) << page_events(*app->guide);
  EXPECT_TRUE(run_main_loop_until([&] { return started() == "--daemon --test\n"; }, DEADLINE))
      << started();

  // The tray's entries reach the open window's page without reloading it.
  app->controls_item.click();
  EXPECT_TRUE(page_has(R"({"event":"mode","mode":"controls"})"));
  app->guide_item.click();
  EXPECT_TRUE(page_has(R"({"event":"mode","mode":"guide"})"));

  // Closing the window starts the daemon (the host's server runs here).
  app->guide->close();
  EXPECT_FALSE(app->guide_has_window());
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(
      run_main_loop_until([&] { return started() == "--daemon --test\n--daemon\n"; }, DEADLINE))
      << started();
}

TEST_F(GuideTray, OnALaterRunTheDaemonStartsAtOnceAndNoWindowOpens) {
  fs::create_directories(paths().DONE_MARKER.parent_path());
  std::ofstream(paths().DONE_MARKER) << "";
  make_app();
  EXPECT_TRUE(app->running());
  EXPECT_FALSE(app->first_run);
  // Well past the first-run delay, still no window.
  run_main_loop_until([] { return false; }, 1.6);
  EXPECT_FALSE(app->guide_has_window());
}

// A daemon the person stopped from the menu stays stopped when the guide
// or the sheet closes; one that is stopped for another reason starts, and
// the log says why before it says that it started.
TEST_F(GuideTray, ClosingTheGuideStartsOnlyADaemonThePersonDidNotStop) {
  fs::create_directories(paths().DONE_MARKER.parent_path());
  std::ofstream(paths().DONE_MARKER) << "";
  struct Case {
    const char* name;
    bool by_the_menu;
    bool starts;
  };
  for (const Case c :
       {Case{"the menu's Arrêter", true, false}, Case{"another stop", false, true}}) {
    SCOPED_TRACE(c.name);
    make_app();
    ASSERT_TRUE(app->running());
    if (c.by_the_menu) {
      app->toggle.click();
    } else {
      app->stop();
    }
    ASSERT_FALSE(app->running());
    const size_t from = test::read_file(desktop::app_log().path()).size();
    app->controls_item.click();
    ASSERT_TRUE(app->guide_has_window());
    app->guide->close();
    EXPECT_EQ(app->running(), c.starts);
    const std::string log = test::read_file(desktop::app_log().path()).substr(from);
    if (c.starts) {
      const size_t why = log.find("le guide s'est fermé : le démon démarre\n");
      EXPECT_NE(why, std::string::npos) << log;
      EXPECT_NE(log.find("démon démarré (processus", why), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("démon démarré"), std::string::npos) << log;
      // The toggle still starts it.
      app->toggle.click();
      EXPECT_TRUE(app->running());
    }
    app.reset();
  }
}

// "Contrôles…" with a settings file that does not read: the sheet opens, in
// the page the app carries, and says why it has no rows.
TEST_F(GuideTray, ControlsWithAnUnreadableFileShowTheSheetAndItsError) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH) << "[buttons]\nsouth = \"enter\n";
  make_app();
  app->guide->page = fs::weakly_canonical(paths().resource_dir / onboarding::PAGE_NAME);
  app->controls_item.click();
  ASSERT_TRUE(app->guide_has_window());
  auto eval = [&](const std::string& script) { return test::page_eval(*app->guide, script); };
  const bool sheet = run_main_loop_until(
      [&] {
        return eval(
                   "document.body.dataset.mode === 'controls' && "
                   "!document.body.classList.contains('loading') && "
                   "!document.getElementById('controls-empty').hidden") == "true";
      },
      DEADLINE);
  EXPECT_TRUE(sheet) << "mode " << eval("document.body.dataset.mode") << ", seen "
                     << eval("window.velkor ? velkor.seen : null");
  const std::string reason = eval("document.getElementById('controls-empty-detail').innerText");
  EXPECT_NE(reason.find("config.toml"), std::string::npos) << reason;
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('guide')).display"), R"("none")");
  fs::remove(paths().CONFIG_PATH);
}

TEST_F(GuideTray, QuittingClosesTheGuideFirstAndStopsEverything) {
  fs::create_directories(paths().DONE_MARKER.parent_path());
  std::ofstream(paths().DONE_MARKER) << "";
  make_app();
  app->guide_item.click();
  ASSERT_TRUE(app->guide_has_window());
  std::shared_ptr<Child> test_child = app->guide->test;
  ASSERT_TRUE(test_child);
  app->quit_item.click();
  EXPECT_FALSE(app->guide_has_window());
  EXPECT_TRUE(test_child->exited());
  EXPECT_FALSE(app->running());
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
}

}  // namespace
}  // namespace velkor::menubar
