// The daemon supervisor inside a real `VelkorApp` with real children: the
// real `brisel --daemon` for lock contention, small shell scripts for the
// rest. Runs under a virtual display and a private session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/status_notifier_watcher.hpp"
#include "support/temp_dir.hpp"
#include "velkor/app/velkor_app.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/paths.hpp"
#include "support/text_file.hpp"

namespace velkor::menubar {
using namespace velkor::app;
using namespace velkor::desktop;
namespace {

using velkor::test::read_file;
namespace fs = std::filesystem;
using Heard = std::vector<std::optional<std::string>>;

const fs::path BRISEL = fs::path(BRISEL_BINARY_DIR) / "brisel";
const fs::path CHILD_FDS = fs::path(BRISEL_BINARY_DIR) / "menubar_child_fds";
constexpr double DEADLINE = 20;

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(paths().PAUSE_FLAG);
    // A later run: the guide is done, so the daemon starts at once.
    fs::create_directories(paths().DONE_MARKER.parent_path());
    std::ofstream(paths().DONE_MARKER) << "";
  }

  void TearDown() override {
    app.reset();
    set_child_program_for_testing({});
  }

  // A shell script that runs `body`.
  fs::path script(const std::string& body) {
    const fs::path path =
        dir.write("child-" + std::to_string(++scripts) + ".sh", "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Builds the app around a quiet child and stops that one, so that the
  // listeners are in place (a failing one first, then the recording one)
  // before `program` starts as the daemon.
  void start_with(const fs::path& program) {
    set_child_program_for_testing(script("exec sleep 600\n"));
    app = std::make_unique<VelkorApp>();
    app->stop();
    app->listeners->add(
        [](const std::optional<std::string>&) { throw std::runtime_error("failing listener"); });
    app->listeners->add([this](const std::optional<std::string>& line) {
      std::lock_guard lock(mutex);
      heard.push_back(line);
    });
    set_child_program_for_testing(program);
    app->start();
  }

  Heard heard_now() {
    std::lock_guard lock(mutex);
    return heard;
  }

  bool end_marked() {
    Heard now = heard_now();
    return std::find(now.begin(), now.end(), std::nullopt) != now.end();
  }

  bool heard_line(const std::string& line) {
    Heard now = heard_now();
    return std::find(now.begin(), now.end(), std::optional(line)) != now.end();
  }

  // Runs every piece of main-thread work queued so far.
  void drain_main() {
    bool done = false;
    call_on_main([&] { done = true; });
    ASSERT_TRUE(run_main_loop_until([&] { return done; }, DEADLINE));
  }

  // Waits until the reader of `child` has ended and its end step has run:
  // both hold the record until then.
  void wait_reader_done(std::weak_ptr<Child> child) {
    ASSERT_TRUE(run_main_loop_until([&] { return child.expired(); }, DEADLINE));
  }

  void expect_shows(const std::string& text, bool running) {
    EXPECT_EQ(app->status.title(), text);
    EXPECT_EQ(app->toggle.title(), running ? "Arrêter" : "Démarrer");
    EXPECT_EQ(app->icon(), running ? app->ICON_ON : app->ICON_OFF);
  }

  test::TempDir dir{"supervisor"};
  int scripts = 0;
  std::unique_ptr<VelkorApp> app;
  std::mutex mutex;
  Heard heard;
};

bool lock_is_held() {
  const int fd = ::open(paths().LOCK_PATH.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

TEST_F(Supervisor, StartUpRemovesAStalePauseFlagBeforeTheDaemonAndShowsWaiting) {
  fs::create_directories(paths().PAUSE_FLAG.parent_path());
  std::ofstream(paths().PAUSE_FLAG) << "";
  const fs::path result = dir.path() / "flag-seen";
  set_child_program_for_testing(
      script("if [ -e \"$HOME/.cache/velkor.paused\" ]; then echo paused; else echo clear; fi > " +
             result.string() + "\nexec sleep 600\n"));
  app = std::make_unique<VelkorApp>();
  expect_shows("En attente de tmux…", true);
  ASSERT_TRUE(app->running());
  EXPECT_EQ(app->menu(), (std::vector<MenuItem*>{&app->status, &app->error_item, SEPARATOR,
                                                 &app->toggle, &app->controls_item,
                                                 &app->guide_item, SEPARATOR, &app->quit_item}));
  EXPECT_EQ(app->controls_item.title(), "Contrôles…");
  EXPECT_EQ(app->guide_item.title(), "Guide de démarrage…");
  EXPECT_FALSE(app->status.enabled());
  EXPECT_FALSE(app->error_item.visible());
  EXPECT_TRUE(app->toggle.enabled());
  EXPECT_EQ(app->quit_item.title(), "Quitter Brisel");
  ASSERT_TRUE(run_main_loop_until([&] { return read_file(result) == "clear\n"; }, DEADLINE))
      << read_file(result);
}

TEST_F(Supervisor, AnotherDaemonHoldingTheLockShowsDejaLanceAilleurs) {
  std::shared_ptr<Child> holder = spawn_process({BRISEL.string(), "--daemon"}, ::getpid());
  ASSERT_TRUE(run_main_loop_until(lock_is_held, DEADLINE));
  set_child_program_for_testing(BRISEL);
  start_with(BRISEL);
  ASSERT_TRUE(run_main_loop_until([&] { return end_marked(); }, DEADLINE));
  drain_main();
  expect_shows("Déjà lancé ailleurs", false);
  EXPECT_EQ(app->proc, nullptr);
  EXPECT_EQ(heard_now(), (Heard{"already running — stop the other one first", std::nullopt}));
  EXPECT_FALSE(holder->exited());
  holder->signal(SIGTERM);
  EXPECT_EQ(holder->wait(), -SIGTERM);
}

TEST_F(Supervisor, AChildThatEndsByItselfShowsItsCodeAndGivesTheEndMark) {
  start_with(script("echo bye\nexit 1\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return end_marked(); }, DEADLINE));
  expect_shows("Arrêté (code 1)", false);
  EXPECT_EQ(app->proc, nullptr);
  EXPECT_EQ(heard_now(), (Heard{"bye", std::nullopt}));
}

// The app's own lines the log gained since it was `from` bytes long, without
// their time stamps ("YYYY-MM-DD HH:MM:SS "). The daemons' lines ("démon : …")
// are left out: the new daemon's first one may be logged at any moment.
std::string log_since(size_t from) {
  std::istringstream added(read_file(app_log_path()).substr(from));
  std::string lines;
  for (std::string line; std::getline(added, line);) {
    if (line.substr(20).starts_with("démon : ")) continue;
    lines += line.substr(20) + "\n";
  }
  return lines;
}

TEST_F(Supervisor, AChildKilledFromOutsideShowsMinusNine) {
  start_with(script("echo up\nexec sleep 600\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return heard_line("up"); }, DEADLINE));
  const size_t from = read_file(app_log_path()).size();
  const std::string pid = std::to_string(app->proc->pid());
  ::kill(app->proc->pid(), SIGKILL);
  ASSERT_TRUE(run_main_loop_until([&] { return end_marked(); }, DEADLINE));
  expect_shows("Arrêté (code -9)", false);
  // The log tells a kill from an end of the daemon's own; nothing restarts
  // it (see the README).
  // (Other lines of the app, such as the panel's notice, may come at any
  // time.)
  const std::string log = log_since(from);
  EXPECT_NE(log.find("le démon a été tué par le signal 9 (SIGKILL) (processus " + pid + ")\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("de lui-même"), std::string::npos) << log;
  EXPECT_FALSE(app->running());
}

TEST_F(Supervisor, LinesReachTheListenersAndSetTheStatus) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
    std::string status;
  };
  const Case cases[] = {
      {"  [velkor] ready — waiting for a controller  \r\n",
       {"ready — waiting for a controller"},
       "Pas de manette"},
      {"connected: Manette Pro\r", {"connected: Manette Pro"}, "Manette Pro"},
      {"[velkor] connected: A\n[velkor] controller disconnected: ?\r\n",
       {"connected: A", "controller disconnected: ?"},
       "Pas de manette"},
      {"[velkor] ready — w\r\r\t[velkor] connected: Xbox Wireless Controller \n"
       "[velkor] south down -> enter\n\n",
       {"ready — w", "", "connected: Xbox Wireless Controller", "south down -> enter", ""},
       "Xbox Wireless Controller"},
      {"[velkor] focus failed: no client\n", {"focus failed: no client"}, "En attente de tmux…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path output = dir.write("output-" + std::to_string(scripts), c.output);
    start_with(script("cat " + output.string() + "\nexec sleep 600\n"));
    ASSERT_TRUE(
        run_main_loop_until([&] { return heard_now().size() == c.lines.size(); }, DEADLINE));
    drain_main();
    Heard expected(c.lines.begin(), c.lines.end());
    EXPECT_EQ(heard_now(), expected);
    expect_shows(c.status, true);
    app.reset();
    std::lock_guard lock(mutex);
    heard.clear();
  }
}

// A tab that rang names itself in the status until it is visited; the
// daemon's own status, changed meanwhile, then shows again.
TEST_F(Supervisor, AWaitingTabShowsInTheStatusUntilItIsVisited) {
  const fs::path visited = dir.path() / "visited";
  start_with(
      script("echo '[velkor] connected: Manette Pro'\n"
             "echo '[velkor] pane waiting: travail:2'\n"
             "while [ ! -e " +
             visited.string() +
             " ]; do sleep 0.05; done\n"
             "echo '[velkor] controller disconnected: Manette Pro'\n"
             "echo '[velkor] no pane waiting'\n"
             "exec sleep 600\n"));
  ASSERT_TRUE(run_main_loop_until(
      [&] { return app->status.title() == "Un volet t'attend : travail:2"; }, DEADLINE))
      << app->status.title();
  expect_shows("Un volet t'attend : travail:2", true);
  std::ofstream(visited).close();
  ASSERT_TRUE(run_main_loop_until([&] { return heard_line("no pane waiting"); }, DEADLINE));
  drain_main();
  expect_shows("Pas de manette", true);
}

TEST_F(Supervisor, StopGivesNoEndMarkAndNoCode) {
  start_with(script("echo up\nexec sleep 600\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return heard_line("up"); }, DEADLINE));
  std::weak_ptr<Child> child = app->proc;
  app->stop();
  expect_shows("Arrêté", false);
  EXPECT_EQ(app->proc, nullptr);
  wait_reader_done(child);
  expect_shows("Arrêté", false);
  EXPECT_FALSE(end_marked());
}

// A restart asked for in the guide reads in the log as what it is: why, the
// stop, the old daemon's end as asked for, the new start, in this order
// every time; never as a crash.
TEST_F(Supervisor, ARestartIsLoggedWithItsReasonInOneOrder) {
  const size_t start = read_file(app_log_path()).size();
  start_with(script("echo up\nexec sleep 600\n"));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::string pid = std::to_string(app->proc->pid());
    ASSERT_TRUE(run_main_loop_until(
        [&] {
          const std::string log = read_file(app_log_path()).substr(start);
          size_t seen = 0;
          for (size_t at = 0; (at = log.find("démon : up\n", at)) != std::string::npos; ++at)
            ++seen;
          return seen == static_cast<size_t>(round);
        },
        DEADLINE));
    const size_t from = read_file(app_log_path()).size();
    app->guide->handle(R"({"cmd": "connect"})");
    ASSERT_TRUE(app->proc);
    EXPECT_EQ(log_since(from),
              "redémarrage du démon : tu l'as demandé dans le guide\n"
              "arrêt du démon (processus " +
                  pid +
                  ")\n"
                  "démon arrêté comme demandé (processus " +
                  pid +
                  ", code -15)\n"
                  "démon démarré (processus " +
                  std::to_string(app->proc->pid()) + ")\n");
  }
  EXPECT_EQ(read_file(app_log_path()).substr(start).find("terminé"), std::string::npos);
}

TEST_F(Supervisor, StopWithoutAChildShowsArreteAndStartWhileRunningStartsNoSecond) {
  start_with(script("exec sleep 600\n"));
  const std::shared_ptr<Child> first = app->proc;
  app->start();
  EXPECT_EQ(app->proc, first);
  app->stop();
  app->set_status("Pas de manette", true);
  app->stop();
  expect_shows("Arrêté", false);
}

TEST_F(Supervisor, AChildThatIgnoresTermIsKilledAfterThreeSeconds) {
  start_with(script("trap '' TERM\necho armed\nwhile :; do sleep 0.05; done\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return heard_line("armed"); }, DEADLINE));
  const std::shared_ptr<Child> child = app->proc;
  const auto before = std::chrono::steady_clock::now();
  app->stop();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2900));
  EXPECT_EQ(child->wait(), -SIGKILL);
  expect_shows("Arrêté", false);
}

TEST_F(Supervisor, ToggleAfterTheExitButBeforeTheEndStepStopsAndTheEndStepDoesNothing) {
  start_with(script("exit 3\n"));
  std::weak_ptr<Child> child = app->proc;
  // Without running the event loop, so that the end step waits.
  for (int i = 0; i < 2000 && !app->proc->exited(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(app->proc->exited());
  app->toggle.click();
  expect_shows("Arrêté", false);
  wait_reader_done(child);
  expect_shows("Arrêté", false);
  EXPECT_FALSE(end_marked());
  // The toggle starts a daemon again.
  set_child_program_for_testing(script("exec sleep 600\n"));
  app->toggle.click();
  expect_shows("En attente de tmux…", true);
}

TEST_F(Supervisor, TheChildSeesOnlyStandardDescriptorsAndThisProcessAsItsParent) {
  ::setenv("VELKOR_PARENT_PID", "1", 1);
  // A descriptor left open across exec by mistake must not reach it either.
  const int leaky = ::open("/dev/null", O_RDONLY);
  start_with(CHILD_FDS);
  ASSERT_TRUE(run_main_loop_until([&] { return end_marked(); }, DEADLINE));
  ::close(leaky);
  ::unsetenv("VELKOR_PARENT_PID");
  Heard lines = heard_now();
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // the end mark
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Heard{"0", "1", "2", "VELKOR_PARENT_PID=" + std::to_string(::getpid())}));
  expect_shows("Arrêté (code 0)", false);
}

TEST_F(Supervisor, AChildThatCannotStartLeavesChildAndStatusAsTheyWere) {
  start_with(script("exec sleep 600\n"));
  app->stop();
  set_child_program_for_testing(dir.path() / "missing");
  EXPECT_THROW(app->start(), std::runtime_error);
  EXPECT_EQ(app->proc, nullptr);
  expect_shows("Arrêté", false);
}

TEST_F(Supervisor, QuitSendsTermToTheDaemonAndEndsTheApp) {
  const fs::path mark = dir.path() / "term";
  start_with(script("trap 'echo term > " + mark.string() +
                    "; exit 0' TERM\necho armed\nwhile :; do sleep 0.05; done\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return heard_line("armed"); }, DEADLINE));
  Timer quit_soon(0.05, [&](Timer& timer) {
    timer.stop();
    app->quit_item.click();
  });
  app->run();
  EXPECT_EQ(read_file(mark), "term\n");
  EXPECT_EQ(app->proc, nullptr);
  expect_shows("Arrêté", false);
}

TEST_F(Supervisor, ADaemonStoppedByABrokenSettingsFileShowsItsErrorAndLogsIt) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  // A text whose closing quotation mark was forgotten, on line 3.
  std::ofstream(paths().CONFIG_PATH) << "# mes réglages\n\nprojects_root = \"~/code\n";
  // The daemon reads its settings once tmux is there: a server of this
  // test's own, in a folder of its own.
  const fs::path tmux_dir = dir.path() / "tmux";
  fs::create_directories(tmux_dir);
  ::setenv("TMUX_TMPDIR", tmux_dir.c_str(), 1);
  ::unsetenv("TMUX");
  auto run_tmux = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-f", "/dev/null"});
    std::shared_ptr<Child> tmux = spawn_process(args, ::getpid());
    char buffer[512];
    while (::read(tmux->output(), buffer, sizeof buffer) > 0) {
    }
    return tmux->wait();
  };
  ASSERT_EQ(run_tmux({"new-session", "-d", "-s", "main"}), 0);
  struct KillServer {
    std::function<int(std::vector<std::string>)> run;
    ~KillServer() {
      run({"kill-server"});
      ::unsetenv("TMUX_TMPDIR");
    }
  } kill_server{run_tmux};
  start_with(BRISEL);
  ASSERT_TRUE(run_main_loop_until([&] { return end_marked(); }, DEADLINE));
  drain_main();
  fs::remove(paths().CONFIG_PATH);
  std::string error_line;
  for (const std::optional<std::string>& line : heard_now()) {
    if (line && line->starts_with("error")) error_line = *line;
  }
  ASSERT_FALSE(error_line.empty());
  expect_shows("Arrêté (code 1)", false);
  EXPECT_TRUE(app->error_item.visible());
  // French, whole, with the file and the line, and "error" nowhere.
  EXPECT_EQ(app->error_item.title(),
            "Erreur : ~/.config/velkor/config.toml:3: il manque le guillemet fermant d'un texte");
  EXPECT_FALSE(app->error_item.enabled());
  // The log keeps both, in French: where the parser stopped (with the
  // column) and what the menu says.
  const std::string log = read_file(app_log_path());
  EXPECT_NE(log.find("démon : " + error_line + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("config.toml:3:24: il manque le guillemet fermant d'un texte"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // A new start hides it again.
  set_child_program_for_testing(script("exec sleep 600\n"));
  app->toggle.click();
  EXPECT_FALSE(app->error_item.visible());
}

TEST_F(Supervisor, AStartThatFailsFromTheMenuShowsItInTheStatusAndAnAlert) {
  struct AlertingApp : VelkorApp {
    std::vector<std::string> alerts;
    void alert(const std::string& title, const std::string& text) override {
      alerts.push_back(title + ": " + text);
    }
  };
  set_child_program_for_testing(script("exec sleep 600\n"));
  auto alerting = std::make_unique<AlertingApp>();
  AlertingApp& shown = *alerting;
  app = std::move(alerting);
  app->stop();
  set_child_program_for_testing(dir.path() / "missing");
  app->toggle.click();
  expect_shows("Démarrage impossible", false);
  EXPECT_TRUE(app->error_item.visible());
  ASSERT_EQ(shown.alerts.size(), 1u);
  EXPECT_NE(shown.alerts[0].find("missing"), std::string::npos) << shown.alerts[0];
  EXPECT_NE(read_file(app_log_path()).find("le démon n'a pas pu démarrer"), std::string::npos);
}

// The peak resident memory since the last reset, in kB.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(Supervisor, AFloodOfOutputKeepsMemoryBoundedAndShowsTheLatestStatus) {
  // A 64 MB line, then 300 000 status lines, then the last one.
  start_with(
      script("head -c 67108864 /dev/zero | tr '\\0' x\necho\n"
             "yes '[velkor] connected: Pad' | head -n 300000\necho '[velkor] connected: Last'\n"
             "exec sleep 600\n"));
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_rss_kb();
  ASSERT_TRUE(run_main_loop_until([&] { return app->status.title() == "Last"; }, 120))
      << app->status.title();
  // Loose: the line alone would take 64 MB, each queued status change more.
  // AddressSanitizer keeps freed memory in quarantine: no measure there.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak_rss_kb() - before, 48 * 1024);
#else
  (void)before;
#endif
  const Heard lines = heard_now();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), std::string(MAX_LINE_BYTES, 'x') + std::string(LINE_CUT_MARK));
}

TEST_F(Supervisor, TheStatusShowsAControllerNameWithUnderscoresAsItIs) {
  test::StatusNotifierWatcher watcher;
  start_with(script("echo '[velkor] connected: Pad_One__Two'\nexec sleep 600\n"));
  ASSERT_TRUE(run_main_loop_until([&] { return app->status.title() == "Pad_One__Two"; }, DEADLINE));
  // Read as the panel reads it, while this thread serves the menu.
  std::atomic<bool> shown = false;
  std::thread panel([&] {
    for (int i = 0; i < 1000 && !shown; ++i) {
      try {
        if (!watcher.items().empty()) {
          const auto entries = test::read_menu(watcher.items().front());
          shown = !entries.empty() && test::shown_label(entries[0].label) == "Pad_One__Two";
        }
      } catch (const std::exception&) {
      }
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  run_main_loop_until([&] { return shown.load(); }, DEADLINE);
  panel.join();
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace velkor::menubar
