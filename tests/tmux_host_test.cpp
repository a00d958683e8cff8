// TmuxHost and Actions against a real private tmux server with a real client
// attached: bytes that reach panes, focus and tab moves, new tabs and splits
// that start the session command or the picker, closing, push-to-talk, and a
// connection that survives the server going away.
#include "velkor/host/tmux_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/fake_desktop.hpp"
#include "support/host_fixture.hpp"
#include "support/private_tmux.hpp"
#include "support/run_loop.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/daemon/actions.hpp"
#include "velkor/daemon/alerts.hpp"
#include "velkor/daemon/drive.hpp"
#include "velkor/daemon/monotonic.hpp"
#include "velkor/host/tmux_alerts.hpp"
#include "velkor/output.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor::daemon {
namespace {

using velkor::test::read_file;

namespace fs = std::filesystem;
using test::eventually;
using test::HostFixture;
using test::PrivateTmux;
using test::TempDir;

TEST(TmuxHost, SendTextArrivesByteExact) {
  HostFixture f;
  const std::string p0 = f.pane();
  const fs::path bytes = f.tmux.raw_reader(p0, f.dir.path() / "bytes");
  std::string expected;
  for (const auto& [action, text] : SEND_TEXT) {
    f.run(std::string(action));
    expected += text;
    ASSERT_TRUE(eventually([&] { return read_file(bytes) == expected; })) << action;
  }
  const std::string odd = "caf\xc3\xa9 \xff\x01\x7f\x1b[<64;2;5M";
  f.call(f.host.send_text(host::Session{p0}, odd));
  expected += odd;
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == expected; }));
}

TEST(TmuxHost, OperationsOnAGonePaneFailAsApiCalls) {
  HostFixture f;
  const host::Session gone{"%999"};
  EXPECT_THROW(f.call(f.host.send_text(gone, "x")), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.variable(gone, "commandLine")), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.variable(gone, "path")), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.split_vertical(gone)), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.activate_session(gone)), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.close_session(gone, true)), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.close_session(gone, false)), host::ApiCallError);
  EXPECT_THROW(f.call(f.host.select_adjacent("window_zoom")), host::SelectAdjacentError);
  // The connection carries on.
  EXPECT_EQ(f.call(f.host.focus()).session, host::Session{f.pane()});
}

TEST(TmuxHost, FocusMovesAcrossATwoByTwoLayout) {
  HostFixture f;
  const std::string tl = f.pane();
  const std::string tr = f.tmux.tmux({"split-window", "-h", "-t", tl, "-P", "-F", "#{pane_id}"});
  const std::string bl = f.tmux.tmux({"split-window", "-v", "-t", tl, "-P", "-F", "#{pane_id}"});
  const std::string br = f.tmux.tmux({"split-window", "-v", "-t", tr, "-P", "-F", "#{pane_id}"});
  f.tmux.tmux({"select-pane", "-t", tl});
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"focus_right", tr}, {"focus_down", br}, {"focus_left", bl}, {"focus_up", tl}};
  for (const auto& [action, expected] : moves) {
    f.run(action);
    EXPECT_EQ(f.pane(), expected) << action;
  }
  EXPECT_TRUE(f.output().empty());
}

TEST(TmuxHost, TabsMoveNextAndPrevious) {
  HostFixture f;
  f.tmux.tmux({"new-window", "-d", "-t", "main:1"});
  f.tmux.tmux({"new-window", "-d", "-t", "main:2"});
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"tab_next", "1"}, {"tab_next", "2"}, {"tab_prev", "1"}, {"tab_prev", "0"}};
  for (const auto& [action, expected] : moves) {
    f.run(action);
    EXPECT_EQ(f.tmux.show("main", "#{window_index}"), expected) << action;
  }
}

TEST(TmuxHost, NewTabClaudeStartsTheCommandInAnOddFolder) {
  HostFixture f;
  const fs::path folder = f.dir.path() / "a b'c";
  fs::create_directories(folder);
  const fs::path out = f.dir.path() / "out";
  f.config.set("new_session_command", "pwd > " + shell_quote(out.string()));
  const std::string p0 = f.pane();
  f.tmux.type_line(p0, "cd " + shell_quote(folder.string()));
  ASSERT_TRUE(eventually([&] { return f.tmux.show(p0, "#{pane_current_path}") == folder; }));

  f.run("new_tab_claude");
  ASSERT_TRUE(eventually([&] { return read_file(out) == folder.string() + "\n"; }));
  EXPECT_EQ(f.tmux.show("main", "#{session_windows}"), "2");
  EXPECT_NE(f.pane(), p0);
  EXPECT_EQ(f.tmux.show("main", "#{pane_current_path}"), folder.string());
}

