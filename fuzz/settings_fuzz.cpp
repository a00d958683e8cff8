// Fuzzes the settings loader: the shape pre-scan, then toml++ (built in
// header-only mode here, so that the parser itself is instrumented), then
// the merge over the defaults and the settings table's check. The input is the whole settings file;
// a memfd stands for it, so that the loader reads it exactly as it reads a file and nothing lands
// on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/settings/settings.hpp"

namespace {

const std::string& settings_path() {
  static const std::string path = [] {
    const int fd = ::memfd_create("config.toml", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = settings_path();
  const int fd = std::stoi(path.substr(path.rfind('/') + 1));
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  try {
    // With the problems' lines, as the daemon loads it: every value typed
    // by the settings table's rules.
    std::vector<std::string> problems;
    (void)velkor::load_config_from(path, &problems);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
