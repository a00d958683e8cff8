// The daemon from end to end: `brisel --daemon` (through the virtual
// controller helper) in a process of its own, against a real private tmux
// server with a client attached; presses become bytes in panes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/child.hpp"
#include "support/daemon_lines.hpp"
#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace test;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DriveEndToEnd : public ::testing::Test {
 protected:
  // The environment that makes tmux's default server the private one.
  std::map<std::string, std::optional<std::string>> env(bool debug = false) {
    const std::string socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
    return {{"HOME", home.path().string()},
            {"TMUX", socket + ",0,0"},
            {"VELKOR_PARENT_PID", std::nullopt},
            {"VELKOR_DEBUG", debug ? std::optional<std::string>("1") : std::nullopt},
            {"DISPLAY", std::nullopt}};
  }
  std::unique_ptr<Child> start_daemon(bool debug = false, const std::string& config = "") {
    if (!config.empty()) home.write(".config/velkor/config.toml", config);
    auto daemon = std::make_unique<Child>(
        ChildOptions{{built_program("brisel-test-pad"), "--daemon"}, env(debug), true});
    daemon->write("attach Test Pad\n");
    auto lines = daemon->read_until("[velkor] connected: Test Pad");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front(), READY) << "ready comes before any connected line";
    return daemon;
  }
  // Makes `pane` a raw reader that stores every byte it gets; returns the
  // file.
  fs::path raw_reader(const std::string& pane) {
    return tmux.raw_reader(pane, home.path() / ("bytes" + pane.substr(1)));
  }
  std::string pane() { return tmux.show("main", "#{pane_id}"); }

  TempDir home{"home"};
  PrivateTmux tmux;
};

TEST_F(DriveEndToEnd, SouthTypesEnterIntoTheFocusedPane) {
  auto daemon = start_daemon(/*debug=*/true);
  const fs::path bytes = raw_reader(pane());
  daemon->write("button 0 a 1\nbutton 0 a 0\n");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);
  daemon->read_until("[velkor] south down -> enter");
  daemon->read_until("[velkor] south up -> enter");
  // `start` writes no debug line; an unbound button writes "None".
  daemon->write("button 0 start 1\nbutton 0 start 0\nbutton 0 leftstick 1\n");
  EXPECT_EQ(daemon->read_line(), "[velkor] l3 down -> None");
}

TEST_F(DriveEndToEnd, DefaultTextBindingsTypeTheirKeys) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  struct Press {
    std::string down, up, text;
    bool stick;  // a held stick repeats its key: once at least
  };
  const Press presses[] = {
      {"button 0 b 1", "button 0 b 0", "\x1b", false},            // east → escape
      {"button 0 back 1", "button 0 back 0", "\x1b[Z", false},    // back → shift_tab
      {"axis 0 lefty -32768", "axis 0 lefty 0", "\x1b[A", true},  // stick_up
      {"axis 0 lefty 32767", "axis 0 lefty 0", "\x1b[B", true},   // stick_down
      {"axis 0 leftx -32768", "axis 0 leftx 0", "\x1b[D", true},  // stick_left
      {"axis 0 leftx 32767", "axis 0 leftx 0", "\x1b[C", true},   // stick_right
  };
  // Where the keys of the first `n` presses end in `all`, when it begins
  // with them: each press's text in order, a stick's as often as it
  // repeated before its release came (on a loaded machine it may).
  auto typed = [&](const std::string& all, size_t n) -> std::optional<size_t> {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      const std::string& text = presses[i].text;
      if (all.compare(at, text.size(), text) != 0) return std::nullopt;
      at += text.size();
      while (presses[i].stick && all.compare(at, text.size(), text) == 0) at += text.size();
    }
    return at;
  };
  for (size_t i = 0; i < std::size(presses); ++i) {
    SCOPED_TRACE(presses[i].down);
    daemon->write(presses[i].down + "\n");
    EXPECT_TRUE(eventually([&] {
      const std::string all = read_file(bytes);
      return typed(all, i + 1) == all.size();
    })) << read_file(bytes);
    daemon->write(presses[i].up + "\n");
  }
  // r2 → push_to_talk: spaces into the pane while the trigger is held.
  daemon->write("axis 0 righttrigger 32767\n");
  EXPECT_TRUE(eventually([&] {
    const std::string all = read_file(bytes);
    const std::optional<size_t> keys = typed(all, std::size(presses));
    return keys && all.size() >= *keys + 3;
  }));
  daemon->write("axis 0 righttrigger 0\n");
  const std::string all = read_file(bytes);
  const std::optional<size_t> keys = typed(all, std::size(presses));
  ASSERT_TRUE(keys) << all;
  EXPECT_EQ(all.find_first_not_of(' ', *keys), std::string::npos);
}