TEST(TmuxHost, SplitPickShowsThePickerAndFocusUpMovesInIt) {
  HostFixture f;
  const fs::path root = f.dir.path() / "projects";
  fs::create_directories(root / "alpha");
  fs::create_directories(root / "beta");
  const fs::path out = f.dir.path() / "out";
  f.config.set("projects_root", root.string());
  f.config.set("new_session_command", "pwd > " + shell_quote(out.string()));
  const std::string top = f.pane();
  const std::string bottom =
      f.tmux.tmux({"split-window", "-v", "-t", top, "-P", "-F", "#{pane_id}"});
  ASSERT_EQ(f.pane(), bottom);

  f.run("split_pick");
  const std::string picker = f.pane();
  EXPECT_NE(picker, bottom);
  // The picker is ready for keys once it shows its prompt and counts all
  // three candidates: a key that comes before fzf has read its list moves
  // nothing.
  ASSERT_TRUE(eventually([&] {
    const std::string shown = f.tmux.tmux({"capture-pane", "-p", "-t", picker});
    return shown.find("Projet >") != std::string::npos && shown.find("3/3") != std::string::npos;
  }));
  EXPECT_TRUE(f.call(f.actions.in_picker()));

  // The candidates are the split pane's folder, then alpha and beta; the
  // first is selected, and up moves to alpha instead of leaving the pane.
  f.run("focus_up");
  EXPECT_EQ(f.pane(), picker);
  f.run("enter");
  ASSERT_TRUE(eventually([&] { return read_file(out) == (root / "alpha").string() + "\n"; }));
  EXPECT_FALSE(f.call(f.actions.in_picker()));
  f.run("focus_up");
  EXPECT_EQ(f.pane(), top);
}

