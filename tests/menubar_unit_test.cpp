// The supervisor's line handling (line ends, trimming, prefix, status rules,
// UTF-8 repair), the listener list, the main-thread call and timers. Needs
// no display: the main-thread call and timers run on GLib's main loop alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/xdg_home.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/child.hpp"
#include "velkor/desktop/line_listeners.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/menubar/supervisor.hpp"
#include "velkor/paths.hpp"

namespace velkor::menubar {
using namespace velkor::desktop;
namespace {
namespace fs = std::filesystem;

// Feeds each chunk in turn to one splitter with its default cap, then calls finish, so a line
// spread over several chunks comes out whole and text after the last line end still comes out as a
// final line.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  auto emit = [&](std::string&& line) { lines.push_back(std::move(line)); };
  for (const std::string& chunk : chunks) splitter.feed(chunk, emit);
  splitter.finish(emit);
  return lines;
}

// Each case is fed chunk by chunk through split. For example, {"a\r", "\nb\n"} gives "a" and "b":
// the splitter remembers across feed calls that the last chunk ended on a carriage return, so the
// line feed that opens the next chunk closes no second line.
TEST(LineSplitter, EndsLinesAtLineFeedCarriageReturnLineFeedAndLoneCarriageReturn) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\rb\r"}, {"a", "b"}},
      {{"a\n\nb\n"}, {"a", "", "b"}},
      {{"a\r\rb"}, {"a", "", "b"}},
      {{"a\r\n\r\nb"}, {"a", "", "b"}},
      {{"a\n\r"}, {"a", ""}},
      // A carriage return and its line feed split across two reads.
      {{"a\r", "\nb\n"}, {"a", "b"}},
      {{"a\r", "b\n"}, {"a", "b"}},
      // Text after the last line end is a line at the end of output.
      {{"tail"}, {"tail"}},
      {{"x\n", "ta", "il"}, {"x", "tail"}},
      {{""}, {}},
  };
  // Every case has at least one chunk, so front() always has an element to print.
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.chunks), c.lines) << "first chunk: " << c.chunks.front();
  }
}

// With a cap of 4 bytes, "abcdef\n" keeps "abcd", adds the cut mark and drops "ef" up to the line
// end, so "xy" starts clean. The dropping carries over across reads and ends at a carriage return
// followed by a line feed, just as it does at a lone line feed.
TEST(LineSplitter, CutsALongLineAndDropsItsRestUpToTheLineEnd) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::string mark(LINE_CUT_MARK);
  const Case cases[] = {
      {{"abcd\nef\n"}, {"abcd", "ef"}},
      {{"abcdef\nxy\n"}, {"abcd" + mark, "xy"}},
      // The rest dropped across several reads, and a carriage return end.
      {{"ab", "cdefgh", "ijk\r", "\nxy"}, {"abcd" + mark, "xy"}},
      {{"abcdefgh"}, {"abcd" + mark}},
      // A cut inside a two-byte character drops the partial character.
      {{"abc\xC3\xA9z\n"}, {"abc" + mark}},
      {{"ab\xC3\xA9z\n"}, {"ab\xC3\xA9" + mark}},
  };
  // In "abc\xC3\xA9z" the 4-byte cap falls between the two bytes of é, so the lone lead byte goes
  // too and only "abc" is kept. In "ab\xC3\xA9z" the é ends exactly at byte 4 and stays.
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    LineSplitter splitter(4);
    auto emit = [&](std::string&& line) { lines.push_back(std::move(line)); };
    for (const std::string& chunk : c.chunks) splitter.feed(chunk, emit);
    splitter.finish(emit);
    EXPECT_EQ(lines, c.lines) << "first chunk: " << c.chunks.front();
  }
}

