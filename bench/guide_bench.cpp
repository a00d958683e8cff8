// Figures of the setup guide inside the real tray app (`VelkorApp`, with
// the real `brisel --daemon` and controller test as its children):
// - menu click → the page's `hello` answered, in ms (the first opening, and
//   the median of the next ones), next to its floor: the same page loaded
//   in a bare web window until its script runs;
// - menu click → the first frame of the guide's own page on the screen, in
//   ms (the first opening and the median of the next ones): the first grab
//   of the window's pixels that shows the page drawn, from a watcher that
//   grabs them again and again from the window's mapping on;
// - the tray app's resident memory before the first opening, with the
//   guide open and after it closed, counting the app and every process the
//   guide runs (web, network, sandbox, controller test; the daemon is left
//   out), and how many of those processes are alive after closing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/process_tree.hpp"
#include "../tests/support/temp_dir.hpp"
#include "../tests/support/x_window.hpp"
#include "process_stats.hpp"
#include "velkor/app/velkor_app.hpp"
#include "velkor/paths.hpp"

using namespace velkor;
namespace fs = std::filesystem;

namespace {

constexpr double DEADLINE = 60;
const fs::path PAGE = fs::path(BRISEL_SOURCE_DIR) / "bench" / "guide_page.html";

double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double now_epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// The number `expression` gives in `window`'s page; 0 while it gives none.
double page_number(onboarding::WebWindow& window, const std::string& expression) {
  bool done = false;
  double value = 0;
  window.evaluate_with_result(expression, [&](std::string json) {
    if (!json.empty() && json != "null") value = std::stod(json);
    done = true;
  });
  desktop::run_main_loop_until([&] { return done; }, DEADLINE);
  return value;
}

double wait_page_number(onboarding::WebWindow& window, const std::string& expression) {
  double value = 0;
  desktop::run_main_loop_until(
      [&] {
        value = page_number(window, expression);
        return value != 0;
      },
      DEADLINE);
  return value;
}

// The app's processes without its daemon: the app itself and what the
// guide runs.
std::vector<test::ProcessEntry> guide_processes(app::VelkorApp& app) {
  std::vector<test::ProcessEntry> found = test::running_descendants(::getpid());
  const pid_t daemon = app.proc ? app.proc->pid() : -1;
  std::erase_if(found, [&](const test::ProcessEntry& p) { return p.pid == daemon; });
  return found;
}

long rss_kb(app::VelkorApp& app) {
  long total = bench::status_kb(::getpid(), "VmRSS");
  for (const test::ProcessEntry& process : guide_processes(app)) {
    total += std::max(0L, bench::status_kb(process.pid, "VmRSS"));
  }
  return total;
}

struct NoDelegate : onboarding::WebWindowDelegate {
  void script_message(const std::optional<std::string>&) override {}
  void will_close() override {}
  void became_key() override {}
  void resigned_key() override {}
};

// Load → the page's script runs, in a bare web window.
double floor_ms() {
  auto window = onboarding::make_web_window(
      {"Brisel", onboarding::GUIDE_WIDTH, onboarding::GUIDE_HEIGHT, "velkor"},
      std::make_shared<NoDelegate>());
  const double start = now_epoch_ms();
  window->load(PAGE, PAGE.parent_path());
  window->present();
  const double loaded = wait_page_number(*window, "window.loadedAt || 0");
  window.reset();
  return loaded - start;
}

}  // namespace

int main() {
  test::TempDir home("bench-guide");
  ::setenv("HOME", home.path().c_str(), 1);
  fs::create_directories(home.path() / ".config" / "velkor");
  std::ofstream(home.path() / ".config" / "velkor" / ".onboarded") << "";
  app::set_child_program_for_testing(fs::path(BRISEL_BINARY_DIR) / "brisel");
  paths();

  app::VelkorApp app;
  app.guide->page = PAGE;
  app.guide->server_running = [] { return false; };
  desktop::run_main_loop_until([] { return false; }, 1.0);
  const long rss_before = rss_kb(app);

  constexpr int OPENINGS = 6;
  std::vector<double> click_to_hello;
  long rss_open = 0;
  long rss_closed = 0;
  size_t left = 0;
  for (int i = 0; i < OPENINGS; ++i) {
    const double clicked = now_epoch_ms();
    app.guide_item.click();
    const double answered = wait_page_number(*app.guide->window, "window.helloAt || 0");
    click_to_hello.push_back(answered - clicked);
    if (i == 0) {
      desktop::run_main_loop_until([] { return false; }, 1.0);
      rss_open = rss_kb(app);
    }
    app.guide->close();
    desktop::run_main_loop_until([&] { return guide_processes(app).empty(); }, 10);
    if (i == 0) {
      left = guide_processes(app).size();
      rss_closed = rss_kb(app);
    }
  }
  std::vector<double> later(click_to_hello.begin() + 1, click_to_hello.end());

  // The guide's own page, from the click to its first frame on the screen.
  app.guide->page = fs::weakly_canonical(paths().resource_dir / onboarding::PAGE_NAME);
  std::vector<double> click_to_frame;
  std::vector<double> click_to_map;
  for (int i = 0; i < OPENINGS; ++i) {
    test::MapWatch watch(onboarding::GUIDE_WIDTH);
    const double clicked = steady_ms();
    app.guide_item.click();
    desktop::run_main_loop_until([&] { return watch.content_seen(); }, DEADLINE);
    const test::MapWatch::Seen seen = watch.stop();
    click_to_frame.push_back(seen.content_ms != 0 ? seen.content_ms - clicked : -1);
    click_to_map.push_back(seen.mapped_ms != 0 ? seen.mapped_ms - clicked : -1);
    app.guide->close();
    desktop::run_main_loop_until([&] { return guide_processes(app).empty(); }, 10);
  }
  std::vector<double> later_frames(click_to_frame.begin() + 1, click_to_frame.end());
  std::vector<double> floors;
  for (int i = 0; i < 3; ++i) floors.push_back(floor_ms());

  std::printf("guide_click_to_hello_first: %.1f ms\n", click_to_hello.front());
  std::printf("guide_click_to_hello_p50: %.1f ms\n", bench::percentile(later, 0.5));
  std::printf("guide_floor_page_load_p50: %.1f ms\n", bench::percentile(floors, 0.5));
  std::printf("guide_click_to_first_frame_first: %.1f ms\n", click_to_frame.front());
  std::printf("guide_click_to_first_frame_p50: %.1f ms\n", bench::percentile(later_frames, 0.5));
  std::printf("guide_click_to_window_mapped_p50: %.1f ms\n", bench::percentile(click_to_map, 0.5));
  std::printf("guide_app_rss_before: %ld kB\n", rss_before);
  std::printf("guide_app_rss_open: %ld kB\n", rss_open);
  std::printf("guide_app_rss_closed: %ld kB\n", rss_closed);
  std::printf("guide_processes_left_after_close: %zu\n", left);
  return 0;
}