// Writes a stand-in `claude`: a shell loop whose command line begins with the
// word claude; `obedient` ends it on a line holding "/exit".
fs::path stand_in_claude(const fs::path& dir, bool obedient) {
  const fs::path script = dir / (obedient ? "obedient" : "stubborn");
  std::ofstream(script) << "#!/bin/bash\nexec -a claude /bin/sh -c '"
                        << (obedient ? "while IFS= read -r l; do case \"$l\" in */exit*) exit 0;; "
                                       "esac; done'\n"
                                     : "while IFS= read -r l; do :; done'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(TmuxHost, ExitAndCloseClosesThePaneOnceClaudeExits) {
  HostFixture f;
  const std::string p0 = f.pane();
  f.tmux.tmux({"split-window", "-d", "-t", p0});  // the session outlives p0
  f.tmux.type_line(p0, stand_in_claude(f.dir.path(), true).string());
  ASSERT_TRUE(eventually([&] { return f.call(f.actions.runs_claude(host::Session{p0})); }));

  f.run("exit_and_close");
  EXPECT_TRUE(eventually([&] { return !f.pane_exists(p0); }));
  EXPECT_TRUE(f.output().empty());
}

TEST(TmuxHost, ExitAndCloseLeavesAStubbornClaudeOpen) {
  HostFixture f;
  f.config.set("exit_timeout_seconds", 1.0);
  const std::string p0 = f.pane();
  f.tmux.type_line(p0, stand_in_claude(f.dir.path(), false).string());
  ASSERT_TRUE(eventually([&] { return f.call(f.actions.runs_claude(host::Session{p0})); }));

  f.run("exit_and_close");
  ASSERT_TRUE(eventually([&] { return f.has_line(EXIT_TIMEOUT_LINE); }));
  EXPECT_TRUE(f.pane_exists(p0));
  EXPECT_TRUE(f.call(f.actions.runs_claude(host::Session{p0})));
}

TEST(TmuxHost, ClosePaneAsksOnlyWhenAProgramRuns) {
  HostFixture f;
  const std::string p0 = f.pane();
  const std::string idle = f.tmux.tmux({"split-window", "-t", p0, "-P", "-F", "#{pane_id}"});
  ASSERT_TRUE(f.shell_ready(idle));
  f.run("close_pane");
  EXPECT_TRUE(eventually([&] { return !f.pane_exists(idle); }));

  const std::string busy = f.tmux.tmux({"split-window", "-t", p0, "-P", "-F", "#{pane_id}"});
  f.tmux.type_line(busy, "sleep 300");
  ASSERT_TRUE(eventually([&] { return f.tmux.show(busy, "#{pane_current_command}") == "sleep"; }));
  f.run("close_pane");
  EXPECT_TRUE(f.pane_exists(busy));  // the client shows the question
  f.tmux.type_into_client("y");
  EXPECT_TRUE(eventually([&] { return !f.pane_exists(busy); }));
  EXPECT_TRUE(f.pane_exists(p0));
}

// A pane whose own command is a program, not a shell, holds work that a
// close must not lose: every closing action asks first and the pane stays
// until the user answers.
TEST(TmuxHost, ClosingAPaneThatRunsAProgramAsksFirst) {
  HostFixture f;
  // One file per editor, so that no swap file of an earlier one is met.
  auto vi = [&](const std::string& name) {
    return "exec vi " + shell_quote((f.dir.path() / name).string());
  };
  struct Case {
    std::string action, command, program, prompt;
  };
  const Case cases[] = {
      {"close_pane", vi("a.txt"), "vi", std::string(host::CONFIRM_CLOSE_PANE)},
      {"exit_and_close", vi("b.txt"), "vi", std::string(host::CONFIRM_CLOSE_PANE)},
      {"close_tab", "exec python3", "python3", std::string(host::CONFIRM_CLOSE_TAB)},
      {"close_pane", "exec sleep 300", "sleep", std::string(host::CONFIRM_CLOSE_PANE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " on " + c.command);
    const std::string pane =
        f.tmux.tmux({"new-window", "-t", "main", "-P", "-F", "#{pane_id}", c.command});
    ASSERT_EQ(f.pane(), pane);
    // The program itself is the pane's process: its own name, not the shell
    // that is about to exec it nor the server's child before that.
    ASSERT_TRUE(
        eventually([&] { return f.tmux.show(pane, "#{pane_current_command}") == c.program; }));
    if (c.command.starts_with("exec vi ")) {
      // Unsaved text in the editor.
      f.tmux.tmux({"send-keys", "-t", pane, "i", "unsaved work", "Escape"});
      ASSERT_TRUE(eventually([&] {
        return f.tmux.tmux({"capture-pane", "-p", "-t", pane}).find("unsaved work") !=
               std::string::npos;
      }));
    }
    // A client of its own for each question, which goes with its answer
    // left open.
    const pid_t client = f.tmux.attach_client();
    f.tmux.forget_client_output();
    f.run(c.action);
    EXPECT_TRUE(eventually([&] { return f.tmux.client_showed(c.prompt.substr(0, 10)); }));
    EXPECT_TRUE(f.pane_exists(pane));
    f.tmux.detach_client(client);
    f.tmux.tmux({"kill-pane", "-t", pane});
  }
  EXPECT_TRUE(f.output().empty());
}

// Copy mode (or any mode) would take typed keys for itself: the pane's
// program receives them, while the right stick scrolls the history that the
// user is looking at.
TEST(TmuxHost, InputReachesAPaneInCopyModeWhileScrollingMovesItsHistory) {
  HostFixture f;
  const std::string p0 = f.pane();
  const fs::path bytes = f.tmux.raw_reader(p0, f.dir.path() / "bytes");
  for (const std::string mode : {"copy-mode", "clock-mode"}) {
    SCOPED_TRACE(mode);
    f.tmux.tmux({mode, "-t", p0});
    ASSERT_EQ(f.tmux.show(p0, "#{pane_in_mode}"), "1");
    const std::string before = read_file(bytes);
    f.run("enter");
    EXPECT_TRUE(eventually([&] { return read_file(bytes) == before + "\r"; })) << read_file(bytes);
    EXPECT_EQ(f.tmux.show(p0, "#{pane_in_mode}"), "0");
  }

  const std::string p1 = f.tmux.tmux({"split-window", "-t", p0, "-P", "-F", "#{pane_id}"});
  ASSERT_TRUE(f.shell_ready(p1));
  f.tmux.type_line(p1, "seq 1 200");
  ASSERT_TRUE(eventually([&] { return f.tmux.show(p1, "#{history_size}") != "0"; }));
  f.tmux.tmux({"copy-mode", "-t", p1});
  f.call(f.host.send_scroll(host::Session{p1}, "\x1b[<64;2;5M", true));
  f.call(f.host.send_scroll(host::Session{p1}, "\x1b[<64;2;5M", true));
  EXPECT_EQ(f.tmux.show(p1, "#{pane_in_mode} #{scroll_position}"), "1 2");
  f.call(f.host.send_scroll(host::Session{p1}, "\x1b[<65;2;5M", false));
  EXPECT_EQ(f.tmux.show(p1, "#{pane_in_mode} #{scroll_position}"), "1 1");
}

// Two terminal windows, each showing a client: the current one is the
// client in the active desktop window, not the one typed in last; without a
// desktop, the most recently active client.
TEST(TmuxHost, TheCurrentWindowIsTheOneOnScreen) {
  HostFixture f;
  const std::string first_pane = f.pane();
  const pid_t first = std::stoi(f.tmux.tmux({"list-clients", "-F", "#{client_pid}"}));
  f.tmux.tmux({"new-session", "-d", "-s", "other"});
  const std::string other_pane = f.tmux.show("other", "#{pane_id}");
  const pid_t second = f.tmux.attach_client("other");  // the newest client
  auto focused = [&] { return f.call(f.host.focus()).session.value_or(host::Session{}).id; };
  EXPECT_EQ(focused(), other_pane);

  test::FakeDesktop desktop;
  const unsigned long first_window = desktop.window_of(first);
  const unsigned long second_window = desktop.window_of(second);
  desktop.activate(first_window);
  EXPECT_EQ(focused(), first_pane);
  const fs::path bytes = f.tmux.raw_reader(first_pane, f.dir.path() / "bytes");
  f.run("enter");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; }));
  desktop.activate(second_window);
  EXPECT_EQ(focused(), other_pane);
}

