// Bindings per program against a real private tmux server: key names that
// reach a pane as keys (and never as tmux commands), the foreground program
// read for the focused pane, and the drive loop choosing each press's action
// by the program in the pane it lands in.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/private_tmux.hpp"
#include "support/run_loop.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/daemon/drive.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/host/tmux_proc.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor::daemon {
namespace {

using velkor::test::read_file;

namespace fs = std::filesystem;
using test::eventually;

// The host's loop on a thread of its own; the driver's clock is the test's.
struct Fixture {
  Fixture() {
    ::unsetenv("DISPLAY");  // no desktop: the terminal always counts as active
    loop = std::thread([this] { io.run(); });
    call(host.connect());
    // A program named vim: raw input, a ready mark, the first `vim_bytes`
    // bytes into the file of its first argument; then it gives way to dd,
    // which writes the rest into its second argument (vim has exited).
    fake_vim = dir.write("bin/vim",
                         "#!/bin/sh\nstty raw -echo\n: > \"$1.ready\"\n"
                         "dd bs=1 count=\"$3\" of=\"$1\" 2>/dev/null\n"
                         "exec dd bs=1 of=\"$2\" 2>/dev/null\n");
    fs::permissions(fake_vim, fs::perms::owner_all);
  }
  ~Fixture() {
    io.stop();
    loop.join();
  }

  template <typename T>
  T call(asio::awaitable<T> task) {
    return test::run_on(io, std::move(task));
  }
  void press(const std::string& button) { call(driver.handle_change({button, true})); }
  void release(const std::string& button) { call(driver.handle_change({button, false})); }
  void tap(const std::string& button) {
    press(button);
    release(button);
  }
  std::string pane() { return tmux.show("main", "#{pane_id}"); }
  std::optional<std::string> program_of(const std::string& pane) {
    return host::foreground_name(std::stoi(tmux.show(pane, "#{pane_pid}")),
                                 host::known_shells("/bin/sh", ""));
  }
  // Starts the fake vim in `pane`: `bytes` bytes go to `name`, the rest to
  // `name`.after once it has exited.
  fs::path start_vim(const std::string& pane, const std::string& name, int bytes) {
    const fs::path file = dir.path() / name;
    tmux.type_line(pane, shell_quote(fake_vim.string()) + " " + shell_quote(file.string()) + " " +
                             shell_quote(file.string() + ".after") + " " + std::to_string(bytes));
    EXPECT_TRUE(eventually([&] { return fs::exists(file.string() + ".ready"); }));
    EXPECT_TRUE(eventually([&] { return program_of(pane) == "vim"; }));
    return file;
  }

  test::PrivateTmux tmux;
  test::TempDir dir{"tmuxbind"};
  fs::path fake_vim;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  host::TmuxHost host{io.get_executor(), tmux.server()};
  Settings config = DEFAULT_CONFIG;
  Actions actions{host, config};
  double clock = 1000.0;
  Driver driver{actions, config, [this] { return clock; }};
  std::thread loop;
};

TEST(TmuxBindings, KeyNamesArriveAsKeysAndNeverAsCommands) {
  Fixture f;
  const std::string pane = f.pane();
  const fs::path bytes = f.tmux.raw_reader(pane, f.dir.path() / "bytes");
  const std::vector<std::string> keys = {"C-c", "Escape", ":",     "w", "Enter", ";",     "'",
                                         "\"",  "\\",     "$",     "#", "~",     "{",     "-",
                                         "M-x", "M-'",    "Space", "é", "^d",    "C-M-a", "Tab"};
  f.call(f.host.send_keys(host::Session{pane}, keys));
  const std::string expected = "\x03\x1b:w\r;'\"\\$#~{-\x1bx\x1b' \xc3\xa9\x04\x1b\x01\t";
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == expected; })) << read_file(bytes);
  // Words that try to end the command are sent as typed text.
  f.call(f.host.send_keys(host::Session{pane}, {"; kill-server", "'; kill-server", "\\;"}));
  EXPECT_TRUE(eventually([&] {
    return read_file(bytes) == expected + "; kill-server'; kill-server\\;";
  })) << read_file(bytes);
  EXPECT_TRUE(f.host.connected());
  EXPECT_EQ(f.tmux.tmux({"list-windows", "-a", "-F", "#{window_id}"}).find('\n'),
            std::string::npos);
}

TEST(TmuxBindings, TheFocusedPanesProgramIsItsForegroundCommandName) {
  Fixture f;
  const std::string left = f.pane();
  ASSERT_TRUE(eventually([&] { return f.call(f.host.focused_program()) == "sh"; }));
  const std::string right =
      f.tmux.tmux({"split-window", "-h", "-t", left, "-P", "-F", "#{pane_id}"});
  f.start_vim(right, "vim", 1000);
  EXPECT_EQ(f.call(f.host.focused_program()), "vim");
  f.tmux.tmux({"select-pane", "-t", left});
  EXPECT_EQ(f.call(f.host.focused_program()), "sh");
}

