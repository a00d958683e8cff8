// The relaunch shell starts the app only once the old process is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "velkor/updater/installer.hpp"

extern char** environ;

namespace velkor::updater {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `file` holds a whole line: the writer may not have finished it.
bool whole_line_in(const fs::path& file) {
  if (!fs::exists(file)) return false;
  const std::string text = test::read_file(file);
  return !text.empty() && text.back() == '\n';
}

TEST(Relaunch, OpensTheAppOnlyAfterTheOldProcessIsGone) {
  test::TreeDir dir("relaunch");
  // The "old app": a process that lives until it is killed.
  pid_t old = -1;
  char* sleep_argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
  ASSERT_EQ(::posix_spawnp(&old, "sleep", nullptr, nullptr, sleep_argv, environ), 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      // Only while not yet reaped, so that no other process is ever hit.
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{old};

  // The installed app's executable records whether the old process still
  // existed when it started. Its path has a space and a quote on purpose.
  const fs::path app = dir.path() / "My \"Apps\"" / "Brisel Beta.app";
  const fs::path marker = dir.path() / "opened";
  test::make_bundle(app, {.executable = "brisel beta"});
  std::ofstream(app / "Contents/MacOS/brisel beta")
      << "#!/bin/sh\nif kill -0 " << old << " 2>/dev/null; then state=alive; else state=gone; fi\n"
      << "echo \"$state $0\" > '" << marker.string() << "'\n";

  const pid_t shell = start_relaunch_shell(app, old);
  // While the old process runs, the shell only waits.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(fs::exists(marker));
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, WNOHANG), 0) << "the shell ended early";

  ::kill(old, SIGKILL);
  ::waitpid(old, &status, 0);
  reaper.pid = -1;
  // The whole line, not the first bytes of it.
  ASSERT_TRUE(test::eventually([&] { return whole_line_in(marker); }, 20s));
  EXPECT_EQ(test::read_file(marker),
            "gone " + (app / "Contents/MacOS/brisel beta").string() + "\n");
  ::waitpid(shell, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Relaunch, RunsTheShellInItsOwnSession) {
  test::TreeDir dir("relaunch");
  const fs::path app = dir.path() / "Brisel.app";
  const fs::path marker = dir.path() / "session";
  test::make_bundle(app, {});
  std::ofstream(app / "Contents/MacOS/brisel")
      << "#!/bin/sh\nps -o sid= -p $$ > '" << marker.string() << "'\n";
  const pid_t shell = start_relaunch_shell(app, 999999999);
  ASSERT_TRUE(test::eventually([&] { return whole_line_in(marker); }, 20s));
  // exec keeps the process: the app runs as the session leader the shell became.
  EXPECT_EQ(std::stoi(test::read_file(marker)), shell);
  EXPECT_NE(::getsid(0), shell);
  int status = 0;
  ::waitpid(shell, &status, 0);
}

TEST(Relaunch, RefusesABundleThatNamesNoExecutable) {
  test::TreeDir dir("relaunch");
  const fs::path app = dir.path() / "Brisel.app";
  test::write_facts_file(app, {.executable = "../../bin/sh"});
  EXPECT_THROW(start_relaunch_shell(app, ::getpid()), std::runtime_error);
}

}  // namespace
}  // namespace velkor::updater
