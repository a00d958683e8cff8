// The daemon from end to end while tmux misbehaves: a stopped server, a
// killed server and its socket gone, clients and panes that come and go,
// settings of the wrong kind, no tmux at all. The daemon never crashes,
// never stalls for more than one reply time-out, and writes no line again
// and again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/child.hpp"
#include "support/daemon_lines.hpp"
#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/host/tmux_host.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace test;
using Clock = std::chrono::steady_clock;

size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// Every line the child writes during `span`.
std::vector<std::string> lines_during(Child& child, std::chrono::milliseconds span) {
  std::vector<std::string> out;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (auto line = child.read_line(std::max(left, std::chrono::milliseconds(1)))) {
      out.push_back(*line);
    }
  }
  return out;
}

// A stopped tmux server is always let go again, whatever the test did.
struct Stopped {
  explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
  ~Stopped() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

class TmuxFaults : public ::testing::Test {
 protected:
  // Orphans (the daemon behind a killed parent) come back to the test.
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  std::map<std::string, std::optional<std::string>> env(bool debug = false) {
    return {{"HOME", home.path().string()},
            {"TMUX", socket() + ",0,0"},
            {"VELKOR_PARENT_PID", std::nullopt},
            {"VELKOR_DEBUG", debug ? std::optional<std::string>("1") : std::nullopt},
            {"DISPLAY", std::nullopt}};
  }
  std::string socket() {
    if (socket_.empty()) socket_ = tmux.tmux({"display-message", "-p", "#{socket_path}"});
    return socket_;
  }
  std::unique_ptr<Child> start_daemon(bool debug = false) {
    auto daemon = std::make_unique<Child>(
        ChildOptions{{built_program("brisel-test-pad"), "--daemon"}, env(debug), true});
    daemon->write("attach Test Pad\n");
    daemon->read_until("[velkor] connected: Test Pad");
    return daemon;
  }
  fs::path raw_reader(const std::string& pane) {
    return tmux.raw_reader(pane, home.path() / ("bytes" + pane.substr(1)));
  }
  std::string pane(const std::string& session = "main") { return tmux.show(session, "#{pane_id}"); }
  pid_t server_pid() { return std::stoi(tmux.show("main", "#{pid}")); }
  // Kills the server with SIGKILL (its socket stays behind), then its
  // clients.
  void sigkill_server() {
    const pid_t server = server_pid();
    ::kill(server, SIGKILL);
    ASSERT_TRUE(eventually(
        [&] { return ::kill(server, 0) != 0 || ::waitpid(server, nullptr, WNOHANG) == server; }));
    tmux.kill_server();
  }
  // Presses south until a "\r" reaches `bytes` (the host may need a moment
  // to take up a new server or client).
  bool enter_arrives(Child& daemon, const fs::path& bytes) {
    return eventually([&] {
      daemon.write("button 0 a 1\nbutton 0 a 0\n");
      return eventually([&] { return !read_file(bytes).empty(); }, std::chrono::milliseconds(500));
    });
  }

