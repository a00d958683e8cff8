// Stand-ins around the setup guide for tests.
#include "support/guide_fakes.hpp"

#include <unistd.h>

#include "velkor/desktop/spawn.hpp"

namespace velkor::test {

std::shared_ptr<desktop::Child> FakeGuideApp::spawn(const std::vector<std::string>& args) const {
  spawned.push_back(args);
  if (test_stdin < 0) return desktop::spawn_process(test_program, ::getpid());
  // The child inherits standard input: lend it `test_stdin` for the start.
  const int saved = ::dup(0);
  ::dup2(test_stdin, 0);
  std::shared_ptr<desktop::Child> child;
  try {
    child = desktop::spawn_process(test_program, ::getpid());
  } catch (...) {
    ::dup2(saved, 0);
    ::close(saved);
    throw;
  }
  ::dup2(saved, 0);
  ::close(saved);
  return child;
}

onboarding::WindowFactory fake_windows(std::shared_ptr<FakeWindowLog> log) {
  return [log](const onboarding::WebWindowOptions&,
               std::shared_ptr<onboarding::WebWindowDelegate> delegate) {
    ++log->built;
    return std::make_unique<FakeWindow>(log, std::move(delegate));
  };
}

}  // namespace velkor::test
