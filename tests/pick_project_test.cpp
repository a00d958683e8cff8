// resources/pick-project: the candidates it offers, the finder it uses when
// that command runs, the numbered list otherwise, and cancelling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"
#include "velkor/paths.hpp"
#include "velkor/shell_quote.hpp"

extern char** environ;

namespace velkor {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
};

// Runs `script` with /bin/sh and returns its exit status and output.
Result sh(const std::string& script) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string copy = script;
  char sh_path[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh_path, c, copy.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Result result{0, {}};
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

struct Projects {
  test::TempDir dir{"projects"};
  fs::path root = dir.path() / "root";
  fs::path here = dir.path() / "it's here";
  Projects() {
    for (const char* name : {"beta", "alpha", "with space", ".hidden"})
      fs::create_directories(root / name);
    fs::create_directories(here);
  }
  // The picker's command line, its answers on standard input.
  std::string run(const std::string& answers, const std::string& cwd,
                  const std::string& finder) const {
    return "printf " + shell_quote(answers) + " | " + shell_quote(paths().PICK_SCRIPT.string()) +
           " " + shell_quote(root.string()) + " " + shell_quote(cwd) + " " + shell_quote(finder);
  }
};

TEST(PickProject, NumberedListWithoutAFinder) {
  Projects p;
  const std::vector<std::tuple<std::string, std::string, Result>> cases = {
      {"1\n", p.here.string(), {0, p.here.string() + "\n"}},
      {"2\n", p.here.string(), {0, (p.root / "alpha").string() + "\n"}},
      {"1\n", "", {0, (p.root / "alpha").string() + "\n"}},
      {"3\n", "", {0, (p.root / "with space").string() + "\n"}},
      {"4\n", "", {1, ""}},  // beyond the list: .hidden is not offered
      {"\n", "", {1, ""}},
      {"x\n", "", {1, ""}},
      {"", "", {1, ""}},
  };
  for (const auto& [answers, cwd, expected] : cases) {
    Result r = sh(p.run(answers, cwd, "no-such-finder"));
    EXPECT_EQ(r.status, expected.status) << answers << cwd;
    EXPECT_EQ(r.out, expected.out) << answers << cwd;
  }
}

TEST(PickProject, UsesTheFinderWhenItRuns) {
  Projects p;
  // A finder that shows what it was offered and picks the last candidate;
  // a second one that is cancelled.
  const std::string version = "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n";
  const fs::path last = p.dir.write("last", version + "cat > \"$0.seen\"; tail -n 1 \"$0.seen\"\n");
  const fs::path cancel = p.dir.write("cancel", version + "cat >/dev/null; exit 130\n");
  fs::permissions(last, fs::perms::owner_all);
  fs::permissions(cancel, fs::perms::owner_all);

  Result r = sh(p.run("", p.here.string(), last.string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (p.root / "with space").string() + "\n");
  std::ifstream seen(last.string() + ".seen");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seen), {}),
            p.here.string() + "\n" + (p.root / "alpha").string() + "\n" +
                (p.root / "beta").string() + "\n" + (p.root / "with space").string() + "\n");
  EXPECT_NE(sh(p.run("", "", cancel.string())).status, 0);
}

}  // namespace
}  // namespace velkor