// Feeds 64 chunks of 1 MiB with no line end, then "\nok\n". Only MAX_LINE_BYTES of x plus the mark
// come out, and "ok" is intact, which shows the dropping stops at the first line feed.
TEST(LineSplitter, AHugeLineKeepsOnlyItsCap) {
  std::vector<std::string> lines;
  LineSplitter splitter(MAX_LINE_BYTES);
  auto emit = [&](std::string&& line) { lines.push_back(std::move(line)); };
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) splitter.feed(chunk, emit);
  splitter.feed("\nok\n", emit);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(MAX_LINE_BYTES, 'x') + std::string(LINE_CUT_MARK));
  EXPECT_EQ(lines[1], "ok");
}

// Counts characters, not bytes: "éééé" is 8 bytes, yet with a max of 3 it becomes two é plus the
// ellipsis, three characters in all. A text already within the max, such as "Manette" at 7, comes
// back unchanged.
TEST(ClipLabel, CutsByCharactersAndEndsInAnEllipsis) {
  const std::tuple<std::string, size_t, std::string> cases[] = {
      {"Manette", 7, "Manette"},
      {"Manettes", 7, "Manett…"},
      {"éééé", 3, "éé…"},
      {"", 3, ""},
  };
  for (const auto& [text, max, clipped] : cases) EXPECT_EQ(clip_label(text, max), clipped) << text;
}

// Both an "error:" line and a "… failed:" line count as errors; ordinary status lines do not.
TEST(IsErrorLine, KnowsTheDaemonsErrorLines) {
  EXPECT_TRUE(is_error_line("error: config.toml: line 2: expected a value"));
  EXPECT_TRUE(is_error_line("focus_up failed: no client"));
  EXPECT_FALSE(is_error_line("connected: Pad"));
  EXPECT_FALSE(is_error_line("ready — waiting for a controller"));
}

// With a 200-byte cap, 20 writes are more than one file holds. The test expects exactly one
// rotated ".1" file, both files within the cap, a time stamp on every line, and the two lines of
// write_all last and in order in the current file.
TEST(AppLog, StampsEveryLineAndKeepsOneRotationUnderItsCap) {
  test::TempDir dir("log");
  const fs::path file = dir.path() / "state" / "brisel" / "brisel.log";
  AppLog log(file, 200);
  for (int i = 0; i < 20; ++i) log.write("ligne " + std::to_string(i));
  log.write_all({"a", "b"});
  const fs::path rotated = file.string() + ".1";
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_LE(fs::file_size(file), 200u);
  EXPECT_LE(fs::file_size(rotated), 200u);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_TRUE(lines[lines.size() - 2].ends_with(" a"));
  EXPECT_TRUE(lines.back().ends_with(" b"));
}

// The third argument is the absolute value given to XDG_STATE_HOME, the fourth the log path
// expected from it, and the last the path expected under the home folder.
TEST(AppLog, LivesUnderXdgStateHomeWhenItIsAbsolute) {
  test::expect_follows_xdg_home("XDG_STATE_HOME", app_log_path, "/x/state",
                                "/x/state/brisel/brisel.log",
                                paths().home / ".local/state/brisel/brisel.log");
}

// Trimming comes first, so a prefix behind tabs or spaces is still found. Only one "[velkor] " is
// removed, and only with its space: "[velkor]x" stays as it is. Runs of spaces inside the line are
// kept.
TEST(DaemonLine, TrimsWhiteSpaceThenRemovesOnePrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"[velkor] ready — waiting for a controller", "ready — waiting for a controller"},
      {"  \t[velkor] connected: Pad  \r", "connected: Pad"},
      {"connected: Pad", "connected: Pad"},
      {"[velkor] [velkor] x", "[velkor] x"},
      {"[velkor]x", "[velkor]x"},
      {"   ", ""},
      {"", ""},
      {"south        down", "south        down"},
  };
  for (const auto& [raw, line] : cases) EXPECT_EQ(daemon_line(raw), line) << raw;
}

