// FakeHost: records calls and answers from the state a test sets.
#include "support/fake_host.hpp"

#include <cstdio>

namespace velkor::test {
namespace {

// "<prefix><n>", built by appending (GCC 12 warns falsely on `"@" + ...`).
std::string id_of(char prefix, int n) {
  // Gives e.g. ('@', 100) → "@100".
  std::string id(1, prefix);
  id += std::to_string(n);
  return id;
}

}  // namespace

// The call is stored before `on_call` runs and before any failure is thrown, so a failing
// operation still shows in `calls`; `op` is copied, not moved, because the failure lookup below
// still needs it.
void FakeHost::record(std::string op, std::string target, std::string arg) {
  calls.push_back({op, std::move(target), std::move(arg)});
  if (on_call) on_call(calls.back());
  // An entry holding a null exception_ptr throws nothing.
  if (auto failure = failures.find(op); failure != failures.end() && failure->second)
    std::rethrow_exception(failure->second);
}

// Drops the read-only queries, keeping order.
std::vector<FakeHost::Call> FakeHost::effects() const {
  std::vector<Call> out;
  for (const Call& call : calls)
    if (call.op != "active" && call.op != "focus" && call.op != "variable" &&
        call.op != "focused_program")
      out.push_back(call);
  return out;
}

std::vector<std::string> FakeHost::sent_to(const std::string& session) const {
  std::vector<std::string> out;
  for (const Call& call : calls)
    if (call.op == "send_text" && call.target == session) out.push_back(call.arg);
  return out;
}

// Each level is set only when every level above it is given: ("w", "", "s") focuses the window
// alone, ("", "t", "s") clears the focus.
void FakeHost::set_focus(const std::string& w, const std::string& t, const std::string& s) {
  current = {};
  if (!w.empty()) current.window = host::Window{w};
  if (!w.empty() && !t.empty()) current.tab = host::Tab{t};
  if (!w.empty() && !t.empty() && !s.empty()) current.session = host::Session{s};
}

bool FakeHost::active() {
  record("active");
  return is_active;
}

asio::awaitable<void> FakeHost::activate() {
  record("activate");
  co_return;
}

asio::awaitable<void> FakeHost::refresh_focus() {
  record("refresh_focus");
  co_return;
}

asio::awaitable<host::Focus> FakeHost::focus() {
  record("focus");
  co_return current;
}

// Tab and session share one number: with `next_id` 100 the focus moves to "@100" and "%100", and
// `next_id` becomes 101.
asio::awaitable<host::Session> FakeHost::create_tab(host::Window window) {
  record("create_tab", window.id);
  const int id = next_id++;
  current.window = window;
  current.tab = host::Tab{id_of('@', id)};
  current.session = host::Session{id_of('%', id)};
  co_return *current.session;
}

// Takes a number from the same counter but leaves the focus where it was.
asio::awaitable<host::Session> FakeHost::split_vertical(host::Session session) {
  record("split_vertical", session.id);
  co_return host::Session{id_of('%', next_id++)};
}

asio::awaitable<void> FakeHost::activate_session(host::Session session) {
  record("activate_session", session.id);
  // Moves the focus only when a tab is focused; otherwise only the call is recorded.
  if (current.tab) current.session = session;
  co_return;
}

asio::awaitable<void> FakeHost::send_text(host::Session session, std::string text) {
  record("send_text", session.id, std::move(text));
  co_return;
}

asio::awaitable<void> FakeHost::send_keys(host::Session session, std::vector<std::string> keys) {
  std::string joined;
  // {"C-c", "Enter"} becomes "C-c Enter".
  for (const std::string& key : keys) joined += (joined.empty() ? "" : " ") + key;
  record("send_keys", session.id, std::move(joined));
  co_return;
}

asio::awaitable<std::optional<std::string>> FakeHost::focused_program() {
  // Recorded with an empty target when no session has the focus.
  record("focused_program", current.session ? current.session->id : std::string());
  if (!current.session) co_return std::nullopt;
  auto vars = variables.find(current.session->id);
  if (vars == variables.end()) co_return std::nullopt;
  auto value = vars->second.find("program");
  if (value == vars->second.end()) co_return std::nullopt;
  co_return value->second;
}

asio::awaitable<std::optional<std::string>> FakeHost::variable(host::Session session,
                                                               std::string name) {
  record("variable", session.id, name);
  auto vars = variables.find(session.id);
  if (vars == variables.end()) co_return std::nullopt;
  auto value = vars->second.find(name);
  if (value == vars->second.end()) co_return std::nullopt;
  co_return value->second;
}

asio::awaitable<void> FakeHost::close_session(host::Session session, bool force) {
  // The flag is recorded as its argument text, so tests compare it like any other call.
  record("close_session", session.id, force ? "force" : "ask");
  co_return;
}

asio::awaitable<void> FakeHost::close_tab(host::Tab tab) {
  record("close_tab", tab.id);
  co_return;
}

asio::awaitable<void> FakeHost::select_adjacent(std::string which) {
  // No target: the argument alone says which neighbour.
  record("select_adjacent", {}, std::move(which));
  co_return;
}

std::ostream& operator<<(std::ostream& out, const FakeHost::Call& call) {
  // Prints as op(target, "arg").
  out << call.op << "(" << call.target << ", \"";
  for (unsigned char c : call.arg) {
    // Bytes below 0x20 and DEL print as \xNN, e.g. a newline as \x0a; every other byte, those
    // above 0x7f too, passes through unchanged.
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out << hex;
    } else {
      out << c;
    }
  }
  return out << "\")";
}

}  // namespace velkor::test
