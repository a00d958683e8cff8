// The entry of `brisel`: `--daemon` anywhere among the arguments (the
// program path included) selects the daemon; otherwise the menu bar app,
// which lives in the module `brisel-menubar.so` beside the executable and is
// loaded only then.
#include <dlfcn.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "velkor/daemon.hpp"
#include "velkor/output.hpp"

namespace {

int run_menu_bar() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  const std::filesystem::path module = exe.parent_path() / "brisel-menubar.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    velkor::write_error_line(std::string("brisel: impossible de charger l'app de la barre de menus : ") +
                             ::dlerror());
    return 1;
  }
  using MenuBarMain = int (*)();
  auto menu_bar_main = reinterpret_cast<MenuBarMain>(::dlsym(handle, "brisel_menubar_main"));
  if (menu_bar_main == nullptr) {
    velkor::write_error_line(std::string("brisel: ") + module.string() + " : " + ::dlerror());
    return 1;
  }
  return menu_bar_main();
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char* const> args(argv, static_cast<size_t>(argc));
  for (const char* arg : args) {
    if (std::string_view(arg) == "--daemon") return velkor::daemon::main(args);
  }
  return run_menu_bar();
}
