// scripts/setup and the scripts that call it, run on a copy of the scripts
// against stand-in package tools (dpkg-query that finds nothing installed,
// apt-get and npm that note their arguments, cmake that stops the script):
// running Brisel installs what building and running it need and no test
// tool; the tests add theirs, and their npm packages with a strict check of
// the Node.js version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"

namespace velkor {
namespace {

using velkor::test::read_file;
namespace fs = std::filesystem;

const fs::path SOURCE = BRISEL_SOURCE_DIR;

class SetupScript : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"scripts/setup", "scripts/run", "scripts/test", "scripts/brisel-bus.sh",
          "tests/page/package.json", "tests/page/package-lock.json"}) {
      fs::create_directories((tree_.path() / file).parent_path());
      fs::copy_file(SOURCE / file, tree_.path() / file);
    }
    const fs::path bin = bin_.path();
    stub("dpkg-query", "exit 1\n");
    stub("apt-get", "echo \"apt-get $*\" >> '" + log_.string() + "'\n");
    stub("npm", "echo \"npm $*\" >> '" + log_.string() + "'\nmkdir -p node_modules\n");
    stub("sudo", "exec \"$@\"\n");
    stub("cmake", "echo cmake >> '" + log_.string() + "'\nexit 1\n");
    // The few tools the scripts use, and no node, npm or package tool of
    // this machine.
    for (const char* tool : {"grep", "id", "cmp", "cp", "dirname", "basename", "mkdir", "rm", "cat",
                             "sed", "printf", "mktemp", "nproc"}) {
      for (const char* folder : {"/usr/bin", "/bin"}) {
        if (fs::exists(fs::path(folder) / tool)) {
          fs::create_symlink(fs::path(folder) / tool, bin / tool);
          break;
        }
      }
    }
  }

  void stub(const std::string& name, const std::string& body) {
    const fs::path path = bin_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs the copy of `script` with `args`; returns its exit status.
  int run(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/bin/sh", (tree_.path() / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Child child({.argv = argv,
                       .env = {{"PATH", bin_.path().string()},
                               {"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", std::nullopt}},
                       .merge_stderr = true});
    child.rest_of_output(std::chrono::seconds(60));
    return child.wait(std::chrono::seconds(60)).value_or(-1000);
  }

  // The packages that apt-get was asked to install.
  std::set<std::string> installed() {
    std::set<std::string> packages;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      const std::string marker = " --no-install-recommends ";
      const size_t at = line.find(marker);
      if (!line.starts_with("apt-get ") || at == std::string::npos) continue;
      std::istringstream words(line.substr(at + marker.size()));
      for (std::string word; words >> word;) packages.insert(word);
    }
    return packages;
  }

  bool npm_ran() { return read_file(log_).find("npm ci") != std::string::npos; }

  test::TempDir tree_{"tree"};
  test::TempDir bin_{"bin"};
  test::TempDir home_{"home"};
  const fs::path log_ = bin_.path() / "log";
};

// Packages that the tests, benchmarks and fuzz tier use, and running does not
// (the Debian package's tools among them).
const char* const TEST_TOOLS[] = {
    "chromium", "nodejs",   "googletest",       "libgtest-dev", "xvfb",    "clang-14",
    "xdotool",  "minisign", "libbenchmark-dev", "debhelper",    "lintian", "debootstrap"};
// Packages that building and running need.
const char* const RUN_NEEDS[] = {
    "cmake", "build-essential", "libwebkit2gtk-4.1-dev", "libgtk-3-dev", "tmux", "fzf"};

TEST_F(SetupScript, RunningInstallsWhatBuildingAndRunningNeedAndNoTestTool) {
  for (const char* script : {"scripts/setup", "scripts/run"}) {
    SCOPED_TRACE(script);
    fs::remove(log_);
    run(script);
    const std::set<std::string> packages = installed();
    for (const char* needed : RUN_NEEDS) EXPECT_TRUE(packages.contains(needed)) << needed;
    for (const char* tool : TEST_TOOLS) EXPECT_FALSE(packages.contains(tool)) << tool;
    EXPECT_FALSE(packages.contains("npm"));
    EXPECT_FALSE(npm_ran());
  }
}

TEST_F(SetupScript, TestingAddsTheTestToolsAndAStrictNpmInstall) {
  for (const std::vector<std::string> command :
       {std::vector<std::string>{"scripts/setup", "--test"}, {"scripts/test"}}) {
    SCOPED_TRACE(command.front());
    fs::remove(log_);
    fs::remove_all(tree_.path() / "tests/page/node_modules");
    run(command.front(), {command.begin() + 1, command.end()});
    const std::set<std::string> packages = installed();
    for (const char* needed : RUN_NEEDS) EXPECT_TRUE(packages.contains(needed)) << needed;
    for (const char* tool : TEST_TOOLS) EXPECT_TRUE(packages.contains(tool)) << tool;
    const std::string log = read_file(log_);
    EXPECT_NE(log.find("npm ci --engine-strict"), std::string::npos) << log;
  }
}

TEST_F(SetupScript, AnUnknownArgumentIsRefused) {
  EXPECT_EQ(run("scripts/setup", {"--tests"}), 2);
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace
}  // namespace velkor
