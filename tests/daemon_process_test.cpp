// The real `brisel` binary as a child: roles, the lock, the parent check,
// exit statuses and output lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/child.hpp"
#include "support/daemon_lines.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace test;

class DaemonProcess : public ::testing::Test {
 protected:
  ChildOptions brisel(std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), built_program("brisel"));
    env.emplace("HOME", home.path().string());
    env.emplace("VELKOR_PARENT_PID", std::nullopt);
    env.emplace("DISPLAY", std::nullopt);
    env.emplace("WAYLAND_DISPLAY", std::nullopt);
    // A normal daemon waits for a tmux server; never the user's own.
    env.emplace("TMUX", std::nullopt);
    env.emplace("TMUX_TMPDIR", home.path().string());
    return {args, env};
  }

  fs::path lock_file() const { return home.path() / ".cache" / "velkor.lock"; }

  // Whether process `pid` holds a lock on the lock file (from /proc/locks,
  // which leaves the lock itself alone).
  bool holds_lock(pid_t pid) const {
    struct stat st {};
    if (::stat(lock_file().c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    std::ostringstream inode;
    inode << ":" << st.st_ino;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string id, kind, mode, access, owner, where;
      fields >> id >> kind >> mode >> access >> owner >> where;
      if (kind == "FLOCK" && owner == std::to_string(pid) &&
          where.size() > inode.str().size() &&
          where.compare(where.size() - inode.str().size(), inode.str().size(), inode.str()) == 0) {
        return true;
      }
    }
    return false;
  }

  void wait_for_lock(pid_t pid) {
    ASSERT_TRUE(eventually([&] { return holds_lock(pid); }, 20s))
        << "the daemon never took the lock";
  }

  TempDir home{"home"};
};

TEST_F(DaemonProcess, TestModeWritesBannerFirstAndEndsQuietlyOnInterrupt) {
  Child daemon(brisel({"--daemon", "--test"}));
  EXPECT_EQ(daemon.read_line(), BANNER);
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(), 0);
  EXPECT_EQ(daemon.rest_of_output(), std::vector<std::string>{});
  EXPECT_EQ(daemon.error_output(), "");
}

TEST_F(DaemonProcess, TestModeSleepsWhileNothingHappens) {
  // No controller: a test that passed every 10 ms would wake about 200
  // times in these 2 s; a sleeping one only looks for a hot-plug now and
  // then where nothing reports them.
  Child daemon(brisel({"--daemon", "--test"}));
  ASSERT_EQ(daemon.read_line(), BANNER);
  const long before = voluntary_switches(daemon.pid());
  std::this_thread::sleep_for(2s);  // the span measured
  const long woke = voluntary_switches(daemon.pid()) - before;
  EXPECT_LT(woke, 60) << "woke " << woke << " times in 2 s";
}

TEST_F(DaemonProcess, ArgumentOrderDoesNotMatter) {
  Child daemon(brisel({"--test", "--daemon"}));
  EXPECT_EQ(daemon.read_line(), BANNER);
}

// Beside --daemon only --test is an argument: anything else is the usage on
// standard error and status 2, before any daemon starts.
TEST_F(DaemonProcess, AnyOtherArgumentBesideDaemonIsTheUsageAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--daemon", "--test", "--foo"},  {"--daemon", "extra"},
      {"--test", "extra", "--daemon"},  {"--daemon", "--daemon"},
      {"--daemon", "--test", "--test"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Child daemon(brisel(args));
    EXPECT_NE(daemon.error_output().find("usage"), std::string::npos);
    EXPECT_TRUE(daemon.rest_of_output().empty());
    EXPECT_EQ(daemon.wait(), 2);
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

TEST_F(DaemonProcess, TerminateSignalEndsEitherMode) {
  Child test_mode(brisel({"--daemon", "--test"}));
  EXPECT_EQ(test_mode.read_line(), BANNER);
  Child normal(brisel({"--daemon"}));
  wait_for_lock(normal.pid());
  test_mode.signal(SIGTERM);
  normal.signal(SIGTERM);
  EXPECT_EQ(test_mode.wait(), -SIGTERM);
  EXPECT_EQ(normal.wait(), -SIGTERM);
}

TEST_F(DaemonProcess, SecondNormalDaemonExitsWithTheMessage) {
  Child first(brisel({"--daemon"}));
  wait_for_lock(first.pid());
  Child second(brisel({"--daemon"}));
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.error_output(), ALREADY + "\n");
  EXPECT_EQ(second.rest_of_output(), std::vector<std::string>{});
  // The first goes on, still holding the lock.
  EXPECT_FALSE(first.wait(200ms).has_value());
  EXPECT_TRUE(holds_lock(first.pid()));
}

TEST_F(DaemonProcess, TestModesRunBesideEachOtherAndANormalDaemon) {
  Child normal(brisel({"--daemon"}));
  wait_for_lock(normal.pid());
  Child one(brisel({"--daemon", "--test"}));
  Child two(brisel({"--daemon", "--test"}));
  EXPECT_EQ(one.read_line(), BANNER);
  EXPECT_EQ(two.read_line(), BANNER);
  EXPECT_FALSE(normal.wait(100ms).has_value());
}

TEST_F(DaemonProcess, LeftoverLockFileDoesNotBlock) {
  fs::create_directories(lock_file().parent_path());
  std::ofstream(lock_file()) << "left by a daemon that died";
  Child daemon(brisel({"--daemon"}));
  wait_for_lock(daemon.pid());
  EXPECT_EQ(fs::file_size(lock_file()), 0u);
}

TEST_F(DaemonProcess, LockIsNotInheritedByChildren) {
  // A child started by the daemon must never keep the lock alive: the lock
  // file is opened close-on-exec.
  Child daemon(brisel({"--daemon"}));
  wait_for_lock(daemon.pid());
  const fs::path fd_dir = fs::path("/proc") / std::to_string(daemon.pid()) / "fd";
  bool found = false;
  for (const auto& entry : fs::directory_iterator(fd_dir)) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != fs::canonical(lock_file())) continue;
    found = true;
    std::ifstream info(fs::path("/proc") / std::to_string(daemon.pid()) / "fdinfo" /
                       entry.path().filename());
    std::string key, flags;
    while (info >> key >> flags) {
      if (key == "flags:") break;
    }
    EXPECT_NE(std::stoi(flags, nullptr, 8) & 02000000, 0) << "O_CLOEXEC missing";
  }
  EXPECT_TRUE(found);
}

