// The entry of `brisel`: `--daemon` anywhere among the arguments (the
// program path included) selects the daemon; otherwise the menu bar app.
#include "velkor/menubar/velkor_app.hpp"

#include <span>
#include <string_view>

#include "velkor/daemon.hpp"

int main(int argc, char** argv) {
  std::span<char* const> args(argv, static_cast<size_t>(argc));
  for (const char* arg : args) {
    if (std::string_view(arg) == "--daemon") return velkor::daemon::main(args);
  }
  return velkor::menubar::main();
}
