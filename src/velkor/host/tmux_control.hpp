// The reply parser of tmux's control mode (`tmux -C`): a pure function of
// the bytes the control client writes, with no I/O of its own.
//
// Protocol: tmux answers each command with one block, `%begin <time>
// <number> <flags>`, the output lines, then `%end <time> <number> <flags>`
// (success) or `%error …` (failure) with the same number. Flags bit 1 marks
// a block that answers a command of this client. Any other line outside a
// block is a notification (`%client-session-changed …`, `%exit`, …).
//
// Thread: one parser is used by one thread at a time; it keeps only the
// partial line and the open block between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkor::host::tmux_control {

// The answer to one command.
struct Reply {
  std::string number;   // the block's command number
  bool ours = false;    // flagged as answering a command of this client
  bool failed = false;  // ended by %error
  std::vector<std::string> lines;
  bool operator==(const Reply&) const = default;
};

// A line outside any block.
struct Notification {
  std::string line;
  bool operator==(const Notification&) const = default;
};

using Event = std::variant<Reply, Notification>;

// The longest line kept; the rest of a longer line is dropped, so that a
// client that never writes a newline cannot grow the buffer without end.
inline constexpr size_t MAX_LINE_BYTES = 1 << 20;

class Parser {
 public:
  // Takes the next bytes as read from the client, in any pieces; returns the
  // events that they complete, in order. A carriage return before a newline
  // is dropped.
  std::vector<Event> feed(std::string_view bytes);
  // Takes one whole line (without its newline).
  std::vector<Event> line(std::string text);

 private:
  std::string partial_;
  bool in_block_ = false;
  Reply block_;
};

// Splits `line` into at most `count` fields at single spaces; the last
// field keeps any further spaces.
std::vector<std::string> fields(std::string_view line, size_t count);

}  // namespace velkor::host::tmux_control
