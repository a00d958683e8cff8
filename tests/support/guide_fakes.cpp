// Stand-ins around the setup guide for tests.
#include "support/guide_fakes.hpp"

#include <unistd.h>

namespace velkor::test {

std::shared_ptr<menubar::Child> FakeGuideApp::spawn(const std::vector<std::string>& args) const {
  spawned.push_back(args);
  return menubar::spawn_process(test_program, ::getpid());
}

onboarding::WindowFactory fake_windows(std::shared_ptr<FakeWindowLog> log) {
  return [log](const onboarding::WebWindowSpec&,
               std::shared_ptr<onboarding::WebWindowDelegate> delegate) {
    ++log->built;
    return std::make_unique<FakeWindow>(log, std::move(delegate));
  };
}

}  // namespace velkor::test
