// Every press lands in the pane on the person's screen, against a real tmux:
// after each way tmux can change what a client shows, whether it reports
// the change to the control client or not, in the control client's session
// and in another one; the program tables follow the pane's process; and
// replies never go to another request, even when a block comes that no
// request of ours asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/host_fixture.hpp"
#include "support/text_file.hpp"
#include "velkor/host/tmux_lines.hpp"
#include "velkor/shell_quote.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

size_t count_of(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// A server where the person's one client shows `session` ("main" is the
// session the host's control client is attached to; any other is not), in
// whose pane a raw reader runs; and a session "x" whose pane runs another.
struct ViewFixture {
  explicit ViewFixture(const std::string& session) : session(session) {
    // The one client that is not a control client (the host's is one).
    const std::string listed =
        "\n" + f.tmux.tmux({"list-clients", "-F", "#{client_control_mode}#{client_name}"}) + "\n";
    const size_t at = listed.find("\n0");
    client = listed.substr(at + 2, listed.find('\n', at + 1) - at - 2);
    if (session != "main") {
      f.tmux.tmux({"new-session", "-d", "-s", session});
      f.tmux.tmux({"switch-client", "-c", person(), "-t", session});
      EXPECT_TRUE(eventually([&] { return shown("#{session_name}") == session; }));
    }
    first = f.tmux.show(session + ":", "#{pane_id}");
    f.tmux.raw_reader(first, bytes(first));
    f.tmux.tmux({"new-session", "-d", "-s", "x"});
    other = f.tmux.show("x:", "#{pane_id}");
    f.tmux.raw_reader(other, bytes(other));
  }
  // The person's client: the first one, attached before the host's.
  std::string person() { return client; }
  // `format` as the person's client sees it.
  std::string shown(const std::string& format) {
    return f.tmux.tmux({"display-message", "-p", "-c", client, "-t", client + ":", format});
  }
  // Waits until the person's client shows `pane`; returns it.
  std::string shows(const std::string& pane) {
    EXPECT_TRUE(eventually([&] { return shown("#{pane_id}") == pane; })) << shown("#{pane_id}");
    return pane;
  }
  fs::path bytes(const std::string& pane) { return f.dir.path() / ("bytes" + pane.substr(1)); }
  // A press of Enter, and the pane it reached (empty when none did).
  std::string enter_lands_in(const std::vector<std::string>& panes) {
    std::map<std::string, size_t> before;
    for (const std::string& pane : panes) before[pane] = count_of(read_file(bytes(pane)), '\r');
    f.run("enter");
    std::string landed;
    eventually([&] {
      for (const std::string& pane : panes)
        if (count_of(read_file(bytes(pane)), '\r') > before[pane]) landed = pane;
      return !landed.empty();
    });
    return landed;
  }

  HostFixture f;
  std::string session;
  std::string client;
  std::string first, other;
};

struct ViewChange {
  const char* name;
  // Changes what the person looks at; returns the name of the raw reader
  // that now gets their presses (a pane id, `v.bytes` of it its file).
  std::function<std::string(ViewFixture&)> change;
};

// Respawns the window or pane in view (`how`) into a raw reader of a new
// file, RESPAWNED; returns that name once the new reader runs.
constexpr const char* RESPAWNED = "%respawned";
std::string respawn(ViewFixture& v, const std::string& how) {
  v.f.tmux.tmux({how, "-k", "-t", v.first,
                 "stty raw -echo; exec cat > " + shell_quote(v.bytes(RESPAWNED).string())});
  EXPECT_TRUE(eventually([&] {
    return fs::exists(v.bytes(RESPAWNED)) && v.shown("#{pane_current_command}") == "cat";
  }));
  return RESPAWNED;
}

const ViewChange CHANGES[] = {
    {"swap-window from another session",
     [](ViewFixture& v) {
       v.f.tmux.tmux({"swap-window", "-s", "x:0", "-t", v.session + ":0"});
       return v.shows(v.other);
     }},
    {"swap-pane from another session",
     [](ViewFixture& v) {
       v.f.tmux.tmux({"swap-pane", "-s", v.other, "-t", v.first});
       return v.shows(v.other);
     }},
    {"move-window of the window in view to another session",
     [](ViewFixture& v) {
       const std::string pane =
           v.f.tmux.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", v.session + ":3"});
       v.f.tmux.raw_reader(pane, v.bytes(pane));
       v.f.tmux.tmux({"move-window", "-s", v.session + ":0", "-t", "x:5"});
       return v.shows(pane);
     }},
    {"move-window over the window in view",
     [](ViewFixture& v) {
       v.f.tmux.tmux({"move-window", "-k", "-s", "x:0", "-t", v.session + ":0"});
       return v.shows(v.other);
     }},
    {"link-window over the window in view",
     [](ViewFixture& v) {
       v.f.tmux.tmux({"link-window", "-k", "-s", "x:0", "-t", v.session + ":0"});
       return v.shows(v.other);
     }},
    {"select-window from a key binding",
     [](ViewFixture& v) {
       const std::string pane =
           v.f.tmux.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", v.session + ":7"});
       v.f.tmux.raw_reader(pane, v.bytes(pane));
       v.f.tmux.tmux({"bind-key", "-n", "F12", "select-window", "-t", ":7"});
       v.f.tmux.type_into_client("\x1b[24~");
       return v.shows(pane);
     }},
    {"respawn-pane -k", [](ViewFixture& v) { return respawn(v, "respawn-pane"); }},
    {"respawn-window -k", [](ViewFixture& v) { return respawn(v, "respawn-window"); }},
    {"another client attaching, on another session",
     [](ViewFixture& v) {
       v.f.tmux.attach_client("x");
       return v.other;
     }},
};

// After each change, the next press reaches the pane on the person's screen
// and no other, whether tmux told the control client of the change or not.
TEST(TmuxView, EachPressReachesThePaneInViewAfterAnyChange) {
  for (const std::string session : {"main", "b"}) {
    for (const ViewChange& change : CHANGES) {
      SCOPED_TRACE(std::string(change.name) + ", in session " + session);
      ViewFixture v(session);
      // A press first: the host keeps what it learnt of the clients.
      ASSERT_EQ(v.enter_lands_in({v.first, v.other}), v.first);
      const std::string now = change.change(v);
      // Every reader there is, the one the press should reach among them.
      std::vector<std::string> readers = {v.first, v.other, now};
      EXPECT_EQ(v.enter_lands_in(readers), now);
      // And a read of the focus names the same pane.
      const std::string pane = now == RESPAWNED ? v.first : now;
      EXPECT_EQ(v.f.call(v.f.host.focus()).session, host::Session{pane});
    }
  }
}

// The program tables follow the process of the pane in view, also when tmux
// replaced it without a word (respawn-pane).
TEST(TmuxView, TheProgramFollowsARespawnedPane) {
  for (const std::string session : {"main", "b"}) {
    SCOPED_TRACE("in session " + session);
    ViewFixture v(session);
    const fs::path vim = v.f.dir.path() / "vim";
    fs::create_symlink("/bin/cat", vim);
    EXPECT_EQ(v.f.call(v.f.host.focused_program()), "cat");
    v.f.tmux.tmux({"respawn-pane", "-k", "-t", v.first,
                   "stty raw -echo; exec " + shell_quote(vim.string()) + " >/dev/null"});
    ASSERT_TRUE(eventually([&] { return v.shown("#{pane_current_command}") == "vim"; }));
    EXPECT_EQ(v.f.call(v.f.host.focused_program()), "vim");
  }
}

// Keys to a pane in copy mode while another request is on its way: each
// request gets its own reply, and the next press finds the pane.
TEST(TmuxView, LeavingAModeGivesOneReplyPerRequest) {
  ViewFixture v("main");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    v.f.tmux.tmux({"copy-mode", "-t", v.first});
    ASSERT_EQ(v.shown("#{pane_in_mode}"), "1");
    std::atomic<bool> sent = false;
    const std::vector<std::string> keys = {"x"};
    const std::string mine = v.f.call([&]() -> asio::awaitable<std::string> {
      // Both written before either reply is read.
      asio::co_spawn(co_await asio::this_coro::executor, v.f.host.send_keys_to_focus(keys),
                     [&](std::exception_ptr error) { sent = error == nullptr; });
      std::vector<std::string> lines = co_await v.f.host.command("display-message -p mine");
      co_return lines.empty() ? std::string() : lines.front();
    }());
    EXPECT_EQ(mine, "mine");
    EXPECT_TRUE(eventually([&] { return sent.load(); }));
    EXPECT_TRUE(eventually([&] { return count_of(read_file(v.bytes(v.first)), 'x') == round; }));
    EXPECT_EQ(v.enter_lands_in({v.first, v.other}), v.first);
  }
}

