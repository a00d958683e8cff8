// A guide in a process of its own, for tests that need the process itself to
// be a packaged run (or not): runs each argument, a command's JSON text,
// through `Guide::handle` and prints every event its page would be given,
// one script expression a line.
#include <iostream>
#include <memory>

#include "support/guide_fakes.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/guide.hpp"

int main(int argc, char** argv) {
  velkor::test::FakeGuideApp app;
  auto log = std::make_shared<velkor::test::FakeWindowLog>();
  velkor::onboarding::Guide guide(app, velkor::test::fake_windows(log));
  guide.window = std::make_unique<velkor::test::FakeWindow>(log, nullptr);
  for (int i = 1; i < argc; ++i) {
    guide.handle(argv[i]);
    bool drained = false;
    velkor::desktop::call_on_main([&] { drained = true; });
    velkor::desktop::run_main_loop_until([&] { return drained; }, 60);
  }
  for (const std::string& script : log->evaluated) std::cout << script << "\n";
  return 0;
}