// Without a desktop, a client that changes session (tmux reports it to the
// control connection) is the one in use, even within the same second.
TEST(TmuxHost, AClientThatChangesSessionBecomesCurrent) {
  HostFixture f;
  // The client that is not the host's own control client.
  const std::string listed =
      "\n" + f.tmux.tmux({"list-clients", "-F", "#{client_control_mode}#{client_name}"}) + "\n";
  const size_t at = listed.find("\n0");
  ASSERT_NE(at, std::string::npos);
  const std::string first = listed.substr(at + 2, listed.find('\n', at + 1) - at - 2);
  f.tmux.tmux({"new-session", "-d", "-s", "other"});
  f.tmux.tmux({"new-session", "-d", "-s", "third"});
  f.tmux.attach_client("third");  // the newest client
  EXPECT_EQ(f.call(f.host.focus()).window->id, f.tmux.show("third", "#{session_id}"));
  f.tmux.tmux({"switch-client", "-c", first, "-t", "other"});
  EXPECT_TRUE(eventually(
      [&] { return f.call(f.host.focus()).window->id == f.tmux.show("other", "#{session_id}"); }));
}

// Without a desktop, each press goes to the client used last at that press:
// one typed in since the press before (tmux tells no one of typing), one
// attached since then.
TEST(TmuxHost, EachPressGoesToTheClientUsedLastAtThatPress) {
  HostFixture f;
  std::map<std::string, fs::path> bytes;
  for (const std::string session : {"main", "other", "third"}) {
    if (session != "main") f.tmux.tmux({"new-session", "-d", "-s", session});
    bytes[session] = f.dir.path() / session;
    f.tmux.raw_reader(f.tmux.show(session, "#{pane_id}"), bytes[session]);
  }
  auto enters = [&](const std::string& session) {
    const std::string got = read_file(bytes[session]);
    return std::count(got.begin(), got.end(), '\r');
  };
  f.tmux.attach_client("other");  // the newest client
  for (int press = 1; press <= 2; ++press) {
    f.run("enter");
    EXPECT_TRUE(eventually([&] { return enters("other") == press; }));
  }

  // The first client, on main, is typed in until tmux counts it as used
  // after the other one: after its attach, as the host heard of it (at the
  // latest during the presses above, however late a loaded machine let it
  // read the news), and client_activity counts whole seconds.
  const double presses_done =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto activity = [&](const std::string& session) {
    const std::string listed = f.tmux.tmux(
        {"list-clients", "-t", session, "-F", "#{client_control_mode} #{client_activity}"});
    const size_t at = ("\n" + listed).find("\n0 ");
    return at == std::string::npos ? 0LL : std::stoll(listed.substr(at + 2));
  };
  ASSERT_TRUE(eventually([&] {
    f.tmux.type_into_client(" ");
    return activity("main") > activity("other") &&
           static_cast<double>(activity("main")) > presses_done;
  }));
  f.run("enter");
  EXPECT_TRUE(eventually([&] { return enters("main") == 1; }));

  f.tmux.attach_client("third");
  f.run("enter");
  EXPECT_TRUE(eventually([&] { return enters("third") == 1; }));
  EXPECT_EQ(enters("other"), 2);
  EXPECT_EQ(enters("main"), 1);
}

// Within the same second, the client attached last wins, whatever the
// order in which tmux lists them.
TEST(TmuxHost, ClientTiesAreBrokenTheSameWayInAnyOrder) {
  const std::vector<host::TmuxClient> clients = {
      {.activity = 100,
       .created = 50,
       .pid = 1,
       .session = "$0",
       .window = "@0",
       .pane = "%0",
       .name = "/dev/pts/1"},
      {.activity = 100,
       .created = 60,
       .pid = 2,
       .session = "$1",
       .window = "@1",
       .pane = "%1",
       .name = "/dev/pts/2"},
      {.activity = 90,
       .created = 70,
       .pid = 3,
       .session = "$2",
       .window = "@2",
       .pane = "%2",
       .name = "/dev/pts/3"},
  };
  EXPECT_EQ(host::current_client(clients, {}), 1u);
  const std::vector<host::TmuxClient> reversed(clients.rbegin(), clients.rend());
  EXPECT_EQ(host::current_client(reversed, {}), 1u);
  EXPECT_EQ(host::current_client(clients, {0, 2}), 0u);  // shown in the active window
  std::vector<host::TmuxClient> switched = clients;
  switched[2].event = 100.5;  // changed session within the last second
  EXPECT_EQ(host::current_client(switched, {}), 2u);
  EXPECT_EQ(host::current_client({}, {}), std::nullopt);
  EXPECT_EQ(host::parse_clients({"1 5 5 9 $9 @9 %9 99 control", "0 7 6 42 $1 @2 %3 77 /dev/pts/4"})
                .at(0)
                .pid,
            42);
}

