// What runs in a pane, read from /proc: a shell whose file a package
// upgrade replaced while it ran is still a shell.
#include "velkor/host/tmux_proc.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace velkor::host {
namespace {
namespace fs = std::filesystem;

// `program` started with `args`, waiting on an empty pipe until killed.
class Started {
 public:
  Started(const fs::path& program, std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      std::vector<char*> argv;
      std::string name = program.string();
      argv.push_back(name.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(name.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~Started() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(input_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Replaces `file` with a new copy of `from`, as a package upgrade does (a
// new file renamed over the old one).
void replace(const fs::path& file, const fs::path& from) {
  fs::copy_file(from, file.string() + ".new");
  fs::rename(file.string() + ".new", file);
}

TEST(TmuxProc, AShellWhoseFileWasReplacedIsStillAShell) {
  test::TempDir dir{"proc"};
  struct Case {
    const char* name;
    const char* copied;  // the program copied under dir
    bool shell;          // whether it is among the shells
  };
  const Case cases[] = {
      {"a shell", "/bin/sh", true},
      {"another program", "/bin/cat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir.path() / fs::path(c.copied).filename();
    fs::copy_file(c.copied, program);
    const std::vector<std::string> shells = {c.shell ? program.string() : "/bin/sh"};
    Started process(
        program, c.shell ? std::vector<std::string>{"-c", "read x"} : std::vector<std::string>{});
    ASSERT_TRUE(test::eventually([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(process.pid()) + "/exe", ec) == program;
    }));
    EXPECT_EQ(runs_a_shell(process.pid(), shells), c.shell);
    replace(program, c.copied);
    ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(process.pid()) + "/exe")
                    .string()
                    .ends_with(" (deleted)"));
    EXPECT_EQ(runs_a_shell(process.pid(), shells), c.shell) << "after the upgrade";
  }
}

}  // namespace
}  // namespace velkor::host
