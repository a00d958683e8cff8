// scripts/run and scripts/uninstall in a home folder of the test's own:
// running it again quits the running Brisel through the app and starts the
// new one; uninstalling with --purge leaves the home folder as it was.
// Runs under a virtual display and a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/bus_service.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/spawn.hpp"

namespace velkor::menubar {
using namespace velkor::desktop;
namespace {

using velkor::test::eventually, velkor::test::read_file;
namespace fs = std::filesystem;

const fs::path SOURCE = BRISEL_SOURCE_DIR;
const fs::path BUNDLE = fs::path(BRISEL_BINARY_DIR) / "Brisel.app";

// Every entry under `home`: its kind, and a file's or link's content.
std::map<std::string, std::string> snapshot(const fs::path& home) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = fs::relative(entry.path(), home).string();
    if (entry.is_symlink()) {
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = "file " + read_file(entry.path());
    }
  }
  return entries;
}

// Runs a script to its end; returns its exit code and its output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  std::shared_ptr<Child> script = spawn_process(argv, ::getpid());
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(script->output(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
  }
  return {script->wait(), output};
}

// The process that owns Brisel's name on the session bus, or 0.
pid_t brisel_pid() { return test::bus_owner_pid("fr.brisel.Brisel"); }

// Collects an app that ended: scripts/run started it in a session of its
// own, so it came to this process, the subreaper.
bool reaped(pid_t pid) {
  return eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
}

TEST(Install, RunTwiceThenUninstallLeavesTheHomeAsItWas) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(fs::exists(BUNDLE / "Contents" / "MacOS" / "brisel"));
  test::TempDir home("install-home");
  // A lived-in home: the usual folders, and files of the user's own beside
  // the places Brisel installs to.
  for (const char* folder : {".cache", ".config", ".local/state", ".local/share"}) {
    fs::create_directories(home.path() / folder);
  }
  home.write(".local/bin/other-tool", "#!/bin/sh\n");
  home.write(".config/other.conf", "x = 1\n");
  const auto before = snapshot(home.path());

  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("BRISEL_RUN_BUNDLE", BUNDLE.c_str(), 1);
  ::setenv("TMUX_TMPDIR", home.path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMUX"}) {
    ::unsetenv(name);
  }
  const std::string run_script = (SOURCE / "scripts" / "run").string();
  // Whatever fails below, no Brisel outlives the test.
  struct KillLeftOver {
    ~KillLeftOver() {
      if (const pid_t pid = brisel_pid(); pid != 0) {
        ::kill(pid, SIGKILL);
        reaped(pid);
      }
    }
  } kill_left_over;

  auto [first_code, first_output] = run({run_script});
  ASSERT_EQ(first_code, 0) << first_output;
  const pid_t first = brisel_pid();
  ASSERT_NE(first, 0) << first_output;
  const fs::path data = home.path() / ".local" / "share";
  EXPECT_EQ(fs::read_symlink(fs::path(home.path()) / ".local" / "bin" / "brisel"),
            data / "brisel" / "Brisel.app" / "Contents" / "MacOS" / "brisel");
  const std::string entry = read_file(data / "applications" / "brisel.desktop");
  EXPECT_NE(entry.find("\nIcon=brisel\n"), std::string::npos) << entry;
  for (const char* size : {"16x16", "48x48", "256x256"}) {
    EXPECT_TRUE(fs::exists(data / "icons" / "hicolor" / size / "apps" / "brisel.png")) << size;
  }

  // Again: the first quits through the app, the new one runs.
  auto [second_code, second_output] = run({run_script});
  ASSERT_EQ(second_code, 0) << second_output;
  EXPECT_TRUE(reaped(first)) << "the first Brisel did not end";
  const pid_t second = brisel_pid();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);

  auto [uninstall_code, uninstall_output] =
      run({(SOURCE / "scripts" / "uninstall").string(), "--purge"});
  EXPECT_EQ(uninstall_code, 0) << uninstall_output;
  EXPECT_EQ(brisel_pid(), 0);
  EXPECT_TRUE(reaped(second)) << "the second Brisel did not end";
  EXPECT_EQ(snapshot(home.path()), before);
}

}  // namespace
}  // namespace velkor::menubar