// The rules match only at the start of the line and are case-sensitive. "connected: " takes the
// rest as the name, even when it is empty. Any line starting with "ready", even "readyish", means
// no controller, but "Ready" does not. The second field is false only for "already running…",
// which the supervisor shows as not running.
TEST(StatusForLine, AppliesTheFourRulesInOrder) {
  using S = std::optional<StatusChange>;
  const std::pair<std::string, S> cases[] = {
      {"connected: Nintendo Switch Pro Controller",
       StatusChange{"Nintendo Switch Pro Controller", true}},
      {"connected: ", StatusChange{"", true}},
      {"ready — waiting for a controller", StatusChange{"Pas de manette", true}},
      {"readyish", StatusChange{"Pas de manette", true}},
      {"controller disconnected: ?", StatusChange{"Pas de manette", true}},
      {"already running — stop the other one first", StatusChange{"Déjà lancé ailleurs", false}},
      // Not at the start, or not quite the prefix: no status.
      {"connected:Pad", std::nullopt},
      {"focus failed: connected: x", std::nullopt},
      {"south down -> enter", std::nullopt},
      {"Ready", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, change] : cases) EXPECT_EQ(status_for_line(line), change) << line;
}

// StatusLines remembers the daemon's own status under a waiting pane. "no pane waiting" shows that
// remembered status again, and a repeated line that changes nothing gives nullopt. While tmux is
// lost, "connected: Pad" is only remembered, and "tmux reconnected" then shows "Pad".
TEST(StatusLines, AWaitingTabOrALostTmuxTakesTheStatusUntilItIsVisitedOrBack) {
  using S = std::optional<StatusChange>;
  // The status shown while the daemon runs.
  auto running = [](const char* text) { return S(StatusChange{text, true}); };
  // The third field is set only on the waiting-pane status.
  auto waits = [](const char* text) { return S(StatusChange{text, true, true}); };
  const std::pair<std::string, S> lines[] = {
      {"south down -> enter", std::nullopt},
      // Waiting with no status line yet: the daemon's is the start's.
      {"no pane waiting", std::nullopt},
      {"pane waiting: main:1", waits("Un volet t'attend : main:1")},
      {"no pane waiting", running("En attente de tmux…")},
      {"connected: Pad", running("Pad")},
      {"pane waiting: work:3", waits("Un volet t'attend : work:3")},
      // The daemon's own status changes behind it, and shows once it is
      // visited.
      {"controller disconnected: Pad", waits("Un volet t'attend : work:3")},
      {"pane waiting: main:2", waits("Un volet t'attend : main:2")},
      {"no pane waiting", running("Pas de manette")},
      {"no pane waiting", std::nullopt},
      {"pane waiting: main:2", waits("Un volet t'attend : main:2")},
      // Without tmux the status says so, whatever the controller does,
      // until tmux is back; a pane no longer waits (nor asks for attention).
      {"tmux connection lost — waiting for tmux", running("En attente de tmux…")},
      {"tmux connection lost — waiting for tmux", std::nullopt},
      {"connected: Pad", running("En attente de tmux…")},
      {"tmux reconnected", running("Pad")},
      {"tmux reconnected", std::nullopt},
  };
  // One instance for the whole sequence, since each expected change depends on the lines before
  // it.
  StatusLines statuses;
  for (const auto& [line, change] : lines) EXPECT_EQ(statuses.next(line), change) << line;
}

