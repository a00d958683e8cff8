// Small readers of /proc for the benchmarks: CPU time and memory of a
// process, and percentiles of a sample.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace velkor::bench {

// CPU seconds that process `pid` has run, to the nanosecond
// (/proc/<pid>/schedstat; the clock-tick counts of /proc/<pid>/stat are too
// coarse for a process that is idle most of the time).
inline double cpu_seconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  schedstat >> nanoseconds;
  return nanoseconds / 1e9;
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM).
inline long status_kb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

inline double percentile(std::vector<double> sample, double p) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  const size_t index = std::min(sample.size() - 1, static_cast<size_t>(p * sample.size()));
  return sample[index];
}

}  // namespace velkor::bench