// A pane of another tmux session is reached: the client moves to it.
TEST(TmuxHost, ActivatingAPaneOfAnotherSessionSwitchesTheClient) {
  HostFixture f;
  f.tmux.tmux({"new-session", "-d", "-s", "other"});
  const std::string there = f.tmux.show("other", "#{pane_id}");
  f.call(f.host.activate_session(host::Session{there}));
  const std::string shown =
      f.tmux.tmux({"list-clients", "-F", "#{client_control_mode} #{session_name}"});
  EXPECT_NE(shown.find("0 other"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("0 main"), std::string::npos) << shown;
  EXPECT_EQ(f.call(f.host.focus()).session, host::Session{there});
}

TEST(TmuxHost, CloseTabClosesTheCurrentWindow) {
  HostFixture f;
  f.tmux.tmux({"new-window", "-t", "main:1"});
  ASSERT_EQ(f.tmux.show("main", "#{window_index}"), "1");
  ASSERT_TRUE(f.shell_ready("main:1"));
  f.run("close_tab");
  EXPECT_TRUE(eventually([&] { return f.tmux.show("main", "#{session_windows}") == "1"; }));
  EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "0");
}

TEST(TmuxHost, PushToTalkSpacesFollowThePaneFocusedAtThePress) {
  HostFixture f;
  const std::string left = f.pane();
  const std::string right =
      f.tmux.tmux({"split-window", "-h", "-t", left, "-P", "-F", "#{pane_id}"});
  f.tmux.raw_reader(left, f.dir.path() / "left");
  f.tmux.raw_reader(right, f.dir.path() / "right");
  f.tmux.tmux({"select-pane", "-t", left});

  f.run("push_to_talk", true);
  auto tick_until = [&](size_t spaces) {
    return eventually([&] {
      f.call(f.actions.tick());
      return read_file(f.dir.path() / "left").size() >= spaces;
    });
  };
  ASSERT_TRUE(tick_until(2));
  f.run("focus_right");  // the focus moves while the trigger is held
  ASSERT_EQ(f.pane(), right);
  ASSERT_TRUE(tick_until(4));
  f.run("push_to_talk", false);
  f.call(f.actions.tick());
  const std::string sent = read_file(f.dir.path() / "left");
  EXPECT_EQ(sent, std::string(sent.size(), ' '));
  EXPECT_EQ(read_file(f.dir.path() / "right"), "");
}

TEST(TmuxHost, WaitsForAServerAndSurvivesItsLoss) {
  HostFixture f(false);
  auto connected = asio::co_spawn(f.io, f.host.connect(), asio::use_future);
  EXPECT_EQ(connected.wait_for(std::chrono::milliseconds(1200)), std::future_status::timeout);
  f.tmux.start_server();
  f.tmux.attach_client();
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(f.call(f.host.focus()).session);

  f.tmux.kill_server();
  ASSERT_TRUE(eventually([&] { return f.has_line(host::LOST_LINE); }));
  EXPECT_THROW(f.run("enter"), host::ApiCallError);
  f.tmux.start_server();
  f.tmux.attach_client();
  ASSERT_TRUE(eventually([&] { return f.has_line(host::RECONNECTED_LINE); }));
  EXPECT_TRUE(f.call(f.host.focus()).session);
  EXPECT_EQ(f.output(),
            (std::vector<std::string>{std::string(host::WAITING_LINE), std::string(host::LOST_LINE),
                                      std::string(host::RECONNECTED_LINE)}));
}

