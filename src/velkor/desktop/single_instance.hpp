// One menu bar app per user. The first app owns the name `fr.brisel.Brisel`
// on the session bus and serves, on the object `/fr/brisel/Brisel`, the
// interface `fr.brisel.Brisel` with two methods without arguments: `Show`
// (shows the running app to the user) and `Quit` (quits it as its menu
// entry does, after the reply). A later app finds the name taken, calls
// `Show` and ends. Only callers of the same user are served.
//
// Thread: main thread; the actions run on the main thread's event loop.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace velkor::desktop {

inline constexpr std::string_view APP_BUS_NAME = "fr.brisel.Brisel";
inline constexpr std::string_view APP_OBJECT_PATH = "/fr/brisel/Brisel";
inline constexpr std::string_view APP_INTERFACE = "fr.brisel.Brisel";

class SingleInstance {
 public:
  enum class Role {
    kFirst,   // this app owns the name
    kSecond,  // another app owns it
    kNoBus,   // no session bus: nothing to share the name on
  };

  // Connects to the session bus, serves the object and asks for the name.
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  // In the first app: what `Show` and `Quit` do. Calls that come before
  // this are answered and do nothing.
  void serve(std::function<void()> show, std::function<void()> quit);

  // In a later app: asks the first one to show itself; returns whether it
  // answered.
  bool show_other();

  struct State;

 private:
  Role role_ = Role::kNoBus;
  std::unique_ptr<State> state_;
};

}  // namespace velkor::desktop
