// The control-mode reply parser.
#include "velkor/host/tmux_control.hpp"

namespace velkor::host::tmux_control {

// Stops splitting once count minus one fields are taken, so the last field keeps its spaces:
// fields("a b c d e", 4) gives "a", "b", "c", "d e". An empty line gives one empty field.
std::vector<std::string> fields(std::string_view line, size_t count) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < count) {
    const size_t space = line.find(' ', start);
    if (space == std::string_view::npos) break;
    out.emplace_back(line.substr(start, space - start));
    start = space + 1;
  }
  out.emplace_back(line.substr(start));
  return out;
}

std::vector<Event> Parser::feed(std::string_view bytes) {
  std::vector<Event> events;
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    // Bytes past MAX_LINE_BYTES are dropped, but the newline still ends the line, so the next line
    // starts clean.
    if (partial_.size() < MAX_LINE_BYTES)
      partial_.append(piece.substr(0, MAX_LINE_BYTES - partial_.size()));
    if (newline == std::string_view::npos) break;
    bytes.remove_prefix(newline + 1);
    // A moved-from string is valid but not necessarily empty, hence the clear.
    std::string text = std::move(partial_);
    partial_.clear();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    for (Event& e : line(std::move(text))) events.push_back(std::move(e));
  }
  return events;
}

std::vector<Event> Parser::line(std::string text) {
  std::vector<Event> events;
  if (in_block_) {
    const bool end = text.starts_with("%end ");
    if (end || text.starts_with("%error ")) {
      std::vector<std::string> f = fields(text, 4);
      // f[2] is the command number after the tag and the time. A close with another number stays
      // an output line of the open block.
      if (f.size() >= 3 && f[2] == block_.number) {
        in_block_ = false;
        block_.failed = !end;
        events.emplace_back(std::move(block_));
        block_ = Reply{};
        return events;
      }
    }
    block_.lines.push_back(std::move(text));
    return events;
  }
  if (text.starts_with("%begin ")) {
    std::vector<std::string> f = fields(text, 4);
    // A %begin without flags opens no block and yields nothing.
    if (f.size() < 4) return events;
    in_block_ = true;
    block_ = Reply{};
    block_.number = f[2];
    const std::string& flags = f[3];
    // The block is ours only when flags is all digits and its last digit is odd, meaning bit 1 is
    // set: "1" is ours, while "10" and "" are not.
    block_.ours = !flags.empty() && flags.find_first_not_of("0123456789") == std::string::npos &&
                  ((flags.back() - '0') & 1) != 0;
    return events;
  }
  events.emplace_back(Notification{std::move(text)});
  return events;
}

}  // namespace velkor::host::tmux_control
