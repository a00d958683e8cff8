// The guide's checks against real processes: `claude` found at its usual
// places or through fake login shells (in the test's own home folder), the
// terminal host's server asked through a private tmux server, and the
// Bluetooth settings opened through stand-in programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/private_tmux.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/run_program.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/paths.hpp"

namespace velkor::onboarding {
using namespace velkor::desktop;
namespace {

using velkor::test::eventually;
using velkor::test::read_file;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::ScopedEnv;

fs::path write_script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir.write(name, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Waits for `pid`, a child of this process, and returns how it ended, or
// nothing when it did not end in time.
std::optional<int> reap(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return std::nullopt;
    ::usleep(10000);
  }
  return std::nullopt;
}

class ClaudeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view path : CLAUDE_PATHS) {
      if (!path.starts_with("~/")) {
        if (fs::exists(path)) GTEST_SKIP() << path << " exists on this machine";
      }
    }
    fs::remove_all(paths().home / ".local");
    fs::remove_all(paths().home / ".claude");
  }
  void TearDown() override {
    fs::remove_all(paths().home / ".local");
    fs::remove_all(paths().home / ".claude");
  }
  test::TempDir shells_{"shells"};
};

TEST_F(ClaudeCheck, KnownPlaceAnswersWithoutAShell) {
  const fs::path started = shells_.path() / "started";
  const fs::path shell = write_script(shells_, "sh", "touch '" + started.string() + "'\n");
  ScopedEnv env("SHELL", shell.string());
  for (const char* place : {".local/bin/claude", ".claude/local/claude"}) {
    SCOPED_TRACE(place);
    const fs::path claude = paths().home / place;
    fs::create_directories(claude.parent_path());
    std::ofstream(claude) << "#!/bin/sh\n";
    fs::permissions(claude, fs::perms::owner_all);
    EXPECT_TRUE(claude_installed());
    EXPECT_FALSE(fs::exists(started));
    fs::remove(claude);
  }
  // Not executable, or a folder: not found there, so the shell is asked.
  const fs::path claude = paths().home / ".local/bin/claude";
  std::ofstream(claude) << "#!/bin/sh\n";
  fs::permissions(claude, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(paths().home / ".claude/local/claude");
  EXPECT_FALSE(claude_installed());
  EXPECT_TRUE(fs::exists(started));
}

TEST_F(ClaudeCheck, LoginShellAnswers) {
  const fs::path args = shells_.path() / "args";
  struct Case {
    const char* name;
    std::string body;
    bool expected;
  };
  const Case cases[] = {
      {"prints a path",
       "for a; do echo \"$a\"; done > '" + args.string() +
           "'\necho /opt/claude/bin/claude\necho 'profile noise' >&2\n",
       true},
      {"prints only white space", "printf '  \\n\\t\\n'\n", false},
      {"prints on standard error only", "echo /x/claude >&2\n", false},
      {"fails", "echo /opt/claude/bin/claude\nexit 1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("SHELL", write_script(shells_, "sh", c.body).string());
    EXPECT_EQ(claude_installed(), c.expected);
  }
  EXPECT_EQ(read_file(args), "-lc\ncommand -v claude\n");
}

TEST_F(ClaudeCheck, SlowShellIsKilledWithWhatItStarted) {
  // Orphans of the shell come back to this process, so that the test can
  // see them reaped and not merely gone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path pids = shells_.path() / "pids";
  const fs::path shell = write_script(
      shells_, "sh", "sleep 30 &\necho $$ $! > '" + pids.string() + "'\nwait\necho /x/claude\n");
  ScopedEnv env("SHELL", shell.string());
  const auto begin = Clock::now();
  EXPECT_FALSE(claude_installed());
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  EXPECT_GE(seconds, CLAUDE_SHELL_LIMIT_SECONDS - 0.05);
  EXPECT_LT(seconds, CLAUDE_SHELL_LIMIT_SECONDS + 15);

  pid_t shell_pid = 0;
  pid_t sleep_pid = 0;
  std::ifstream(pids) >> shell_pid >> sleep_pid;
  ASSERT_GT(shell_pid, 0);
  ASSERT_GT(sleep_pid, 0);
  // The shell was collected by the check itself: it is not our child any
  // more and no zombie of it is left.
  EXPECT_EQ(::waitpid(shell_pid, nullptr, WNOHANG), -1);
  // The shell's own child was killed too.
  const std::optional<int> status = reap(sleep_pid);
  ASSERT_TRUE(status.has_value()) << "the shell's child was left running";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST_F(ClaudeCheck, ShellThatCannotStartGivesNoAnswer) {
  ScopedEnv env("SHELL", (shells_.path() / "missing-shell").string());
  EXPECT_THROW(claude_installed(), std::runtime_error);
}

TEST(LoginShell, FallsBackToThePasswordDatabase) {
  {
    ScopedEnv env("SHELL", std::string("/bin/fake-shell"));
    EXPECT_EQ(login_shell(), "/bin/fake-shell");
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("SHELL", value);
    const std::string shell = login_shell();
    EXPECT_TRUE(shell.starts_with("/")) << shell;
    EXPECT_NE(shell, "/bin/zsh") << "zsh is no default here";
  }
}

class HostCheck : public ::testing::Test {
 protected:
  // The daemon finds its server through TMUX; the private server is named
  // there, and nothing else can be reached.
  void point_at(const fs::path& socket) { tmux_env_.emplace("TMUX", socket.string() + ",1,0"); }
  std::optional<ScopedEnv> tmux_env_;
};

TEST_F(HostCheck, ServerWithASessionIsOn) {
  EXPECT_TRUE(tmux_installed());
  test::TempDir none("no-tmux");
  point_at(none.path() / "default");
  EXPECT_FALSE(tmux_server_running());

  test::PrivateTmux tmux(false);
  tmux.start_server();
  const fs::path socket = host::server_socket(tmux.server());
  point_at(socket);
  EXPECT_TRUE(tmux_server_running());

  // A server that does not answer is given up within the limit.
  const pid_t server = std::stoi(tmux.show("main", "#{pid}"));
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto begin = Clock::now();
  const bool answer = tmux_server_running();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  ::kill(server, SIGCONT);
  EXPECT_FALSE(answer);
  EXPECT_GE(seconds, HOST_SERVER_LIMIT_SECONDS - 0.05);
  EXPECT_LT(seconds, HOST_SERVER_LIMIT_SECONDS + 15);
  EXPECT_TRUE(tmux_server_running());

  tmux.kill_server();
  EXPECT_FALSE(tmux_server_running());
}

TEST_F(HostCheck, DefaultServerFollowsTmuxTmpdir) {
  test::TempDir tmpdir("tmux-tmpdir");
  ScopedEnv no_tmux("TMUX", std::nullopt);
  ScopedEnv env("TMUX_TMPDIR", tmpdir.path().string());
  EXPECT_FALSE(tmux_server_running());
  const fs::path socket = host::server_socket({});
  EXPECT_EQ(socket.parent_path().parent_path(), fs::canonical(tmpdir.path()));
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  const ProgramResult started = run_with_limit(
      {"tmux", "-S", socket.string(), "-f", "/dev/null", "new-session", "-d", "-s", "t"}, 30);
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(tmux_server_running());
  run_with_limit({"tmux", "-S", socket.string(), "kill-server"}, 30);
}

TEST(HostInstalled, FollowsPath) {
  test::TempDir bin("bin");
  {
    ScopedEnv env("PATH", bin.path().string());
    EXPECT_FALSE(tmux_installed());
    EXPECT_FALSE(tmux_server_running());
    // A folder or a file without execute permission is no program.
    fs::create_directories(bin.path() / "tmux");
    EXPECT_FALSE(tmux_installed());
  }
  test::TempDir bin2("bin");
  bin2.write("tmux", "");
  ScopedEnv env("PATH", bin.path().string() + ":" + bin2.path().string());
  EXPECT_FALSE(tmux_installed());
  fs::permissions(bin2.path() / "tmux", fs::perms::owner_all);
  EXPECT_TRUE(tmux_installed());
}

// Only a Bluetooth settings program is started: the generic opener, which
// opens the web browser on a desktop without a "bluetooth:" handler, never.
TEST(BluetoothSettings, OnlyAKnownSettingsProgramIsStarted) {
  test::TempDir dir("bluetooth");
  const fs::path started = dir.path() / "started";
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // on PATH, each noting its start
    std::optional<std::string> expected;
  };
  // The cases that start nothing come first: by the time a later program
  // has noted its start, a program wrongly started before has too.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"only the generic opener", {"xdg-open", "gio"}, std::nullopt},
      {"Blueman", {"xdg-open", "blueman-manager"}, "blueman-manager"},
      {"GNOME first",
       {"blueman-manager", "gnome-control-center"},
       "gnome-control-center bluetooth"},
      {"KDE Plasma", {"xdg-open", "systemsettings"}, "systemsettings kcm_bluetooth"},
  };
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir bin("bin");
    for (const std::string& program : c.programs) {
      write_script(bin, program, "echo " + program + " \"$@\" >> '" + started.string() + "'\n");
    }
    ScopedEnv env("PATH", bin.path().string());
    EXPECT_EQ(open_bluetooth(), c.expected.has_value());
    if (!c.expected) continue;
    expected_log += *c.expected + "\n";
    EXPECT_TRUE(eventually([&] { return read_file(started) == expected_log; }))
        << read_file(started);
  }
}

}  // namespace
}  // namespace velkor::onboarding
