// Output lines: the daemon's only way to talk. Every line is UTF-8, ended by
// a newline and flushed at once, so that a reader on the other end of a pipe
// sees it as it happens. The lock message alone goes to standard error.
//
// Thread: the daemon is single-threaded; these functions may be called from
// any one thread at a time. A test may redirect the lines to a sink.
#pragma once

#include <functional>
#include <string_view>

namespace velkor {

// The prefix of every line but the controller test's button lines.
inline constexpr std::string_view LINE_PREFIX = "[velkor] ";

// Writes `text` and a newline to standard output, at once. A line that cannot
// be written (the reader of the pipe is gone) ends the process.
void write_line(std::string_view text);

// Writes `text` and a newline to standard error, at once.
void write_error_line(std::string_view text);

// Where lines go instead of standard output; empty = standard output.
using LineSink = std::function<void(std::string_view)>;

// Replaces the sink for standard-output lines and returns the previous one.
// For tests only.
LineSink set_line_sink_for_testing(LineSink sink);

}  // namespace velkor