// A socket folder that cannot be reached is said once, with its reason,
// instead of a silent wait.
TEST(TmuxHost, AnUnreachableSocketFolderIsOneClearLine) {
  TempDir dir{"tmpdir"};
  struct Case {
    fs::path tmpdir;
    std::string reason;
  };
  std::vector<Case> cases;
  std::ofstream(dir.path() / "file").close();
  cases.push_back({dir.path() / "file", "Not a directory"});
  if (::geteuid() != 0) {  // root passes any permission
    fs::create_directories(dir.path() / "closed");
    fs::permissions(dir.path() / "closed", fs::perms::none);
    cases.push_back({dir.path() / "closed", "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMUX_TMPDIR", c.tmpdir.c_str(), 1);
    HostFixture f(false);
    auto connected = asio::co_spawn(f.io, f.host.connect(), asio::use_future);
    ASSERT_TRUE(eventually([&] { return !f.output().empty(); }));
    ::unsetenv("TMUX_TMPDIR");
    EXPECT_EQ(connected.wait_for(std::chrono::milliseconds(1200)), std::future_status::timeout);
    ASSERT_EQ(f.output().size(), 1u);
    EXPECT_TRUE(f.output().front().starts_with("[velkor] waiting for tmux — cannot reach "));
    EXPECT_TRUE(f.output().front().ends_with(": " + c.reason)) << f.output().front();
  }
  if (fs::exists(dir.path() / "closed"))
    fs::permissions(dir.path() / "closed", fs::perms::owner_all);
}

TEST(TmuxHost, ReattachesQuietlyWhenItsSessionCloses) {
  HostFixture f;
  f.tmux.tmux({"new-session", "-d", "-s", "other"});
  auto attached_to = [&] {
    std::string text =
        f.tmux.tmux({"list-clients", "-F", "#{client_control_mode} #{session_name}"});
    size_t at = text.find("1 ");
    if (at == std::string::npos) return std::string();
    size_t end = text.find('\n', at);
    return text.substr(at + 2, (end == std::string::npos ? text.size() : end) - at - 2);
  };
  const std::string first = attached_to();
  ASSERT_FALSE(first.empty());
  f.tmux.tmux({"kill-session", "-t", first});
  ASSERT_TRUE(eventually([&] {
    std::string now = attached_to();
    return !now.empty() && now != first;
  }));
  // tmux lists the new client before the host has read tmux's answer to its
  // attach: wait until the host itself holds the new connection.
  ASSERT_TRUE(eventually(
      [&] { return f.call([&]() -> asio::awaitable<bool> { co_return f.host.connected(); }()); }));
  EXPECT_EQ(f.call(f.host.command("display-message -p ok")), std::vector<std::string>{"ok"});
  EXPECT_TRUE(f.output().empty());
}

// The host's reports of the windows that rang, as the loop heard them.
struct AlertReports {
  explicit AlertReports(HostFixture& f) {
    f.call([this, &f]() -> asio::awaitable<void> {
      f.host.watch_alerts([this](std::vector<host::Alert> waiting) {
        std::lock_guard lock(mutex);
        rang += tracker.update(waiting).rang ? 1 : 0;
        reports.push_back(std::move(waiting));
      });
      co_return;
    }());
  }
  // Whether a report came and the last one lists exactly `waiting`.
  bool last_is(const std::vector<host::Alert>& waiting) {
    std::lock_guard lock(mutex);
    return !reports.empty() && reports.back() == waiting;
  }
  int rumbles() {
    std::lock_guard lock(mutex);
    return rang;
  }

  std::mutex mutex;
  std::vector<std::vector<host::Alert>> reports;
  AlertTracker tracker;
  int rang = 0;
};

// Rings the bell in `window`'s pane and waits until its shell is done.
void ring(HostFixture& f, const std::string& window) {
  const fs::path done = f.dir.path() / ("rang-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::hash<std::string>()(window)));
  fs::remove(done);
  f.tmux.type_line(f.tmux.show(window, "#{pane_id}"),
                   "printf '\\a'; touch " + shell_quote(done.string()));
  ASSERT_TRUE(eventually([&] { return fs::exists(done); })) << window;
}

host::Alert alert_of(HostFixture& f, const std::string& window, const std::string& label) {
  return {f.tmux.show(window, "#{window_id}"), label};
}

// The name of the person's client (not the host's control client).
std::string person_client(HostFixture& f) {
  const std::string listed =
      "\n" + f.tmux.tmux({"list-clients", "-F", "#{client_control_mode}#{client_name}"}) + "\n";
  const size_t at = listed.find("\n0");
  if (at == std::string::npos) return {};
  return listed.substr(at + 2, listed.find('\n', at + 1) - at - 2);
}

// Windows named as a person names them: the label shows the name, which no
// program then changes.
void name_windows(HostFixture& f, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string target = "main:" + std::to_string(i);
    if (i > 0) f.tmux.tmux({"new-window", "-d", "-t", target});
    f.tmux.tmux({"rename-window", "-t", target, names[i]});
  }
}

// A press of the pad, as the drive loop handles it.
void press(HostFixture& f, const std::string& button) {
  Driver driver(f.actions, f.config, monotonic_seconds);
  f.call(driver.handle_change(ButtonChange{button, true}));
}

TEST(TmuxHostAlerts, ABellInABackgroundWindowIsSeenOnceAndVisitingClearsIt) {
  HostFixture f;
  name_windows(f, {"claude", "un", "deux"});
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));  // subscribed
  const host::Alert one = alert_of(f, "main:1", "main:1 (un)"),
                    two = alert_of(f, "main:2", "main:2 (deux)");

  ring(f, "main:1");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({one}); }));
  // Rung again before anyone looked: nothing new. The next window's bell,
  // heard after it, shows that the second one had its turn.
  ring(f, "main:1");
  ring(f, "main:2");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({one, two}); }));
  EXPECT_EQ(alerts.rumbles(), 2);

  // Looking at a window clears it.
  f.tmux.tmux({"select-window", "-t", "main:1"});
  ASSERT_TRUE(eventually([&] { return alerts.last_is({two}); }));
  f.tmux.tmux({"select-window", "-t", "main:2"});
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  EXPECT_EQ(alerts.rumbles(), 2);
  EXPECT_TRUE(f.output().empty());
}

TEST(TmuxHostAlerts, NextAlertTakesTheUsedClientToTheWindowThatRangInAnySession) {
  HostFixture f;
  name_windows(f, {"claude", "un", "deux"});
  f.tmux.tmux({"new-session", "-d", "-s", "other", "-n", "autre"});
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));

  // Nothing rang: a press does nothing.
  f.run("next_alert");
  EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "0");

  ring(f, "main:2");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({alert_of(f, "main:2", "main:2 (deux)")}); }));
  // The window that rang is still out of view: only the press can bring it.
  ASSERT_EQ(f.tmux.show("main", "#{window_index}"), "0");
  f.run("next_alert");
  EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "2");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));

  // A session nobody shows rings: the client goes there.
  ring(f, "other:0");
  ASSERT_TRUE(
      eventually([&] { return alerts.last_is({alert_of(f, "other:0", "other:0 (autre)")}); }));
  f.run("next_alert");
  const std::string shown =
      f.tmux.tmux({"list-clients", "-F", "#{client_control_mode} #{session_name}"});
  EXPECT_NE(shown.find("0 other"), std::string::npos) << shown;
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  f.run("next_alert");
  EXPECT_TRUE(f.output().empty());
}

