// The tray app while it installs an update: a status item with the update
// entry, the update flow driving `install` on its background thread as the
// app does, and the main loop running a 5 ms timer that records the longest
// gap between two of its firings. Prints, as `name: value unit` lines, the
// install's time, the process's CPU time during it, its resident memory
// before and at its peak, and the longest main-loop gap.
//   update_tray_bench <installed app> <feed url> <ca file> <public key> <team>
// The image is Brisel-1.1.0.tar.gz beside the feed.
#include <glib.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "process_stats.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/menubar/update_flow.hpp"
#include "velkor/updater/installer.hpp"
#include "velkor/updater/options.hpp"

namespace {

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velkor;
  if (argc != 6) {
    std::fprintf(stderr, "usage: update_tray_bench APP FEED_URL CA_FILE PUBLIC_KEY TEAM\n");
    return 2;
  }
  try {
    const std::filesystem::path app_path = argv[1];
    updater::Options options;
    options.feed = argv[2];
    options.tls = updater::Tls{argv[3]};
    options.public_key = argv[4];
    options.requirement = updater::requirement_text(
        desktop::facts_value(app_path, "CFBundleIdentifier").value_or(""), argv[5]);
    options.app = app_path;
    options.temp_root = app_path.parent_path();

    desktop::Application tray("Brisel", app_path / "Contents/Resources/menubar-on.png", false);
    desktop::MenuItem entry(menubar::UPDATE_CHECK_TITLE);
    tray.set_menu({&entry});

    std::optional<std::string> failure;
    menubar::UpdateFlow* flow_ptr = nullptr;
    menubar::UpdateHooks hooks;
    hooks.show_entry = [&](const std::string& title, bool) { entry.set_title(title); };
    hooks.alert = [&](const std::string& text) {
      failure = text;
      desktop::quit_main_loop();
    };
    hooks.notify = [](const std::string&, const std::string&, const std::string&) {};
    hooks.start_check = [](bool) {};
    hooks.remove_leftovers = [] {};
    // As the app does: install on a detached thread, the outcome back
    // through the main-thread call.
    hooks.start_install = [&options, &flow_ptr](const nlohmann::json& wanted) {
      std::thread([options, wanted, &flow_ptr] {
        try {
          std::filesystem::path installed = updater::install(wanted, options);
          desktop::call_on_main([installed, &flow_ptr] { flow_ptr->update_installed(installed); });
        } catch (const std::exception& error) {
          desktop::call_on_main([message = std::string(error.what()), &flow_ptr] {
            flow_ptr->update_failed(message);
          });
        }
      }).detach();
    };
    hooks.relaunch = [](const std::filesystem::path&) {};
    hooks.quit = [] { desktop::quit_main_loop(); };
    hooks.current_version = [] { return std::string("1.0.0"); };
    hooks.feed_host = [] { return std::string("127.0.0.1"); };
    menubar::UpdateFlow flow(std::move(hooks));
    flow_ptr = &flow;
    flow.update_checked(
        nlohmann::json{{"version", "1.1.0"}, {"dmg", "Brisel-1.1.0.tar.gz"}, {"notes", ""}},
        std::nullopt, true);

    gint64 last = g_get_monotonic_time();
    gint64 longest = 0;
    desktop::Timer beat(0.005, [&](desktop::Timer&) {
      const gint64 now = g_get_monotonic_time();
      longest = std::max(longest, now - last);
      last = now;
    });

    const long rss_before = bench::status_kb(::getpid(), "VmRSS");
    // The main thread's CPU time (schedstat of the leader) and the whole
    // process's, install thread included.
    const double main_cpu_before = bench::cpu_seconds(::getpid());
    const double cpu_before = process_cpu_seconds();
    const gint64 start = g_get_monotonic_time();
    last = start;
    flow.on_update();
    desktop::run_main_loop();
    const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
    const double main_cpu = bench::cpu_seconds(::getpid()) - main_cpu_before;
    const double cpu = process_cpu_seconds() - cpu_before;
    const long peak = bench::status_kb(::getpid(), "VmHWM");
    if (failure || desktop::bundle_version(app_path) != "1.1.0") {
      std::fprintf(stderr, "update_tray_bench: the install failed: %s\n",
                   failure.value_or("no new version").c_str());
      return 1;
    }
    std::printf("update_tray_install_time: %.2f s\n", seconds);
    std::printf("update_tray_install_cpu: %.2f s\n", cpu);
    std::printf("update_tray_install_main_thread_cpu: %.3f s\n", main_cpu);
    std::printf("update_tray_rss_before_install: %.1f MiB\n", rss_before / 1024.0);
    std::printf("update_tray_peak_rss_during_install: %.1f MiB\n", peak / 1024.0);
    std::printf("update_tray_longest_main_loop_gap: %.1f ms\n", longest / 1000.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_tray_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