TEST_F(DaemonProcess, FailuresBeforeTheBannerEndWithStatusOne) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string config;
    std::string report_part;
  };
  const Case cases[] = {
      {"parent id not an integer", {{"VELKOR_PARENT_PID", "12abc"}}, "", "VELKOR_PARENT_PID"},
      {"malformed settings", {}, "buttons = [\n", "config.toml:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() / ".config");
    if (!c.config.empty()) home.write(".config/velkor/config.toml", c.config);
    Child daemon(brisel({"--daemon", "--test"}, c.env));
    EXPECT_EQ(daemon.wait(), 1);
    EXPECT_EQ(daemon.rest_of_output(), std::vector<std::string>{});
    EXPECT_NE(daemon.error_output().find(c.report_part), std::string::npos);
  }
  fs::remove_all(home.path() / ".config");
}

TEST_F(DaemonProcess, TestAloneIsNotADaemon) {
  Child app(brisel({"--test"}));
  const auto status = app.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  for (const auto& line : app.rest_of_output()) EXPECT_NE(line, BANNER);
}

// A shell starts the daemon with VELKOR_PARENT_PID set to its own id and
// stays as its parent; this process becomes the subreaper that adopts the
// daemon when the shell dies, so the daemon's status can still be read.
class ParentCheck : public DaemonProcess {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  struct Started {
    std::unique_ptr<Child> shell;
    pid_t daemon = -1;
  };
  Started start(const std::string& parent_value) {
    const std::string script =
        parent_value == "self"
            ? "VELKOR_PARENT_PID=$$ \"$0\" --daemon --test & echo $! >&2; wait $!"
            : "\"$0\" --daemon --test & echo $! >&2; wait $!";
    std::map<std::string, std::optional<std::string>> env;
    if (parent_value != "self" && parent_value != "absent") env["VELKOR_PARENT_PID"] = parent_value;
    ChildOptions options = brisel({}, env);
    options.argv = {"/bin/sh", "-c", script, built_program("brisel")};
    Started started;
    started.shell = std::make_unique<Child>(options);
    std::string pid_text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid_text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pid_text = started.shell->error_output(50ms);
    }
    started.daemon = std::stoi(pid_text);
    return started;
  }
  // The adopted daemon's exit status, or none while it runs.
  static std::optional<int> adopted_status(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST_F(ParentCheck, TestModeEndsQuietlyWhenItsParentDies) {
  Started s = start("self");
  EXPECT_EQ(s.shell->read_line(), BANNER);
  s.shell->signal(SIGKILL);
  EXPECT_EQ(s.shell->wait(), -SIGKILL);
  EXPECT_EQ(adopted_status(s.daemon, 20s), 0);
  EXPECT_EQ(s.shell->rest_of_output(), std::vector<std::string>{});
}

TEST_F(ParentCheck, NoCheckWhenTheIdIsAbsentEmptyOrZero) {
  for (const std::string value : {"absent", "", "0"}) {
    SCOPED_TRACE("VELKOR_PARENT_PID=" + value);
    Started s = start(value);
    EXPECT_EQ(s.shell->read_line(), BANNER);
    s.shell->signal(SIGKILL);
    s.shell->wait();
    EXPECT_FALSE(adopted_status(s.daemon, 300ms).has_value()) << "the daemon ended";
    ::kill(s.daemon, SIGKILL);
    EXPECT_EQ(adopted_status(s.daemon, 20s), -SIGKILL);
  }
}

TEST_F(ParentCheck, AnIdThatIsNotTheParentEndsAtOnce) {
  // The shell stays the parent and hands on the daemon's status.
  Started s = start("1");
  EXPECT_EQ(s.shell->wait(), 0);
  EXPECT_EQ(s.shell->rest_of_output(), std::vector<std::string>{BANNER});
}

}  // namespace
}  // namespace velkor