// Every bell counts, wherever it rings: in the window the person's client
// shows, in the current window of the session that only the host's control
// client is attached to, out of view. tmux flags none of the first two. Each
// makes its tab wait once (one rumble, one line); a second bell there adds
// nothing; the person's press or visit ends it.
TEST(TmuxHostAlerts, EveryBellMakesItsWindowWaitOnceUntilThePersonComes) {
  struct Case {
    std::string what;
    std::string rings;
    std::string label;
    std::function<void(HostFixture&)> before;  // where the person looks
    std::function<void(HostFixture&)> ends;    // what ends the wait
  };
  const Case cases[] = {
      {"in view", "main:0", "main:0 (claude)", [](HostFixture&) {},
       [](HostFixture& f) { press(f, "south"); }},
      {"the control client's session", "main:0", "main:0 (claude)",
       [](HostFixture& f) {
         f.tmux.tmux({"new-session", "-d", "-s", "other"});
         f.tmux.tmux({"switch-client", "-c", person_client(f), "-t", "other"});
       },
       [](HostFixture& f) {
         f.tmux.tmux({"switch-client", "-c", person_client(f), "-t", "main"});
       }},
      {"out of view", "main:1", "main:1 (cloche)", [](HostFixture&) {},
       [](HostFixture& f) {
         f.tmux.tmux({"select-window", "-t", "main:1"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostFixture f;
    name_windows(f, {"claude", "cloche", "veille"});
    c.before(f);
    AlertReports alerts(f);
    ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
    const host::Alert rang = alert_of(f, c.rings, c.label);
    const host::Alert sentinel = alert_of(f, "main:2", "main:2 (veille)");

    ring(f, c.rings);
    ASSERT_TRUE(eventually([&] { return alerts.last_is({rang}); }));
    EXPECT_EQ(alerts.rumbles(), 1);
    // Rung again: nothing new. A bell out of view, heard after it, shows
    // that the second one had its turn.
    ring(f, c.rings);
    ring(f, "main:2");
    ASSERT_TRUE(eventually([&] { return alerts.last_is({rang, sentinel}); }));
    EXPECT_EQ(alerts.rumbles(), 2);

    c.ends(f);
    ASSERT_TRUE(eventually([&] { return alerts.last_is({sentinel}); }));
    EXPECT_EQ(alerts.rumbles(), 2);
    EXPECT_TRUE(f.output().empty()) << f.output().front();
  }
}

// A press elsewhere than on the window that waits leaves it waiting.
TEST(TmuxHostAlerts, APressOnAnotherWindowLeavesTheBellWaiting) {
  HostFixture f;
  name_windows(f, {"claude", "cloche"});
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  ring(f, "main:1");
  const host::Alert rang = alert_of(f, "main:1", "main:1 (cloche)");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({rang}); }));
  press(f, "south");
  ring(f, "main:0");  // heard after the press's look
  ASSERT_TRUE(eventually([&] {
    return alerts.last_is({alert_of(f, "main:0", "main:0 (claude)"), rang});
  }));
}

// The daemon restarts (a settings edit restarts it): a window that waited
// and was not visited still waits, shown at once without a rumble; the
// hooks go with the host that stops.
TEST(TmuxHostAlerts, AWaitingWindowStillWaitsAfterARestartAndTheHooksGoWithTheHost) {
  HostFixture f;
  name_windows(f, {"claude"});
  auto hooks = [&] { return f.tmux.tmux({"show-hooks", "-g"}); };
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  ASSERT_NE(hooks().find("alert-bell[7291]"), std::string::npos) << hooks();
  ring(f, "main:0");
  ASSERT_TRUE(
      eventually([&] { return alerts.last_is({alert_of(f, "main:0", "main:0 (claude)")}); }));
  f.call([&]() -> asio::awaitable<void> {
    f.host.close();
    co_return;
  }());
  EXPECT_EQ(hooks().find("[7291]"), std::string::npos) << hooks();

  f.call(f.host.connect());
  AlertReports again(f);
  ASSERT_TRUE(
      eventually([&] { return again.last_is({alert_of(f, "main:0", "main:0 (claude)")}); }));
  EXPECT_EQ(again.rumbles(), 0);
  EXPECT_NE(hooks().find("alert-bell[7291]"), std::string::npos) << hooks();
}

// One press brings the person back: the window in view rang while another
// desktop window was active; `next_alert` asks the window manager to bring
// the terminal of the client that shows it to the front, and the pane is
// the one on screen; the window no longer waits.
TEST(TmuxHostAlerts, NextAlertOnTheWindowInViewBringsItsTerminalToTheFront) {
  HostFixture f;
  name_windows(f, {"claude", "autre"});
  const pid_t client = std::stoi(f.tmux.tmux({"list-clients", "-F", "#{client_pid}"}));
  test::FakeDesktop desktop;
  const unsigned long terminal = desktop.window_of(client);
  const unsigned long browser = desktop.window_of(999999);
  desktop.activate(browser);
  desktop.hear_activation_requests();
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  const std::string pane = f.pane();

  ring(f, "main:0");
  ASSERT_TRUE(
      eventually([&] { return alerts.last_is({alert_of(f, "main:0", "main:0 (claude)")}); }));
  f.run("next_alert");
  EXPECT_EQ(desktop.next_activation_request(), terminal);
  EXPECT_EQ(f.pane(), pane);
  EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "0");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  // Nothing waits: a press does nothing.
  f.run("next_alert");
  EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "0");
  EXPECT_TRUE(f.output().empty()) << f.output().front();
}

