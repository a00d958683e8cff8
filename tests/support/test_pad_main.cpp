// brisel-test-pad: a test-only stand-in for `brisel` that owns virtual
// controllers. It starts SDL's controller subsystem, reads commands on its
// standard input on a thread of its own, and runs the daemon's own entry
// with its arguments on the main thread, so a test in another process can
// press buttons and read the daemon's real output lines.
//
// Commands, one per line (controllers are numbered from 0 in attach order):
//   attach <name...>               plug in a controller with that name
//   button <n> <sdl-button> <0|1>  e.g. "button 0 a 1", "button 0 dpup 0"
//   axis <n> <sdl-axis> <value>    e.g. "axis 0 lefty -32768"; triggers take
//                                  the controller value 0..32767
//   detach <n>                     unplug a controller
// A bad command is reported on standard error and otherwise ignored.
#include <SDL.h>

#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/virtual_pad.hpp"
#include "velkor/daemon/daemon.hpp"
#include "velkor/daemon/pad.hpp"

namespace {

using velkor::test::VirtualPad;

// Changes reach SDL in command order: before a command for another
// controller, an attach or a detach, every queued change is applied.
void run_command(const std::string& line, std::vector<std::unique_ptr<VirtualPad>>& pads,
                 size_t& last) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  auto settle = [&pads] {
    for (auto& pad : pads) pad->wait_applied();
  };
  if (verb == "attach") {
    std::string name;
    std::getline(in >> std::ws, name);
    settle();
    pads.push_back(std::make_unique<VirtualPad>(name, VirtualPad::Apply::kOnUpdate));
    return;
  }
  size_t n = 0;
  std::string what;
  int value = 0;
  if (!(in >> n) || n >= pads.size()) throw std::runtime_error("no such controller");
  if (n != last) settle();
  last = n;
  if (verb == "detach") {
    settle();
    pads[n]->detach();
    return;
  }
  if (!(in >> what >> value)) throw std::runtime_error("missing arguments");
  if (verb == "button") {
    const auto button = SDL_GameControllerGetButtonFromString(what.c_str());
    if (button == SDL_CONTROLLER_BUTTON_INVALID) throw std::runtime_error("no button " + what);
    pads[n]->button(button, value != 0);
  } else if (verb == "axis") {
    const auto axis = SDL_GameControllerGetAxisFromString(what.c_str());
    if (axis == SDL_CONTROLLER_AXIS_INVALID) throw std::runtime_error("no axis " + what);
    pads[n]->axis(axis, value);
  } else {
    throw std::runtime_error("unknown command");
  }
}

}  // namespace

int main(int argc, char** argv) {
  velkor::daemon::set_sdl_hints();
  if (SDL_Init(0) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::cerr << "brisel-test-pad: SDL: " << SDL_GetError() << "\n";
    return 1;
  }
  std::thread([] {
    std::vector<std::unique_ptr<VirtualPad>> pads;
    size_t last = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
      try {
        run_command(line, pads, last);
      } catch (const std::exception& error) {
        std::cerr << "brisel-test-pad: " << line << ": " << error.what() << "\n";
      }
    }
    // The controllers stay plugged in after the input ends, until exit.
    for (auto& pad : pads) pad.release();
  }).detach();
  return velkor::daemon::main(std::span<char* const>(argv, static_cast<size_t>(argc)));
}
