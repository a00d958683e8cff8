// Downloads an update image the way `install` does (streamed to disk through
// the pinned-CA HTTPS client) and prints the seconds it took and the peak
// resident memory of the process:
//   update_download_bench <url> <ca file> <output file>
//   -> "<seconds> <peak KiB>"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "velkor/updater/https.hpp"
#include "velkor/updater/options.hpp"

int main(int argc, char** argv) {
  using namespace velkor::updater;
  if (argc != 4) {
    std::fprintf(stderr, "usage: update_download_bench URL CA_FILE OUTPUT\n");
    return 2;
  }
  try {
    const Limits limits{std::chrono::seconds(60), std::chrono::seconds(60), IMAGE_MAX_BYTES};
    const auto start = std::chrono::steady_clock::now();
    https_download(argv[1], argv[3], Tls{argv[2]}, limits);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %ld\n", took.count(), usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_download_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
