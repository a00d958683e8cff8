// Waiting for a condition in a test: the one way to wait without sleeping
// and hoping. Thread: the calling one.
#pragma once

#include <chrono>
#include <functional>

namespace velkor::test {

// Calls `check` every 20 ms until it returns true, up to `timeout`; returns
// its last answer. The default is generous: it only sets how long a failing
// test takes on a loaded machine.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velkor::test