// A user binds l2 to save in vim; in a shell l2 still splits and starts the
// session command.
TEST(TmuxBindings, EachPressFollowsTheProgramOfThePaneItLandsIn) {
  Fixture f;
  f.config.set("new_session_command", std::string("echo started"));
  f.config.programs.push_back(
      {.key = "vim", .programs = {"vim"}, .buttons = {{"l2", "keys:Escape : w Enter"}}});
  const std::string left = f.pane();
  const std::string right =
      f.tmux.tmux({"split-window", "-h", "-t", left, "-P", "-F", "#{pane_id}"});
  f.tmux.raw_reader(right, f.dir.path() / "right");
  f.tmux.tmux({"select-pane", "-t", left});
  const fs::path vim = f.start_vim(left, "vim", 9);

  f.tap("l2");     // vim's table
  f.tap("south");  // not in vim's table: the general binding
  EXPECT_TRUE(eventually([&] { return read_file(vim) == "\x1b:w\r\r"; })) << read_file(vim);

  f.tap("right");  // the focus moves: the shell pane's program is no vim
  ASSERT_EQ(f.pane(), right);
  f.tap("l2");
  EXPECT_TRUE(eventually([&] {
    const std::string panes = f.tmux.tmux({"list-panes", "-F", "#{pane_id}"});
    return std::count(panes.begin(), panes.end(), '\n') == 2;
  })) << "l2 splits the shell's pane";
  const std::string split = f.pane();
  EXPECT_NE(split, right);
  EXPECT_EQ(read_file(f.dir.path() / "right"), "");

  // Back to vim through tmux itself: once the last look is stale, vim's
  // table applies again.
  f.tmux.tmux({"select-pane", "-t", left});
  f.clock += 1.0;
  f.tap("l2");
  EXPECT_TRUE(eventually([&] { return read_file(vim) == "\x1b:w\r\r\x1b:w\r"; })) << read_file(vim);
}

// A pane whose own process is a program, not a shell, runs that program,
// whatever children it starts in its own process group (an editor's plugin
// jobs, here perl's sleep).
TEST(TmuxBindings, APaneThatRunsAProgramRunsItWhateverItsChildren) {
  Fixture f;
  f.config.programs.push_back(
      {.key = "perl", .programs = {"perl"}, .buttons = {{"r1", "new_tab"}}});
  const std::string pane =
      f.tmux.tmux({"new-window", "-t", "main", "-P", "-F", "#{pane_id}",
                   "exec perl -e 'if (fork()==0){exec q(sleep),q(1000)} sleep 1000'"});
  const pid_t perl = std::stoi(f.tmux.show(pane, "#{pane_pid}"));
  // perl's child runs in perl's group, the terminal's foreground group.
  ASSERT_TRUE(eventually([&] {
    const std::string children =
        read_file("/proc/" + std::to_string(perl) + "/task/" + std::to_string(perl) + "/children");
    return !children.empty();
  }));
  ASSERT_EQ(f.pane(), pane);
  EXPECT_EQ(f.call(f.host.focused_program()), "perl");
  const std::optional<std::string> line =
      f.call(f.host.variable(host::Session{pane}, "commandLine"));
  EXPECT_TRUE(line && line->starts_with("perl -e ")) << line.value_or("(none)");

  const std::string windows = f.tmux.tmux({"list-windows", "-t", "main", "-F", "#{window_id}"});
  f.tap("r1");  // perl's table opens a tab; the general binding would move to the next one
  EXPECT_TRUE(eventually([&] {
    return f.tmux.tmux({"list-windows", "-t", "main", "-F", "#{window_id}"}).size() >
           windows.size();
  }));
}

// `keys:q` quits less: the press right after it, within the time the
// program is remembered, follows the shell's bindings, not less's.
TEST(TmuxBindings, AKeyThatEndsTheProgramEndsItsBindings) {
  Fixture f;
  f.config.programs.push_back({.key = "less", .programs = {"less"}, .buttons = {{"r1", "keys:q"}}});
  f.config.bind("r1", "new_tab");
  const std::string pane = f.pane();
  const fs::path text = f.dir.write("text", "one\ntwo\n");
  f.tmux.type_line(pane, "less " + shell_quote(text.string()));
  ASSERT_TRUE(eventually([&] { return f.program_of(pane) == "less"; }));
  ASSERT_TRUE(eventually([&] {
    return f.tmux.tmux({"capture-pane", "-p", "-t", pane}).find("two") != std::string::npos;
  }));

  f.tap("r1");  // less's table: q
  ASSERT_TRUE(eventually([&] { return f.program_of(pane) == "sh"; }));
  f.tap("r1");  // the same instant on the driver's clock: the shell's binding
  EXPECT_TRUE(eventually([&] {
    const std::string windows = f.tmux.tmux({"list-windows", "-t", "main", "-F", "#{window_id}"});
    return std::count(windows.begin(), windows.end(), '\n') == 1;
  })) << "the second press went to less's table";
}

TEST(TmuxBindings, AProgramThatExitsMidHoldKeepsTheHeldActionUntilRelease) {
  Fixture f;
  f.config.programs.push_back(
      {.key = "vim", .programs = {"vim"}, .buttons = {{"stick_up", "arrow_down"}}});
  const std::string pane = f.pane();
  // vim reads the press's arrow (3 bytes), then exits; dd takes its place.
  const fs::path vim = f.start_vim(pane, "vim", 3);
  const fs::path after = vim.string() + ".after";
  f.press("stick_up");
  EXPECT_TRUE(eventually([&] { return read_file(vim) == "\x1b[B"; })) << read_file(vim);
  ASSERT_TRUE(eventually([&] { return f.program_of(pane) == "dd"; }));
  for (int i = 1; i <= 3; ++i) {
    f.clock += 1.0;  // every repeat is due, and the program is looked up again
    f.call(f.driver.repeat_pass({0, 32767}));
    ASSERT_TRUE(eventually([&] { return read_file(after).size() == 3u * i; }));
  }
  f.release("stick_up");
  f.clock += 1.0;
  f.tap("stick_up");  // a new press: the general binding
  EXPECT_TRUE(eventually([&] { return read_file(after) == "\x1b[B\x1b[B\x1b[B\x1b[A"; }))
      << read_file(after);
}

}  // namespace
}  // namespace velkor::daemon
