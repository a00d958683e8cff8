// The floors of the daemon's idle cost: a loop that does nothing but sleep
// 5 ms per pass, as the drive loop's wait did; with `--sdl`, the same loop
// also pumping SDL's game-controller events each pass, the least that a
// loop driving a controller without a device node must do.
#include <SDL.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const bool sdl = argc > 1 && std::strcmp(argv[1], "--sdl") == 0;
  if (sdl) {
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    if (SDL_Init(0) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return 1;
  }
  const timespec pass{0, 5'000'000};
  for (;;) {
    nanosleep(&pass, nullptr);
    if (sdl) {
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
  }
}