// Where the desktop tells that the person looks at the window (the
// terminal of the client that shows it is the active window), a bell there
// neither waits nor rumbles: the window is seen at once. The same bell while
// another window is active waits, until the terminal is active again.
TEST(TmuxHostAlerts, ABellWhereThePersonLooksCountsForNothingAndTheirReturnEndsTheWait) {
  HostFixture f;
  name_windows(f, {"claude", "autre", "veille"});
  const std::string person = person_client(f);
  const pid_t client =
      std::stoi(f.tmux.tmux({"display-message", "-c", person, "-p", "#{client_pid}"}));
  test::FakeDesktop desktop;
  const unsigned long terminal = desktop.window_of(client);
  const unsigned long browser = desktop.window_of(999999);
  desktop.activate(terminal);
  AlertReports alerts(f);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({}); }));
  const host::Alert rang = alert_of(f, "main:0", "main:0 (claude)");
  const host::Alert sentinel = alert_of(f, "main:2", "main:2 (veille)");
  auto seen = [&] {
    return f.tmux.show("main:0", "#{==:#{@brisel-bell},#{@brisel-seen}}") == "1";
  };

  // Looked at: the bell is seen; the bell out of view, heard after it, shows
  // that it had its turn.
  ring(f, "main:0");
  ring(f, "main:2");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({sentinel}); }));
  EXPECT_EQ(alerts.rumbles(), 1);
  EXPECT_TRUE(seen());

  // The person went to another window: the same bell waits.
  desktop.activate(browser);
  ring(f, "main:0");
  ASSERT_TRUE(eventually([&] { return alerts.last_is({rang, sentinel}); }));
  EXPECT_EQ(alerts.rumbles(), 2);

  // They come back to the terminal: the wait ends with no press.
  desktop.activate(terminal);
  ASSERT_TRUE(eventually([&] { return alerts.last_is({sentinel}); }));
  EXPECT_TRUE(seen());
  EXPECT_EQ(alerts.rumbles(), 2);
  EXPECT_TRUE(f.output().empty()) << f.output().front();
}

// A tmux that refuses subscriptions (older than 3.2), played by a tmux
// whose control client gets the subscription under a flag it does not know,
// as an older tmux reads -B. The filter between the host and tmux waits for
// its input: tmux makes the socket they share non-blocking.
TEST(TmuxHostAlerts, ATmuxThatRefusesTheSubscriptionIsSaidOnceAndStillDriven) {
  TempDir bin{"bin"};
  const fs::path filter = bin.write("filter.py",
                                    "import os, select\n"
                                    "rest = b''\n"
                                    "while True:\n"
                                    "    select.select([0], [], [])\n"
                                    "    try:\n"
                                    "        data = os.read(0, 65536)\n"
                                    "    except BlockingIOError:\n"
                                    "        continue\n"
                                    "    if not data:\n"
                                    "        break\n"
                                    "    *lines, rest = (rest + data).split(b'\\n')\n"
                                    "    for line in lines:\n"
                                    "        if line.startswith(b'refresh-client -B '):\n"
                                    "            line = b'refresh-client -y ' + line[18:]\n"
                                    "        os.write(1, line + b'\\n')\n");
  // Debian's own python3, which starts at once (a version manager's shim
  // on PATH may take seconds on a loaded machine, while the host waits for
  // its first reply).
  const fs::path wrapper = bin.write("tmux",
                                     "#!/bin/bash\n"
                                     "case \" $* \" in *\" -C \"*)\n"
                                     "  exec /usr/bin/tmux \"$@\" < <(exec /usr/bin/python3 " +
                                         filter.string() +
                                         ");;\n"
                                         "esac\n"
                                         "exec /usr/bin/tmux \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  {
    HostFixture f;
    f.tmux.tmux({"new-window", "-d", "-t", "main:1"});
    AlertReports alerts(f);
    ASSERT_TRUE(eventually([&] { return !f.output().empty(); }));
    ASSERT_EQ(f.output().size(), 1u);
    EXPECT_TRUE(f.output().front().starts_with(host::tmux_alerts::REFUSED_LINE_PREFIX))
        << f.output().front();
    f.run("tab_next");
    EXPECT_EQ(f.tmux.show("main", "#{window_index}"), "1");
    EXPECT_EQ(f.output().size(), 1u);
  }
}

}  // namespace
}  // namespace velkor::daemon
