// Small readers of /proc for the benchmarks: CPU time and memory of a
// process, and percentiles of a sample.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Voluntary context switches of every thread of process `pid`: how often it
// went to sleep, that is how often it woke up.
inline long voluntary_switches(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) total += std::stol(line.substr(key.size()));
    }
  }
  return total;
}

struct Idle {
  double cpu;      // % of one core
  double wakeups;  // per second
};

// The CPU and wake-ups of each process over the same `span`.
inline std::vector<Idle> measure_idle(const std::vector<pid_t>& pids,
                                      std::chrono::seconds span) {
  std::vector<double> cpu;
  std::vector<long> switches;
  for (pid_t pid : pids) {
    cpu.push_back(cpu_seconds(pid));
    switches.push_back(voluntary_switches(pid));
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<Idle> result;
  for (size_t i = 0; i < pids.size(); ++i) {
    result.push_back({100.0 * (cpu_seconds(pids[i]) - cpu[i]) / wall,
                      static_cast<double>(voluntary_switches(pids[i]) - switches[i]) / wall});
  }
  return result;
}

inline double percentile(std::vector<double> sample, double p) {
  if (sample.empty()) return 0;
  std::sort(sample.begin(), sample.end());
  const size_t index = std::min(sample.size() - 1, static_cast<size_t>(p * sample.size()));
  return sample[index];
}

}  // namespace velkor::bench
