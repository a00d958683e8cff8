// The processes below a process, read from /proc.
#include "support/process_tree.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace velkor::test {
namespace fs = std::filesystem;

// Reads every process once into a flat list, then walks it with a stack of pids whose children are
// still to be found.
std::vector<ProcessEntry> descendants(pid_t root) {
  std::vector<ProcessEntry> all;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries in /proc are processes; names like self are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended while it was read
    }
    // The name lies between the first '(' and the last ')' and may hold either: "12 (a) b) S 1"
    // gives name "a) b", state 'S', parent 1.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry process{static_cast<pid_t>(std::stoi(name)), 0, 0,
                         text.substr(open + 1, close - open - 1)};
    // A line whose state and parent do not parse is skipped.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &process.state, &process.parent) != 2) {
      continue;
    }
    all.push_back(process);
  }
  std::vector<ProcessEntry> found;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const ProcessEntry& process : all) {
      // Root itself is never reported.
      if (process.parent == parent && process.pid != root) {
        found.push_back(process);
        frontier.push_back(process.pid);
      }
    }
  }
  return found;
}

std::vector<ProcessEntry> running_descendants(pid_t root) {
  std::vector<ProcessEntry> found = descendants(root);
  // A 'Z' process has ended and only waits to be reaped.
  std::erase_if(found, [](const ProcessEntry& process) { return process.state == 'Z'; });
  return found;
}

std::string describe(const std::vector<ProcessEntry>& processes) {
  std::string text;
  for (const ProcessEntry& process : processes) {
    if (!text.empty()) text += ' ';
    // E.g. sh(12) cat(13,Z).
    text +=
        process.name + "(" + std::to_string(process.pid) + (process.state == 'Z' ? ",Z" : "") + ")";
  }
  return text;
}

}  // namespace velkor::test
