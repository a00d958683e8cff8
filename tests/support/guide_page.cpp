/*
 * Evaluates a script in the guide's open window, running the toolkit's main loop until the
 * callback delivers its value or the time runs out.
 */
#include "support/guide_page.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "velkor/desktop/toolkit.hpp"

namespace velkor::test {

std::string page_eval(onboarding::Guide& guide, const std::string& script, double seconds) {
  if (!guide.window) return "";
  bool done = false;
  std::string result;
  guide.window->evaluate_with_result(script, [&](std::string value) {
    result = std::move(value);
    done = true;
  });
  EXPECT_TRUE(desktop::run_main_loop_until([&] { return done; }, seconds));
  return result;
}

}  // namespace velkor::test
