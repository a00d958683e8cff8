// The tray app under a flood of daemon output: one 256 MB line, then
// 3 000 000 status lines, then a last status. Prints the app's peak resident
// memory over its resident memory before the flood, and the time until the
// last status shows next to the time the same output takes to reach
// /dev/null (its floor). Runs the real `VelkorApp` with a shell script as
// its daemon; needs a display and a session bus.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "velkor/app/velkor_app.hpp"

namespace {
namespace fs = std::filesystem;
using velkor::app::VelkorApp;

constexpr const char* FLOOD =
    "head -c 268435456 /dev/zero | tr '\\0' x\necho\n"
    "yes '[velkor] connected: Pad' | head -n 3000000\n"
    "echo '[velkor] connected: Last'\n";

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char folder[] = "/tmp/menubar-flood-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const fs::path dir = folder;
  const fs::path script = dir / "flood.sh";
  std::ofstream(script) << "#!/bin/sh\n" << FLOOD << "exec sleep 600\n";
  fs::permissions(script, fs::perms::owner_all);

  auto floor_start = std::chrono::steady_clock::now();
  std::ofstream(dir / "floor.sh") << "#!/bin/sh\n" << FLOOD;
  const std::string floor_run = "sh " + (dir / "floor.sh").string() + " >/dev/null";
  if (std::system(floor_run.c_str()) != 0) return 1;
  const double floor_seconds = seconds_since(floor_start);

  velkor::app::set_child_program_for_testing(script);
  int status = 0;
  {
    VelkorApp app;
    // Settled: the first status shown, the item registered.
    velkor::desktop::run_main_loop_until([] { return false; }, 1.0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    app.stop();
    app.start();
    const bool shown =
        velkor::desktop::run_main_loop_until([&] { return app.status.title() == "Last"; }, 600);
    const double seconds = seconds_since(start);
    const long peak = status_kb("VmHWM");
    if (!shown) {
      std::fprintf(stderr, "menubar_flood: the last status never showed\n");
      status = 1;
    }
    std::printf("menubar_flood_peak_rss: %ld kB\n", peak);
    std::printf("menubar_flood_rss_before: %ld kB\n", before);
    std::printf("menubar_flood_seconds: %.2f s\n", seconds);
    std::printf("menubar_flood_floor_seconds: %.2f s\n", floor_seconds);
  }
  fs::remove_all(dir);
  return status;
}
