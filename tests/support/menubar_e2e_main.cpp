// The menu bar role of the end-to-end update test's build, as a loadable
// module: the real role, with two test seams set from the environment
// before it starts.
//   BRISEL_TEST_ALERT_LOG      every alert shown is appended to this file as
//                              one JSON line {"title": …, "text": …}
//   BRISEL_TEST_UPDATE_TIMING  "<first> <every>": the delay of the first
//                              update check and the repeating interval, in
//                              seconds
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "velkor/app/velkor_app.hpp"
#include "velkor/menubar/update_flow.hpp"

extern "C" __attribute__((visibility("default"))) int brisel_menubar_main() {
  using namespace velkor::menubar;
  if (const char* log = std::getenv("BRISEL_TEST_ALERT_LOG"); log != nullptr && *log != '\0') {
    velkor::desktop::set_alert_observer_for_testing(
        [path = std::string(log)](const std::string& title, const std::string& text) {
          std::ofstream(path, std::ios::app)
              << nlohmann::json{{"title", title}, {"text", text}}.dump() << "\n";
        });
  }
  if (const char* timing = std::getenv("BRISEL_TEST_UPDATE_TIMING"); timing != nullptr) {
    std::istringstream in(timing);
    double first = 0, every = 0;
    if (in >> first >> every) set_update_timing_for_testing(first, every);
  }
  return velkor::app::main();
}