// A binding of the user's own: Ctrl-C, sent as a tmux key, interrupts the
// command running in the pane.
TEST_F(DriveEndToEnd, KeysBindingInterruptsASleepInThePane) {
  auto daemon = start_daemon(false,
                             "[buttons]\nsouth = \"keys:C-c\"\n"
                             "[programs.vim.buttons]\nsouth = \"keys:Escape : w Enter\"\n");
  const std::string p = pane();
  tmux.type_line(p, "sleep 1000");
  ASSERT_TRUE(eventually([&] { return tmux.show(p, "#{pane_current_command}") == "sleep"; }));
  daemon->write("button 0 a 1\nbutton 0 a 0\n");
  EXPECT_TRUE(eventually([&] { return tmux.show(p, "#{pane_current_command}") != "sleep"; }));
  daemon->read_until("[velkor] bindings: everywhere");
}

TEST_F(DriveEndToEnd, DefaultPaneAndTabBindings) {
  const fs::path started = home.path() / "started";
  auto daemon = start_daemon(false, "new_session_command = \"touch " + started.string() + "\"\n");
  auto press = [&](const std::string& button) {
    daemon->write("button 0 " + button + " 1\nbutton 0 " + button + " 0\n");
  };
  auto active_pane = [&] { return tmux.show("main", "#{pane_id}"); };
  auto count_of = [&](const std::string& what) {
    std::string text = tmux.tmux({what, "-t", "main", "-F", "x"});
    return std::count(text.begin(), text.end(), 'x');
  };

  // l2 → split_claude: a new pane on the right, focused, running the command.
  const std::string first = active_pane();
  daemon->write("axis 0 lefttrigger 32767\naxis 0 lefttrigger 0\n");
  EXPECT_TRUE(eventually([&] { return fs::exists(started); }));
  EXPECT_TRUE(eventually([&] { return active_pane() != first && count_of("list-panes") == 2; }));
  const std::string second = active_pane();

  // D-pad left/right → focus_left/focus_right; up/down have no pane to go to.
  press("dpleft");
  EXPECT_TRUE(eventually([&] { return active_pane() == first; }));
  press("dpright");
  EXPECT_TRUE(eventually([&] { return active_pane() == second; }));

  // west → split_pick: the new pane shows the project picker.
  press("x");
  EXPECT_TRUE(eventually([&] { return count_of("list-panes") == 3; }));
  EXPECT_TRUE(eventually([&] {
    return tmux.tmux({"capture-pane", "-p", "-t", active_pane()}).find("projet") != std::string::npos;
  }));

  // north → new_tab_pick: a new window with the picker; l1/r1 move between
  // windows.
  press("y");
  EXPECT_TRUE(eventually([&] { return count_of("list-windows") == 2; }));
  auto window = [&] { return tmux.show("main", "#{window_index}"); };
  const std::string last = window();
  press("leftshoulder");
  EXPECT_TRUE(eventually([&] { return window() != last; }));
  press("rightshoulder");
  EXPECT_TRUE(eventually([&] { return window() == last; }));
}

TEST_F(DriveEndToEnd, HeldStickRepeatsFasterWithMoreTilt) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  size_t previous = 0;
  std::vector<size_t> repeats;
  for (const int tilt : {20001, 32767}) {
    daemon->write("axis 0 lefty " + std::to_string(tilt) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the hold itself
    daemon->write("axis 0 lefty 0\n");
    size_t now = 0;
    // Wait until the release has stopped the repeats.
    EXPECT_TRUE(eventually([&] {
      const size_t a = count(read_file(bytes), "\x1b[B");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      now = count(read_file(bytes), "\x1b[B");
      return a == now;
    }));
    repeats.push_back(now - previous);
    previous = now;
  }
  // 1.5 s held: about 1 + 1.25 / 0.12 at the threshold, 1 + 1.25 / 0.03 at
  // full tilt. The rates themselves are the unit tests' (the driver's clock
  // is injected there); here the real daemon, whose passes a loaded machine
  // may delay, must only repeat faster with more tilt.
  EXPECT_GE(repeats[0], 3u);
  EXPECT_GT(repeats[1], repeats[0]) << repeats[0] << " then " << repeats[1];
  EXPECT_EQ(read_file(bytes).find_first_not_of("\x1b[B"), std::string::npos);
}

TEST_F(DriveEndToEnd, LongPressOfStartClosesTheFocusedPane) {
  tmux.tmux({"split-window", "-t", "main"});
  const std::string focused = pane();
  auto daemon = start_daemon(false, "close_tab_hold_seconds = 0.3\n");
  daemon->write("button 0 start 1\n");
  EXPECT_TRUE(eventually([&] {
    return tmux.tmux({"list-panes", "-a", "-F", "#{pane_id}"}).find(focused) == std::string::npos;
  }));
  daemon->write("button 0 start 0\n");
}

