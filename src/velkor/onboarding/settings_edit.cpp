// The rewrite of `projects_root`, written by hand because it edits lines of
// the user's file and must leave every other byte of them alone, which a
// TOML library that parses and prints again would not.
#include "velkor/onboarding/settings_edit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "velkor/desktop/child.hpp"
#include "velkor/onboarding/atomic_file.hpp"
#include "velkor/paths.hpp"
#include "velkor/toml_edit.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

// Newline and CR are left out because `split_lines` has already cut the text at them.
bool white(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// "\s*projects_root\s*=" at the start of `line`.
bool is_projects_root_line(std::string_view line) {
  constexpr std::string_view KEY = "projects_root";
  size_t i = 0;
  while (i < line.size() && white(line[i])) ++i;
  if (line.substr(i, KEY.size()) != KEY) return false;
  i += KEY.size();
  while (i < line.size() && white(line[i])) ++i;
  return i < line.size() && line[i] == '=';
}

// CR LF counts as one break. Text after the last break is kept, but no empty line follows a final
// break: "a\r\nb\rc\n" gives ["a","b","c"] and empty text gives none.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// The text is valid when `to_valid_utf8` returns it unchanged.
bool valid_utf8(std::string_view text) { return desktop::to_valid_utf8(text) == text; }

// The whole settings file, or the empty text when there is none.
std::string read_settings(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file reads as empty text, so `set_projects_root` creates one holding only the new
    // line; any other failure throws.
    if (errno == ENOENT) return {};
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  if (!valid_utf8(text)) throw std::runtime_error(path.string() + " is not UTF-8 text");
  return text;
}

}  // namespace

std::string shorten_home(std::string_view folder, std::string_view home) {
  // The home folder as a path text, without a trailing "/" (but "/" stays).
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (folder == home) return "~";
  if (folder.size() > home.size() && folder.starts_with(home) && folder[home.size()] == '/' &&
      home != "/") {
    return "~" + std::string(folder.substr(home.size()));
  }
  return std::string(folder);
}

std::string projects_root_line(std::string_view folder) {
  if (!valid_utf8(folder))
    throw std::runtime_error("the folder's name is not UTF-8: " + std::string(folder));
  return "projects_root = " + toml_string(folder);
}

std::string replace_projects_root(std::string_view text, std::string_view line) {
  std::vector<std::string> lines = split_lines(text);
  bool replaced = false;
  for (std::string& existing : lines) {
    if (is_projects_root_line(existing)) {
      existing = line;
      replaced = true;
      break;
    }
  }
  // Only the first matching line is replaced, and later ones stay. With no match, the line goes
  // first, ahead of any table header.
  if (!replaced) lines.insert(lines.begin(), std::string(line));
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

void set_projects_root(const std::string& folder) {
  // The file is read and rewritten in memory before any folder is created, so a read or UTF-8
  // error leaves the disk untouched.
  const std::string line = projects_root_line(shorten_home(folder, paths().home.string()));
  const fs::path& path = paths().CONFIG_PATH;
  const std::string text = replace_projects_root(read_settings(path), line);
  fs::create_directories(path.parent_path());
  write_file_atomically(path, text);
}

}  // namespace velkor::onboarding
