// Helpers for tests of asynchronous code on one io_context: run a task to
// its end (on the test's thread, or on a loop another thread runs), and
// collect the output lines written meanwhile.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/output.hpp"

namespace velkor::test {

// Runs `task` and every task it starts until the loop has no work left.
template <typename T>
T run_all(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

// Runs `task` on `io`, whose loop another thread runs, and returns its
// result (or throws its error). Throws std::runtime_error when the task has
// not finished within 30 s.
template <typename T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    throw std::runtime_error("the loop did not finish the task");
  return result.get();
}

// Collects the output lines written while it lives.
class LineCapture {
 public:
  LineCapture() {
    previous_ =
        set_line_sink_for_testing([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LineCapture() { set_line_sink_for_testing(previous_); }
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;
  std::vector<std::string> lines;

 private:
  LineSink previous_;
};

}  // namespace velkor::test
