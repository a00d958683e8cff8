// FakeHost: a terminal host for tests that records every call and answers
// from state the test sets (focus, session variables, failures to throw).
//
// Thread: the test's one io_context thread.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "velkor/host/terminal_host.hpp"

namespace velkor::test {

class FakeHost : public host::TerminalHost {
 public:
  // One recorded call: the operation's name, its target (a window, tab or
  // session id, empty when none) and its argument (text sent, variable name,
  // menu identifier, "force"/"ask" for closing; empty when none).
  struct Call {
    std::string op;
    std::string target;
    std::string arg;
    bool operator==(const Call&) const = default;
  };

  // Every call, in order.
  std::vector<Call> calls;
  // The calls that change something in the host: every call but `active`,
  // `focus`, `variable` and `focused_program`.
  std::vector<Call> effects() const;
  // The texts sent to `session`, in order.
  std::vector<std::string> sent_to(const std::string& session) const;

  // What `focus()` answers. `create_tab` and `activate_session` move it to the
  // new tab / session, as a terminal does.
  host::Focus current;
  // What `active()` answers.
  bool is_active = true;
  // Session id → variable name → value; a missing entry reads as absent.
  // `focused_program` answers the current session's "program" entry.
  std::map<std::string, std::map<std::string, std::string>> variables;
  // Operation name → error thrown by that operation (after it is recorded).
  std::map<std::string, std::exception_ptr> failures;
  // Called after each call is recorded (and before a failure is thrown), so
  // that a test can change the state as the host would.
  std::function<void(const Call&)> on_call;
  // Ids given to the next new tab and session: "@<n>" and "%<n>".
  int next_id = 100;

  // Sets the focus to window `w`, tab `t` and session `s` (empty = absent).
  void set_focus(const std::string& w, const std::string& t, const std::string& s);

  bool active() override;
  asio::awaitable<void> activate() override;
  asio::awaitable<void> refresh_focus() override;
  asio::awaitable<host::Focus> focus() override;
  asio::awaitable<host::Session> create_tab(host::Window window) override;
  asio::awaitable<host::Session> split_vertical(host::Session session) override;
  asio::awaitable<void> activate_session(host::Session session) override;
  asio::awaitable<void> send_text(host::Session session, std::string text) override;
  // Recorded as "send_keys" with the keys joined by single spaces.
  asio::awaitable<void> send_keys(host::Session session, std::vector<std::string> keys) override;
  asio::awaitable<std::optional<std::string>> focused_program() override;
  asio::awaitable<std::optional<std::string>> variable(host::Session session,
                                                       std::string name) override;
  asio::awaitable<void> close_session(host::Session session, bool force) override;
  asio::awaitable<void> close_tab(host::Tab tab) override;
  asio::awaitable<void> select_adjacent(std::string which) override;

 private:
  void record(std::string op, std::string target = {}, std::string arg = {});
};

// Prints a call readably (control bytes escaped) in test failure messages.
std::ostream& operator<<(std::ostream& out, const FakeHost::Call& call);

}  // namespace velkor::test