// A command that answers with a block more than it was (a condition that
// runs another): the request beside it never takes a reply that is not its
// own, one line says so, and the requests after it meet their replies.
TEST(TmuxView, ABlockNobodyAskedForIsNeverTakenAsAReply) {
  ViewFixture v("main");
  // Three blocks for two lines: the trip's sync meets "mine".
  const std::vector<std::string> lines = {"if-shell -F 1 'display-message -p inner'",
                                          "display-message -p mine"};
  const std::string error = v.f.call([&]() -> asio::awaitable<std::string> {
    try {
      co_await v.f.host.commands(lines);
    } catch (const host::ApiCallError& failure) {
      co_return failure.what();
    }
    co_return "no error";
  }());
  EXPECT_EQ(error, host::OUT_OF_STEP);
  EXPECT_TRUE(v.f.has_line(host::OUT_OF_STEP_LINE));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v.f.call(v.f.host.command("display-message -p again")),
              std::vector<std::string>{"again"});
  }
  EXPECT_EQ(v.enter_lands_in({v.first, v.other}), v.first);
  const auto written = v.f.output();
  EXPECT_LE(std::count(written.begin(), written.end(), std::string(host::OUT_OF_STEP_LINE)), 1);
}

}  // namespace
}  // namespace velkor::test
