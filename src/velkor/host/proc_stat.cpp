// A process's stat, read from /proc.
#include "velkor/host/proc_stat.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace velkor::host {

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name is in parentheses and may hold anything; the fields
  // after its closing parenthesis are plain numbers.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  ProcStat s;
  long session = 0, tty = 0;
  rest >> state >> s.ppid >> s.pgrp >> session >> tty >> s.tpgid;
  std::string skip;
  for (int i = 0; i < 13 && rest; ++i) rest >> skip;  // flags .. nice, itrealvalue
  rest >> s.start;
  if (!rest) return std::nullopt;
  return s;
}

}  // namespace velkor::host
