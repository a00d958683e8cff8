// The floor of press → pane with a real pad: the least a program can do. It
// waits in SDL_WaitEvent for the pad's events and, for each press of south,
// sends Enter to a pane through a tmux control client it keeps open, as the
// daemon does. Prints "ready" once the pad is open.
//
//     bench_kernel_floor <tmux socket name> <pane id>
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  if (::access("/run/udev/control", F_OK) != 0) ::setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 0);
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) return 1;
  const std::string attach = std::string("tmux -L ") + argv[1] + " -C attach -t main >/dev/null";
  FILE* control = ::popen(attach.c_str(), "w");
  if (control == nullptr) return 1;
  const std::string send = std::string("send-keys -t ") + argv[2] + " Enter\n";
  SDL_Event event;
  while (SDL_WaitEvent(&event)) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
      if (SDL_GameControllerOpen(event.cdevice.which) != nullptr) {
        std::printf("ready\n");
        std::fflush(stdout);
      }
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN &&
               event.cbutton.button == SDL_CONTROLLER_BUTTON_A) {
      std::fputs(send.c_str(), control);
      std::fflush(control);
    }
  }
  return 0;
}
