// TmuxHost's bells: the subscription that reports the windows that rang,
// its reports read, and the move to the next window that rang.
#include "velkor/host/tmux_alerts.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <utility>

#include "velkor/host/tmux_control.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/host/tmux_host_state.hpp"
#include "velkor/output.hpp"

namespace velkor::host {
namespace tmux_alerts {

namespace {

// Ends each window's entry in the report; see subscribe_command.
constexpr char ENTRY_END = '\t';

}  // namespace

std::string subscribe_command() {
  // A subscription of the client's session (no pane or window named) whose
  // format loops over every session and window, so that a bell anywhere on
  // the server is heard, whichever session the control client shows.
  return "refresh-client -B '" + std::string(SUBSCRIPTION) +
         "::#{S:#{W:#{?window_bell_flag,#{session_id}:#{window_id}:#{window_index}:"
         "#{session_name}" +
         ENTRY_END + ",}}}'";
}

std::optional<std::vector<Alert>> parse_report(std::string_view line) {
  // %subscription-changed <name> <session> <window> <index> <pane> ... : <value>
  constexpr std::string_view HEAD = "%subscription-changed ";
  if (!line.starts_with(HEAD)) return std::nullopt;
  const std::vector<std::string> head = tmux_control::fields(line.substr(HEAD.size()), 2);
  if (head.size() < 2 || head[0] != SUBSCRIPTION) return std::nullopt;
  const size_t colon = line.find(" : ");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 3);
  std::vector<Alert> alerts;
  while (!value.empty()) {
    const size_t end = value.find(ENTRY_END);
    // <session id>:<window id>:<window index>:<session name>
    std::string_view entry = value.substr(0, end);
    std::vector<std::string_view> f;
    for (size_t colon; f.size() < 3 && (colon = entry.find(':')) != std::string_view::npos;) {
      f.push_back(entry.substr(0, colon));
      entry.remove_prefix(colon + 1);
    }
    f.push_back(entry);
    if (f.size() == 4 && f[1].starts_with('@'))
      alerts.push_back(
          Alert{.tab = std::string(f[1]), .label = std::string(f[3]) + ":" + std::string(f[2])});
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return alerts;
}

}  // namespace tmux_alerts

namespace {

// Subscribes the control client of the connection just made. A refusal is
// said once per daemon; a connection lost meanwhile subscribes again when
// it is made again. Touches the host only before its first wait: the host
// may be gone once tmux answers.
asio::awaitable<void> subscribe(TmuxHost* host, std::shared_ptr<TmuxHostState> state) {
  if (state->closing) co_return;
  try {
    co_await host->command(tmux_alerts::subscribe_command());
  } catch (const ApiCallError& error) {
    if (state->closing || !state->connection) co_return;
    if (!std::exchange(state->alerts_refusal_said, true))
      write_line(std::string(tmux_alerts::REFUSED_LINE_PREFIX) + error.what());
  }
}

}  // namespace

void TmuxHost::watch_alerts(AlertsChanged changed) {
  state_->alerts_changed = std::move(changed);
  std::weak_ptr<TmuxHostState> weak = state_;
  state_->on_attach = [this, weak] {
    if (std::shared_ptr<TmuxHostState> state = weak.lock())
      asio::co_spawn(state->executor, subscribe(this, state), asio::detached);
  };
  if (connected()) state_->on_attach();
}

asio::awaitable<void> TmuxHost::next_alert() {
  std::optional<TmuxClient> client = co_await current();
  if (!client || client->session.empty()) co_return;
  // The windows with an alert flag, as next-window -a reads them.
  const std::vector<std::string> lines = co_await command(
      "list-windows -a -f "
      "'#{||:#{window_bell_flag},#{||:#{window_activity_flag},#{window_silence_flag}}}' "
      "-F '#{session_id} #{window_id}'");
  std::optional<std::string> elsewhere;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = tmux_control::fields(line, 2);
    if (f.size() < 2) continue;
    if (f[0] == client->session) {
      // tmux's own order within the client's session: the next one after
      // the current window, round the end.
      co_await command("next-window -a -t " + tmux_word(client->session));
      co_return;
    }
    if (!elsewhere) elsewhere = f[0] + ":" + f[1];
  }
  if (elsewhere)
    co_await command("switch-client -c " + tmux_word(client->name) + " -t " +
                     tmux_word(*elsewhere));
}

}  // namespace velkor::host