  TempDir home{"home"};
  PrivateTmux tmux;
  std::string socket_;
};

// Presses queued behind a server that does not answer cost one reply
// time-out in all and one line; once the server goes on, presses work.
TEST_F(TmuxFaults, AStoppedServerHoldsUpOneTimeOutWithOneLine) {
  auto daemon = start_daemon(/*debug=*/true);
  const fs::path bytes = raw_reader(pane());
  {
    Stopped stopped(server_pid());
    const auto start = Clock::now();
    daemon->write(
        "button 0 a 1\nbutton 0 a 0\nbutton 0 b 1\nbutton 0 b 0\n"
        "button 0 a 1\nbutton 0 a 0\n");
    std::vector<std::string> lines = daemon->read_until("[velkor] east up -> escape");
    for (const std::string& line : daemon->read_until("[velkor] south up -> enter"))
      lines.push_back(line);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(took, 2 * host::REPLY_TIMEOUT_SECONDS) << "one time-out per press";
    EXPECT_EQ(count_with(lines, " failed: "), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(count_with(lines, "[velkor] enter failed: tmux does not answer"), 1u);
  }
  EXPECT_TRUE(enter_arrives(*daemon, bytes));
  EXPECT_EQ(read_file(bytes).find_first_not_of('\r'), std::string::npos) << "no stale press";
}

// The parent's end ends the daemon at once, even while it waits for a
// server that does not answer, and its control client with it.
TEST_F(TmuxFaults, AStoppedServerDoesNotHoldUpTheParentWatch) {
  auto environment = env(/*debug=*/true);
  environment.erase("VELKOR_PARENT_PID");
  Child shell(
      ChildOptions{{"/bin/sh", "-c",
                    "exec 3<&0; VELKOR_PARENT_PID=$$ \"$0\" --daemon <&3 3<&- & echo $! >&2; wait",
                    built_program("brisel-test-pad")},
                   environment});
  std::string pid_text;
  ASSERT_TRUE(eventually([&] {
    pid_text += shell.error_output(std::chrono::milliseconds(50));
    return pid_text.find('\n') != std::string::npos;
  }));
  const pid_t daemon = std::stoi(pid_text);
  shell.write("attach Test Pad\n");
  shell.read_until("[velkor] connected: Test Pad");
  auto stopped = std::make_unique<Stopped>(server_pid());
  shell.write("button 0 a 1\nbutton 0 a 0\nbutton 0 a 1\nbutton 0 a 0\n");
  shell.read_until("[velkor] south down -> enter");  // now waiting for tmux's answer
  const auto killed = Clock::now();
  shell.signal(SIGKILL);
  shell.wait();
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }));
  const double took = std::chrono::duration<double>(Clock::now() - killed).count();
  // At once: well before the reply time-out (typically a few milliseconds).
  EXPECT_LT(took, host::REPLY_TIMEOUT_SECONDS / 2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shell.rest_of_output(), std::vector<std::string>{GONE});
  // Its control client went with it: the server, going on, shows none.
  stopped.reset();
  EXPECT_TRUE(eventually([&] {
    return tmux.tmux({"list-clients", "-F", "#{client_control_mode}"}).find('1') ==
           std::string::npos;
  }));
}