TEST_F(DriveEndToEnd, PausedDaemonDropsPressesButAnnouncesControllers) {
  auto daemon = start_daemon(/*debug=*/true);
  const fs::path bytes = raw_reader(pane());
  const fs::path flag = home.path() / ".cache" / "velkor.paused";
  fs::create_directories(flag.parent_path());
  std::ofstream(flag).close();
  // Until the daemon has seen the flag an unbound probe button still writes
  // its debug line; once a probe goes unanswered, the daemon is paused.
  EXPECT_TRUE(eventually([&] {
    daemon->write("button 0 leftstick 1\nbutton 0 leftstick 0\n");
    auto line = daemon->read_line(std::chrono::milliseconds(500));
    while (line && line->rfind("[velkor] l3 ", 0) == 0) {
      line = daemon->read_line(std::chrono::milliseconds(500));
    }
    return !line.has_value();
  }));
  daemon->write("button 0 a 1\nbutton 0 a 0\nattach Late Pad\n");
  EXPECT_EQ(daemon->read_line(), "[velkor] connected: Late Pad");
  fs::remove(flag);
  daemon->write("button 1 b 1\nbutton 1 b 0\n");  // escape, once the pause is over
  EXPECT_TRUE(eventually([&] {
    if (!read_file(bytes).empty()) return true;
    daemon->write("button 1 b 1\nbutton 1 b 0\n");
    return false;
  }));
  EXPECT_EQ(read_file(bytes).substr(0, 1), "\x1b") << "the paused press of south arrived";
}

TEST_F(DriveEndToEnd, WaitsForTmuxBeforeItIsReady) {
  const auto environment = env();
  tmux.kill_server();
  Child daemon(ChildOptions{{built_program("brisel"), "--daemon"}, environment, true});
  EXPECT_EQ(daemon.read_line(), "[velkor] waiting for tmux — start tmux in a terminal");
  EXPECT_EQ(daemon.read_line(std::chrono::milliseconds(1500)), std::nullopt);
  tmux.start_server();
  tmux.attach_client();
  EXPECT_EQ(daemon.read_line(), READY);
}

TEST_F(DriveEndToEnd, SleepsWhileNothingHappens) {
  // No controller, tmux running: a loop that passed every 5 ms would wake
  // about 400 times in these 2 s; a sleeping one only looks for a hot-plug
  // now and then where nothing reports them.
  Child daemon(ChildOptions{{built_program("brisel"), "--daemon"}, env(), true});
  ASSERT_EQ(daemon.read_line(), READY);
  const long before = voluntary_switches(daemon.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the span measured
  const long woke = voluntary_switches(daemon.pid()) - before;
  EXPECT_LT(woke, 100) << "woke " << woke << " times in 2 s";
}

class DriveParent : public DriveEndToEnd {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // A shell that starts the daemon, told the shell is the menu bar app it
  // lives for, and prints the daemon's pid on its standard error.
  ChildOptions daemon_under_shell() {
    auto environment = env();
    environment.erase("VELKOR_PARENT_PID");
    return {{"/bin/sh", "-c", "VELKOR_PARENT_PID=$$ \"$0\" --daemon & echo $! >&2; wait",
             built_program("brisel")},
            environment};
  }
  // Kills the daemon's parent shell; returns the daemon's wait status once
  // it has ended (this process, the subreaper, reaps it).
  int kill_parent(Child& shell, pid_t daemon) {
    shell.signal(SIGKILL);
    shell.wait();
    int status = 0;
    EXPECT_TRUE(eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }));
    return status;
  }
};

TEST_F(DriveParent, ExitsWithItsLineWhenTheMenuBarAppDies) {
  Child shell(daemon_under_shell());
  EXPECT_EQ(shell.read_line(), READY);
  const int daemon = std::stoi(shell.error_output(std::chrono::milliseconds(100)));
  const int status = kill_parent(shell, daemon);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(shell.rest_of_output(), std::vector<std::string>{GONE});
}

TEST_F(DriveParent, SleepingDaemonEndsWithItsParent) {
  Child shell(daemon_under_shell());
  EXPECT_EQ(shell.read_line(), READY);
  const int daemon = std::stoi(shell.error_output(std::chrono::milliseconds(100)));
  // Let it fall asleep: no controller, nothing due.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto killed = std::chrono::steady_clock::now();
  const int status = kill_parent(shell, daemon);
  const auto took = std::chrono::steady_clock::now() - killed;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The kernel tells the daemon at once; this bound only allows for a
  // loaded machine.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(shell.rest_of_output(), std::vector<std::string>{GONE});
}

TEST_F(DriveParent, ExitsWhileStillWaitingForTmux) {
  const ChildOptions options = daemon_under_shell();  // asks tmux for its socket
  tmux.kill_server();
  Child shell(options);
  std::string pid_text;
  EXPECT_TRUE(eventually([&] {
    pid_text = shell.error_output(std::chrono::milliseconds(50));
    return pid_text.find('\n') != std::string::npos;
  }));
  const int daemon = std::stoi(pid_text);
  EXPECT_EQ(shell.read_line(), "[velkor] waiting for tmux — start tmux in a terminal");
  const int status = kill_parent(shell, daemon);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shell.rest_of_output(), std::vector<std::string>{GONE});
}

}  // namespace
}  // namespace velkor