// A battery line counts only while a controller is connected and is added to its name. Charging
// shows "en charge" instead of the percent. A value above 100, below 0, without " %" or with an
// unknown word after it changes nothing, and neither does a repeat of the same value.
TEST(StatusLines, TheConnectedControllerShowsItsBatteryUntilItGoes) {
  using S = std::optional<StatusChange>;
  auto running = [](const char* text) { return S(StatusChange{text, true}); };
  const std::pair<std::string, S> lines[] = {
      // No controller: a battery line shows nothing.
      {"battery: 80 %", std::nullopt},
      {"connected: PS5 Controller", running("PS5 Controller")},
      {"battery: 80 %", running("PS5 Controller — batterie 80 %")},
      {"battery: 80 %", std::nullopt},
      {"battery: 40 % charging", running("PS5 Controller — en charge")},
      {"battery: 100 %", running("PS5 Controller — batterie 100 %")},
      {"battery: 101 %", std::nullopt},
      {"battery: 7", std::nullopt},
      {"battery: -3 %", std::nullopt},
      {"battery: 50 % lost", std::nullopt},
      {"controller disconnected: PS5 Controller", running("Pas de manette")},
      {"battery: 60 %", std::nullopt},
      // A pad without a battery shows its name alone.
      {"connected: Pad", running("Pad")},
  };
  StatusLines statuses;
  for (const auto& [line, change] : lines) EXPECT_EQ(statuses.next(line), change) << line;
}

// Steps: 16 is silent and 15 tells once; 10 and 5 then stay silent. After the charging steps (5
// and 60), a later drop to 14 tells again. The message carries the percent of the step that tells.
TEST(LowBatteryNotice, TellsOnceAtFifteenPercentAndAgainOnlyAfterACharge) {
  struct Step {
    Battery battery;
    bool told;
  };
  const Step steps[] = {
      {{40, false}, false}, {{16, false}, false}, {{15, false}, true},  {{10, false}, false},
      {{5, false}, false},  {{5, true}, false},   {{60, true}, false},  {{50, false}, false},
      {{14, false}, true},  {{3, false}, false},
  };
  LowBatteryNotice notice;
  for (const Step& step : steps) {
    const std::optional<std::string> body = notice.next(step.battery);
    EXPECT_EQ(body.has_value(), step.told) << step.battery.percent;
    if (body) {
      EXPECT_EQ(*body, "Il reste " + std::to_string(step.battery.percent) +
                           " % à ta manette : pense à la recharger.");
    }
  }
}

// A negative code is shown with its sign, as for the -9 of a SIGKILL.
TEST(StoppedWithCode, WritesTheSignedCode) {
  EXPECT_EQ(stopped_with_code(1), "Arrêté (code 1)");
  EXPECT_EQ(stopped_with_code(-9), "Arrêté (code -9)");
  EXPECT_EQ(stopped_with_code(0), "Arrêté (code 0)");
}

// Replacement is byte by byte: the overlong pair gives two U+FFFD and the three-byte surrogate
// gives three, while valid multi-byte text, emoji included, passes through unchanged.
TEST(ToValidUtf8, KeepsUtf8AndReplacesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"Arrêté — ok 🎮", "Arrêté — ok 🎮"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out);
}