// A server killed under the daemon, by tmux itself or by SIGKILL with its
// socket left behind or removed: the loss is said once, presses fail with
// one line, and a new server with a client is taken up.
TEST_F(TmuxFaults, AKilledServerIsSaidOnceAndANewOneTakenUp) {
  auto daemon = start_daemon();
  struct Case {
    std::string name;
    std::function<void()> kill;
  };
  const Case cases[] = {
      {"kill-server", [&] { tmux.kill_server(); }},
      {"SIGKILL", [&] { sigkill_server(); }},
      {"SIGKILL, socket removed",
       [&] {
         sigkill_server();
         fs::remove(socket());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.kill();
    std::vector<std::string> lines = daemon->read_until(std::string(host::LOST_LINE));
    daemon->write("button 0 a 1\nbutton 0 a 0\nbutton 0 b 1\nbutton 0 b 0\n");
    for (const std::string& line : lines_during(*daemon, std::chrono::milliseconds(1500)))
      lines.push_back(line);
    EXPECT_EQ(count_with(lines, std::string(host::LOST_LINE)), 1u);
    EXPECT_LE(count_with(lines, " failed: "), 1u) << ::testing::PrintToString(lines);
    tmux.start_server();
    tmux.attach_client();
    daemon->read_until(std::string(host::RECONNECTED_LINE));
    const fs::path bytes = raw_reader(pane());
    EXPECT_TRUE(enter_arrives(*daemon, bytes));
  }
}

// Between two presses: the active pane is killed, a second client attaches,
// every client detaches and one comes back. The next press goes to the
// right place, or, with no client, says in one line that it reached
// nothing; the daemon lives on.
TEST_F(TmuxFaults, ClientsAndPanesComingAndGoing) {
  auto daemon = start_daemon();
  const std::string first = pane();
  const fs::path first_bytes = raw_reader(first);
  const std::string second = tmux.tmux({"split-window", "-t", first, "-P", "-F", "#{pane_id}"});
  ASSERT_EQ(pane(), second);
  tmux.tmux({"kill-pane", "-t", second});
  EXPECT_TRUE(enter_arrives(*daemon, first_bytes));

  tmux.tmux({"new-session", "-d", "-s", "other"});
  const fs::path other_bytes = raw_reader(pane("other"));
  const pid_t late = tmux.attach_client("other");  // the newest client
  EXPECT_TRUE(enter_arrives(*daemon, other_bytes));

  tmux.detach_client(late);
  tmux.kill_server();  // ends the first client too, and the server with it
  daemon->read_until(std::string(host::LOST_LINE));
  tmux.start_server();
  daemon->read_until(std::string(host::RECONNECTED_LINE));
  // A server with no client: a press reaches nothing, and says why.
  daemon->write("button 0 a 1\nbutton 0 a 0\n");
  daemon->read_until("[velkor] enter failed: " + std::string(host::NO_PANE_IN_VIEW));
  tmux.attach_client();
  const fs::path again = raw_reader(pane());
  EXPECT_TRUE(enter_arrives(*daemon, again));
  const auto rest = lines_during(*daemon, std::chrono::milliseconds(300));
  EXPECT_EQ(count_with(rest, " failed: "), 0u) << ::testing::PrintToString(rest);
}

// Settings of the wrong kind are said once at start; a held stick then
// writes nothing, and while tmux is gone its failures are one line.
TEST_F(TmuxFaults, NoLineRepeatsWhileSticksAreHeld) {
  home.write(".config/velkor/config.toml",
             "right_stick_scroll = false\nstick_repeat_slowest_seconds = \"x\"\n");
  auto daemon = std::make_unique<Child>(
      ChildOptions{{built_program("brisel-test-pad"), "--daemon"}, env(), true});
  daemon->write("attach Test Pad\n");
  std::vector<std::string> start = daemon->read_until("[velkor] connected: Test Pad");
  EXPECT_EQ(count_with(start, "[velkor] settings: "), 2u) << ::testing::PrintToString(start);
  EXPECT_EQ(count_with(start, "config.toml:1: right_stick_scroll vaut"), 1u);
  EXPECT_NE(std::find(start.begin(), start.end(), READY), start.end());

  const fs::path bytes = raw_reader(pane());
  daemon->write("axis 0 righty -32768\naxis 0 lefty -32768\n");
  std::vector<std::string> held = lines_during(*daemon, std::chrono::seconds(1));
  EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
  EXPECT_GE(read_file(bytes).size(), 3 * std::string("\x1b[A").size()) << "the stick repeats";
}

// While tmux is gone, held sticks write each failure once, not on every
// pass.
TEST_F(TmuxFaults, HeldSticksWhileTmuxIsGoneWriteOnce) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  daemon->write("axis 0 righty -32768\naxis 0 lefty -32768\n");
  ASSERT_TRUE(eventually([&] { return read_file(bytes).find("\x1b[<64;") != std::string::npos; }));
  tmux.kill_server();
  const std::vector<std::string> held = lines_during(*daemon, std::chrono::seconds(1));
  std::vector<std::string> sorted = held;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
      << ::testing::PrintToString(held);
  EXPECT_GE(count_with(held, "[velkor] scroll failed: "), 1u) << ::testing::PrintToString(held);
  // The loss, and each failing step's first line (requests cut off by the
  // loss fail differently from those made after it).
  EXPECT_LE(held.size(), 8u) << ::testing::PrintToString(held);
  daemon->write("axis 0 righty 0\naxis 0 lefty 0\n");
}

// Without tmux the daemon says so at once, and a broken settings file ends
// it at once instead of when tmux appears.
TEST_F(TmuxFaults, WithoutTmuxSettingsComeFirst) {
  const auto environment = env();
  tmux.kill_server();
  home.write(".config/velkor/config.toml", "right_stick_scroll = \n");
  Child broken(ChildOptions{{built_program("brisel"), "--daemon"}, environment, true});
  EXPECT_EQ(broken.wait(), 1);
  // The parser's own words may come first, for the log; the error line, in
  // French with the file and its line, is the last.
  const std::vector<std::string> said = broken.rest_of_output();
  ASSERT_FALSE(said.empty());
  for (size_t i = 0; i + 1 < said.size(); ++i)
    EXPECT_EQ(said[i].find("[velkor] settings: "), 0u) << ::testing::PrintToString(said);
  EXPECT_EQ(said.back().find("[velkor] error: ~/.config/velkor/config.toml:1: "), 0u)
      << said.back();

  home.write(".config/velkor/config.toml", "right_stick_scroll = 3\n");
  Child waiting(ChildOptions{{built_program("brisel"), "--daemon"}, environment, true});
  EXPECT_EQ(waiting.read_line().value_or("").find("[velkor] settings: "), 0u);
  EXPECT_EQ(waiting.read_line(), std::string(host::WAITING_LINE));
  tmux.start_server();
  tmux.attach_client();
  EXPECT_EQ(waiting.read_line(), READY);
}

}  // namespace
}  // namespace velkor
