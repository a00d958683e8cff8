// Output lines written with write(2) straight to the descriptor: no stdio
// buffer can hold a line back, and a line is one write when it fits.
#include "velkor/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace velkor {
namespace {

LineSink& sink() {
  static LineSink the_sink;
  return the_sink;
}

void write_all(int fd, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reader is gone (EPIPE with SIGPIPE ignored) or the stream is
      // broken: a daemon that cannot report has nothing left to do.
      ::_exit(1);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void write_line(std::string_view text) {
  if (sink()) {
    sink()(text);
    return;
  }
  write_all(STDOUT_FILENO, text);
}

void write_error_line(std::string_view text) { write_all(STDERR_FILENO, text); }

LineSink set_line_sink_for_testing(LineSink new_sink) {
  return std::exchange(sink(), std::move(new_sink));
}

}  // namespace velkor
