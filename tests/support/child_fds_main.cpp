// A child for supervisor tests: prints the number of every descriptor it
// has open (one a line), then the VELKOR_PARENT_PID it was given, and exits.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;
    std::printf("%s\n", entry->d_name);
  }
  ::closedir(dir);
  const char* parent = std::getenv("VELKOR_PARENT_PID");
  std::printf("VELKOR_PARENT_PID=%s\n", parent != nullptr ? parent : "(unset)");
  return 0;
}
