// The floor of the daemon's idle cost: a loop that does nothing but sleep
// 5 ms per pass, as the drive loop's wait does.
#include <time.h>

int main() {
  const timespec pass{0, 5'000'000};
  for (;;) nanosleep(&pass, nullptr);
}
