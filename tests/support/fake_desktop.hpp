// FakeDesktop: a private X server (Xvfb) on which the test plays the window
// manager: it makes top-level windows owned by given processes and sets the
// root's _NET_CLIENT_LIST and _NET_ACTIVE_WINDOW, and hears the activation
// requests a pager sends. DISPLAY names it while the object lives.
//
// Thread: the test's thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velkor::test {

// Not copyable: it owns its server (through `impl_`).
class FakeDesktop {
 public:
  FakeDesktop();
  ~FakeDesktop();

  const std::string& display() const;
  // A new top-level window whose _NET_WM_PID is `pid`; listed in
  // _NET_CLIENT_LIST.
  unsigned long window_of(pid_t pid);
  // Sets _NET_ACTIVE_WINDOW.
  void activate(unsigned long window);
  // From now on, hears the requests to activate a window (as the window
  // manager does: the root's substructure redirected to us).
  void hear_activation_requests();
  // The window of the next activation request heard, waiting for one up to
  // a generous deadline; 0 when none came. Does not activate it.
  unsigned long next_activation_request();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::test
