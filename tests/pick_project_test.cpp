// resources/pick-project: the candidates it offers, the finder it uses when
// that command runs, the numbered list otherwise, and cancelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/paths.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// Runs `script` with /bin/sh and returns its exit status and output.
test::RunResult sh(const std::string& script) { return test::run_program({"/bin/sh", "-c", script}); }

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
  const std::vector<std::tuple<std::string, std::string, test::RunResult>> cases = {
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
    test::RunResult r = sh(p.run(answers, cwd, "no-such-finder"));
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

  test::RunResult r = sh(p.run("", p.here.string(), last.string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (p.root / "with space").string() + "\n");
  EXPECT_EQ(test::read_file(last.string() + ".seen"),
            p.here.string() + "\n" + (p.root / "alpha").string() + "\n" +
                (p.root / "beta").string() + "\n" + (p.root / "with space").string() + "\n");
  EXPECT_NE(sh(p.run("", "", cancel.string())).status, 0);
}

}  // namespace
}  // namespace velkor