// Listeners run in the order they were added, for a line and for the end mark (nullopt) alike. The
// throwing listener is skipped, and b still runs after it both times.
TEST(Listeners, CallsInOrderAndAFailingListenerDoesNotStopTheOthers) {
  Listeners listeners;
  std::vector<std::string> seen;
  listeners.add([&](const std::optional<std::string>& line) {
    seen.push_back(line ? "a:" + *line : "a:end");
  });
  const Listeners::Id bad =
      listeners.add([](const std::optional<std::string>&) { throw std::runtime_error("boom"); });
  const Listeners::Id b = listeners.add([&](const std::optional<std::string>& line) {
    seen.push_back(line ? "b:" + *line : "b:end");
  });
  listeners.call("x");
  listeners.call(std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:x", "b:x", "a:end", "b:end"}));
  listeners.remove(bad);
  listeners.remove(b);
  EXPECT_EQ(listeners.size(), 1u);
}

// The lambda holds id by reference, so by the time it runs it sees the value that add returned.
// Removing itself during call means "y" never reaches it.
TEST(Listeners, AListenerMayRemoveItselfWhileCalled) {
  Listeners listeners;
  int calls = 0;
  Listeners::Id id = 0;
  id = listeners.add([&](const std::optional<std::string>&) {
    ++calls;
    listeners.remove(id);
  });
  listeners.call("x");
  listeners.call("y");
  EXPECT_EQ(calls, 1);
}

// All threads are joined before the loop runs, so all 800 calls are queued before any of them
// runs, and running them in queue order yields 0 to 799.
TEST(MainThreadCall, KeepsTheOrderOfCallsAcrossThreads) {
  constexpr int THREADS = 4;
  constexpr int EACH = 200;
  std::mutex order;
  int next = 0;
  std::vector<int> ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        // The number and the queuing happen together, so numbers are in
        // queuing order.
        std::lock_guard lock(order);
        const int n = next++;
        // n is copied into the call because the loop variable is gone by the time the main loop
        // runs it.
        call_on_main([&ran, n] { ran.push_back(n); });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(run_main_loop_until([&] { return ran.size() == THREADS * EACH; }, 20));
  for (int i = 0; i < THREADS * EACH; ++i) ASSERT_EQ(ran[i], i);
}

// Nothing runs before the loop does. A call queued from inside a running call waits until that
// outer call has returned, so "inner" comes last.
TEST(MainThreadCall, NeverRunsInsideTheCallThatQueuesIt) {
  std::vector<std::string> ran;
  call_on_main([&] {
    ran.push_back("outer start");
    call_on_main([&] { ran.push_back("inner"); });
    ran.push_back("outer end");
  });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(run_main_loop_until([&] { return ran.size() == 3; }, 10));
  EXPECT_EQ(ran, (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

// The worker is created from inside the running loop; its queued call must run on the thread that
// runs the loop, and quit_main_loop then lets run_main_loop return so that the worker can be
// joined.
TEST(MainThreadCall, RunsFromABackgroundThreadWhileTheLoopRuns) {
  std::atomic<bool> ran_on_main = false;
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread worker;
  call_on_main([&] {
    worker = std::thread([&] {
      call_on_main([&] {
        ran_on_main = std::this_thread::get_id() == main_id;
        quit_main_loop();
      });
    });
  });
  run_main_loop();
  worker.join();
  EXPECT_TRUE(ran_on_main);
}

// The throwing call is queued first; the queue must still reach the second.
TEST(MainThreadCall, AFailingCallDoesNotStopTheQueue) {
  bool after = false;
  call_on_main([] { throw std::runtime_error("expected in this test"); });
  call_on_main([&] { after = true; });
  EXPECT_TRUE(run_main_loop_until([&] { return after; }, 10));
}

// The interval is in seconds. The first fire of the 0.05 s timer must come at least 49 ms after
// start, allowing 1 ms of slack. Calling stop inside the action turns a repeating timer into a
// one-shot one.
TEST(Timer, RepeatsUntilStoppedAndAStopInTheActionMakesItOneShot) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int repeats = 0;
  Clock::time_point first;
  Timer repeating(0.05, [&](Timer& timer) {
    if (++repeats == 1) first = Clock::now();
    if (repeats == 3) timer.stop();
  });
  int once = 0;
  Timer one_shot(0.02, [&](Timer& timer) {
    timer.stop();
    ++once;
  });
  ASSERT_TRUE(run_main_loop_until([&] { return repeats == 3 && once == 1; }, 10));
  EXPECT_GE(first - start, std::chrono::milliseconds(49));
  EXPECT_FALSE(repeating.active());
  EXPECT_FALSE(one_shot.active());
  // Neither fires again.
  bool later = false;
  // After the 0.2 s marker fires, the stopped timers have had several of their intervals to fire
  // again; the counts below show they did not.
  Timer marker(0.2, [&](Timer& timer) {
    timer.stop();
    later = true;
  });
  ASSERT_TRUE(run_main_loop_until([&] { return later; }, 10));
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(once, 1);
}

}  // namespace
}  // namespace velkor::menubar
