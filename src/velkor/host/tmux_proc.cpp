// What runs in a tmux pane, from /proc.
#include "velkor/host/tmux_proc.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "velkor/host/proc_stat.hpp"

namespace velkor::host {
namespace {

std::optional<std::string> proc_command_line(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// Every process for which `keep` holds, with its stat.
template <typename Keep>
std::vector<std::pair<pid_t, ProcStat>> processes(Keep keep) {
  std::vector<std::pair<pid_t, ProcStat>> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (std::optional<ProcStat> s = proc_stat(static_cast<pid_t>(pid)); s && keep(*s))
      out.emplace_back(static_cast<pid_t>(pid), *s);
  }
  return out;
}

// The children of `pid`: from /proc/<pid>/task/<pid>/children (shells are
// single-threaded), else by a look at every process.
std::vector<std::pair<pid_t, ProcStat>> children_of(pid_t pid) {
  const std::string self = std::to_string(pid);
  std::ifstream file("/proc/" + self + "/task/" + self + "/children");
  if (!file) return processes([&](const ProcStat& s) { return s.ppid == pid; });
  std::vector<std::pair<pid_t, ProcStat>> out;
  long child = 0;
  while (file >> child) {
    if (std::optional<ProcStat> s = proc_stat(static_cast<pid_t>(child)); s && s->ppid == pid)
      out.emplace_back(static_cast<pid_t>(child), *s);
  }
  return out;
}

// The youngest child of `shell` that runs in the shell's own group.
std::optional<pid_t> child_in_group(pid_t shell, pid_t group) {
  std::optional<pid_t> best;
  unsigned long long best_start = 0;
  for (const auto& [pid, s] : children_of(shell)) {
    if (s.pgrp != group) continue;
    if (!best || s.start >= best_start) {
      best = pid;
      best_start = s.start;
    }
  }
  return best;
}

std::optional<std::string> proc_name(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(file, name) || name.empty()) return std::nullopt;
  return name;
}

// `read` of the foreground job of the terminal whose first process is
// `pane_pid`: of the foreground group's leader, or of another process of the
// group when the leader cannot be read; when the pane's own process leads
// the group and is a shell, of its youngest child in that group, if any.
std::optional<std::string> read_foreground(pid_t pane_pid, const std::vector<std::string>& shells,
                                           std::optional<std::string> (*read)(pid_t)) {
  std::optional<ProcStat> pane = proc_stat(pane_pid);
  if (!pane || pane->tpgid <= 0) return std::nullopt;
  const pid_t group = pane->tpgid;
  if (group == pane->pgrp) {
    if (runs_a_shell(pane_pid, shells)) {
      if (std::optional<pid_t> child = child_in_group(pane_pid, group)) return read(*child);
    }
    if (group != pane_pid) {
      if (std::optional<std::string> text = read(group)) return text;
    }
    return read(pane_pid);
  }
  if (std::optional<std::string> text = read(group)) return text;
  // The group's leader has gone while others of its group run on.
  auto members = processes([&](const ProcStat& s) { return s.pgrp == group; });
  if (members.empty()) return std::nullopt;
  return read(members.front().first);
}

}  // namespace

std::optional<std::string> foreground_command_line(pid_t pane_pid,
                                                   const std::vector<std::string>& shells) {
  return read_foreground(pane_pid, shells, proc_command_line);
}

std::optional<std::string> foreground_name(pid_t pane_pid, const std::vector<std::string>& shells) {
  return read_foreground(pane_pid, shells, proc_name);
}

bool shell_is_idle(pid_t shell_pid) {
  std::optional<ProcStat> shell = proc_stat(shell_pid);
  if (!shell) return true;  // nothing is left to lose
  return shell->tpgid == shell->pgrp && !child_in_group(shell_pid, shell->pgrp);
}

namespace {

std::string base_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace

bool runs_a_shell(pid_t pid, const std::vector<std::string>& shells) {
  std::error_code ec;
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // A file replaced since the process started it (a package upgrade of the
  // shell) reads as "<path> (deleted)": the process still runs what was at
  // that path, which the path now names again.
  constexpr std::string_view DELETED = " (deleted)";
  if (const std::string text = exe.string(); !ec && text.ends_with(DELETED))
    exe = text.substr(0, text.size() - DELETED.size());
  std::string started_as;
  if (std::optional<std::string> line = proc_command_line(pid)) {
    started_as = base_name(line->substr(0, line->find(' ')));
    if (started_as.starts_with('-')) started_as.erase(0, 1);  // a login shell
  }
  for (const std::string& shell : shells) {
    if (shell.empty()) continue;
    std::error_code ignored;
    const std::filesystem::path resolved = std::filesystem::canonical(shell, ignored);
    if (!ec && !resolved.empty() && resolved == exe) return true;
    if (!started_as.empty() && started_as == base_name(shell) &&
        (ec || resolved.empty()))  // the executable is not ours to read
      return true;
  }
  return false;
}

bool pane_is_idle(pid_t pane_pid, const std::vector<std::string>& shells) {
  if (!proc_stat(pane_pid)) return true;  // nothing is left to lose
  return runs_a_shell(pane_pid, shells) && shell_is_idle(pane_pid);
}

std::vector<std::string> known_shells(const std::string& user_shell,
                                      const std::string& default_shell) {
  std::vector<std::string> out;
  if (!user_shell.empty()) out.push_back(user_shell);
  if (!default_shell.empty()) out.push_back(default_shell);
  std::ifstream file("/etc/shells");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() != '/') continue;
    out.push_back(line.substr(0, line.find_first_of(" \t#")));
  }
  return out;
}

}  // namespace velkor::host
