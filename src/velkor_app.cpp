// The entry of `brisel`: `--daemon` anywhere among the arguments (the
// program path included) selects the daemon, with `--test` its only other
// argument, in either order; no argument at all selects the menu bar app,
// which lives in the module `brisel-menubar.so` beside the executable and is
// loaded only then. `--version` prints the version; any other argument, or
// any other argument beside `--daemon`, prints the usage and exits with
// status 2.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "velkor/daemon/daemon.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"

namespace {

constexpr std::string_view USAGE =
    "usage :\n"
    "  brisel                    l'app de la barre d'état (démarre et surveille le démon)\n"
    "  brisel --daemon           le démon de la manette\n"
    "  brisel --daemon --test    le test de la manette : affiche chaque bouton\n"
    "  brisel --version          la version\n";

// A launcher may leave SIGCHLD ignored (then the kernel reaps children
// itself and no exit status can be collected) or signals blocked; both are
// inherited across exec. Every role starts from the defaults.
void reset_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int run_menu_bar() {
  std::filesystem::path module;
  try {
    module = velkor::executable_path().parent_path() / "brisel-menubar.so";
  } catch (const std::runtime_error& error) {
    velkor::write_error_line(
        std::string("brisel: impossible de charger l'app de la barre d'état : ") + error.what());
    return 1;
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    velkor::write_error_line(
        std::string("brisel: impossible de charger l'app de la barre d'état : ") + ::dlerror());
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

// The usage on standard error after what was wrong; status 2.
int refused(const std::string& what) {
  std::fprintf(stderr, "brisel : %s\n", what.c_str());
  std::fputs(USAGE.data(), stderr);
  return 2;
}

// The arguments of a daemon (the program path aside): `--daemon` once, and
// `--test` at most once; the first other one found, or none.
std::optional<std::string_view> daemon_misfit(std::span<char* const> args) {
  int daemon = 0;
  int test = 0;
  for (const char* arg : args.subspan(1)) {
    const std::string_view word = arg;
    if (word == "--daemon" && ++daemon == 1) continue;
    if (word == "--test" && ++test == 1) continue;
    return word;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  reset_signals();
  std::span<char* const> args(argv, static_cast<size_t>(argc));
  for (const char* arg : args) {
    if (std::string_view(arg) != "--daemon") continue;
    if (const std::optional<std::string_view> misfit = daemon_misfit(args)) {
      return refused("argument en trop pour --daemon : " + std::string(*misfit));
    }
    return velkor::daemon::main(args);
  }
  if (args.size() == 2 && std::string_view(args[1]) == "--version") {
    std::printf("brisel %s\n", BRISEL_VERSION);
    return 0;
  }
  if (args.size() > 1) {
    const std::string_view first = args[1];
    if (first == "--help" || first == "-h") {
      std::fputs(USAGE.data(), stdout);
      return 2;
    }
    return refused(std::string("option inconnue : ") + args[1]);
  }
  return run_menu_bar();
}
