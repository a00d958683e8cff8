// Changing a button from the sheet of controls, end to end: the real tray app
// with its guide window and the page it carries, the real daemon (through
// the virtual controller helper, fed through a named pipe) against a private
// tmux server with a client attached. Runs under a virtual display and a
// private session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "velkor/app/velkor_app.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/paths.hpp"
#include "velkor/unique_fd.hpp"
#include "support/text_file.hpp"

namespace velkor::app {
namespace {

using velkor::test::read_file;
using namespace desktop;
using namespace menubar;
namespace fs = std::filesystem;

constexpr double DEADLINE = 60;
const fs::path TEST_PAD = fs::path(BRISEL_BINARY_DIR) / "brisel-test-pad";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ControlsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit's processes come back to this process when their parents go.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::remove(paths().PAUSE_FLAG);
    // The daemons find the private tmux server as their default one.
    const std::string socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
    ::setenv("TMUX", (socket + ",0,0").c_str(), 1);
    // Each normal-mode daemon reads its controller commands from the pipe
    // (held open here, so every daemon in turn finds it) and notes its
    // start; the guide's controller test gets none.
    const fs::path pipe = dir.path() / "pad";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    pad.reset(::open(pipe.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(pad);
    const fs::path wrapper = dir.write(
        "daemon.sh",
        "#!/bin/sh\nunset DISPLAY\nexport VELKOR_DEBUG=1\ncase \" $* \" in *\" --test \"*) exec " +
            TEST_PAD.string() + " \"$@\" < /dev/null ;; esac\necho \"$*\" >> " +
            (dir.path() / "starts").string() + "\nexec " + TEST_PAD.string() + " \"$@\" < " +
            pipe.string() + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    set_child_program_for_testing(wrapper);
    fs::create_directories(paths().DONE_MARKER.parent_path());
    std::ofstream(paths().DONE_MARKER) << "";
  }

  void TearDown() override {
    app.reset();
    set_child_program_for_testing({});
    fs::remove_all(paths().CONFIG_PATH.parent_path());
  }

  // The JSON text of `script`'s value in the guide's page.
  std::string eval(const std::string& script) {
    if (!app->guide->window) return "";
    bool done = false;
    std::string result;
    app->guide->window->evaluate_with_result(script, [&](std::string value) {
      result = std::move(value);
      done = true;
    });
    EXPECT_TRUE(run_main_loop_until([&] { return done; }, DEADLINE));
    return result;
  }

  bool eventually(const std::function<bool()>& done) { return run_main_loop_until(done, DEADLINE); }

  void command(const std::string& text) {
    ASSERT_EQ(::write(pad.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Makes `pane` a raw reader that stores every byte it gets; returns the file.
  fs::path raw_reader(const std::string& pane) {
    const fs::path file = dir.path() / "bytes";
    const fs::path ready = dir.path() / "bytes.ready";
    tmux.type_line(pane,
                   "stty raw -echo; touch " + ready.string() + "; exec cat > " + file.string());
    EXPECT_TRUE(eventually([&] { return fs::exists(ready); }));
    EXPECT_TRUE(eventually([&] { return tmux.show(pane, "#{pane_current_command}") == "cat"; }));
    return file;
  }

  test::TempDir dir{"controls-e2e"};
  test::PrivateTmux tmux;
  UniqueFd pad;
  std::unique_ptr<VelkorApp> app;
};

TEST_F(ControlsEndToEnd, SouthSetToEscapeInTheSheetSendsEscapeAtTheNextPress) {
  const std::string before =
      "# mes réglages\n"
      "new_session_command = \"claude\"\n"
      "\n"
      "[buttons]\n"
      "south = \"enter\"   # valider\n"
      "east = \"escape\"\n";
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH, std::ios::binary) << before;

  app = std::make_unique<VelkorApp>();
  app->guide->server_running = [] { return true; };
  ASSERT_TRUE(app->running());
  const pid_t first = app->proc->pid();

  // The sheet, from the tray's entry, in the page the app carries.
  app->controls_item.click();
  ASSERT_TRUE(app->guide_has_window());
  const std::string south = "document.querySelector('.binding[data-button=\"south\"] .b-choice')";
  ASSERT_TRUE(eventually([&] {
    return eval("window.velkor && velkor.seen.includes('settings') && !!" + south) == "true";
  })) << eval("window.velkor ? velkor.seen : null");
  EXPECT_EQ(eval(south + ".value"), R"("enter")");

  // The user picks Échap for the bottom button.
  eval("(s => { s.value = 'escape'; s.dispatchEvent(new Event('change')); return true; })(" +
       south + ")");
  ASSERT_TRUE(
      eventually([&] { return eval(south + ".selectedOptions[0].textContent") == R"("Échap")"; }));
  ASSERT_TRUE(eventually([&] { return eval(south + ".getAttribute('aria-busy')") == "null"; }));

  // Exactly one line of the file changed.
  const std::vector<std::string> old_lines = lines_of(before);
  const std::vector<std::string> new_lines = lines_of(read_file(paths().CONFIG_PATH));
  ASSERT_EQ(new_lines.size(), old_lines.size());
  for (size_t i = 0; i < old_lines.size(); ++i) {
    EXPECT_EQ(new_lines[i], i == 4 ? "south = \"escape\"   # valider" : old_lines[i]) << i;
  }

  // The daemon was started again, and reads the new file.
  EXPECT_TRUE(eventually([&] { return lines_of(read_file(dir.path() / "starts")).size() == 2; }))
      << read_file(dir.path() / "starts");
  ASSERT_TRUE(app->running());
  EXPECT_NE(app->proc->pid(), first);

  // With the window closed the controller drives tmux again: a press of
  // south sends Escape to the pane.
  app->guide->close();
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  const fs::path bytes = raw_reader(tmux.show("main", "#{pane_id}"));
  // The daemon started while the window held the pause flag, and looks at
  // the flag again only every 0.1 s: a press before that is dropped. The
  // unbound `guide` button is tapped until its debug line shows the daemon
  // acting on presses again.
  command("attach Test Pad\n");
  const fs::path log = app_log_path();
  bool acting = false;
  for (int tap = 0; tap < 30 && !acting; ++tap) {
    command("button 0 guide 1\nbutton 0 guide 0\n");
    acting = run_main_loop_until(
        [&] { return read_file(log).find("guide down -> None") != std::string::npos; }, 2);
  }
  ASSERT_TRUE(acting) << read_file(log);
  command("button 0 a 1\nbutton 0 a 0\n");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\x1b"; })) << read_file(bytes);
}

}  // namespace
}  // namespace velkor::app
