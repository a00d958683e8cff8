// TmuxHost's bells: the subscription that reports the windows that rang,
// its reports read, and the move to the next window that rang.
#include "velkor/host/tmux_alerts.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <utility>

#include "velkor/host/active_window_watch.hpp"
#include "velkor/host/terminal_window.hpp"
#include "velkor/host/tmux_control.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/host/tmux_host_state.hpp"
#include "velkor/output.hpp"

namespace velkor::host {
namespace tmux_alerts {

namespace {

// Ends each part of a window's entry in the report; see subscribe_command.
constexpr char ENTRY_END = '\t';

std::string hook_name(std::string_view hook) {
  return "'" + std::string(hook) + "[" + std::to_string(HOOK_INDEX) + "]'";
}

// The hooks of tmux_alerts.hpp and the option command each runs. A client's
// hook names its client in `hook_client`; tmux names a client without a
// terminal, as a control client is, "client-<pid>", and a person's client by
// its terminal ("/dev/pts/3"): a control client's move sees nothing.
struct Hook {
  std::string_view name;
  std::string_view command;
};
const Hook HOOKS[] = {
    {"alert-bell", "set-option -wF @brisel-bell \"#{e|+:0#{@brisel-bell},1}\""},
    {"session-window-changed", "set-option -wF @brisel-seen \"#{@brisel-bell}\""},
    {"client-session-changed",
     "set-option -wF @brisel-seen "
     "\"#{?#{m:client-*,#{hook_client}},#{@brisel-seen},#{@brisel-bell}}\""},
    {"client-attached",
     "set-option -wF @brisel-seen "
     "\"#{?#{m:client-*,#{hook_client}},#{@brisel-seen},#{@brisel-bell}}\""},
};

}  // namespace

std::string waiting_format(bool any_flag) {
  const std::string flags =
      any_flag ? "#{||:#{window_bell_flag},#{||:#{window_activity_flag},#{window_silence_flag}}}"
               : "#{window_bell_flag}";
  return "#{||:" + flags + ",#{!=:#{" + std::string(BELLS_OPTION) + "},#{" +
         std::string(SEEN_OPTION) + "}}}";
}

std::string subscribe_command() {
  // A subscription of the client's session (no pane or window named) whose
  // format loops over every session and window, so that a bell anywhere on
  // the server is heard, whichever session the control client shows.
  // Each entry starts with the window's bell count, so that every bell
  // changes the report: tmux reports a value only when it differs from the
  // last one it sent, and a window seen and rung again within its second
  // would otherwise read the same.
  return "refresh-client -B '" + std::string(SUBSCRIPTION) + "::#{S:#{W:#{?" +
         waiting_format(false) + ",#{" + std::string(BELLS_OPTION) +
         "}:#{session_id}:#{window_id}:#{window_index}:#{session_name}" + ENTRY_END +
         "#{window_name}" + ENTRY_END + ",}}}'";
}

std::vector<std::string> hook_commands() {
  std::vector<std::string> lines;
  for (const Hook& hook : HOOKS)
    lines.push_back("set-hook -g " + hook_name(hook.name) + " '" + std::string(hook.command) + "'");
  return lines;
}

std::vector<std::string> unhook_commands() {
  std::vector<std::string> lines;
  for (const Hook& hook : HOOKS) lines.push_back("set-hook -gu " + hook_name(hook.name));
  return lines;
}

std::string mark_seen_command(const std::string& target) {
  return "set-option -wF -t " + tmux_word(target) + " " + std::string(SEEN_OPTION) + " '#{" +
         std::string(BELLS_OPTION) + "}'";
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
    // <bells>:<session id>:<window id>:<window index>:<session name> TAB
    // <window name> TAB
    const size_t end = value.find(ENTRY_END);
    std::string_view entry = value.substr(0, end);
    std::string_view name;
    if (end != std::string_view::npos) {
      value.remove_prefix(end + 1);
      const size_t name_end = value.find(ENTRY_END);
      name = value.substr(0, name_end);
      value.remove_prefix(name_end == std::string_view::npos ? value.size() : name_end + 1);
    } else {
      value = {};
    }
    std::vector<std::string_view> f;
    for (size_t colon; f.size() < 4 && (colon = entry.find(':')) != std::string_view::npos;) {
      f.push_back(entry.substr(0, colon));
      entry.remove_prefix(colon + 1);
    }
    f.push_back(entry);
    if (f.size() != 5 || !f[2].starts_with('@')) continue;
    std::string label = std::string(f[4]) + ":" + std::string(f[3]);
    if (!name.empty()) label += " (" + std::string(name) + ")";
    alerts.push_back(Alert{.tab = std::string(f[2]), .label = std::move(label)});
  }
  return alerts;
}

}  // namespace tmux_alerts

namespace {

// Subscribes the control client of the connection just made and sets our
// hooks. Each refusal is said once per daemon; a connection lost meanwhile
// subscribes again when it is made again. Looks at the state after each
// wait before it touches the host: the host may be gone once tmux answers.
asio::awaitable<void> subscribe(TmuxHost* host, std::shared_ptr<TmuxHostState> state) {
  if (state->closing) co_return;
  try {
    co_await host->command(tmux_alerts::subscribe_command());
  } catch (const ApiCallError& error) {
    if (state->closing || !state->connection) co_return;
    if (!std::exchange(state->alerts_refusal_said, true))
      write_line(std::string(tmux_alerts::REFUSED_LINE_PREFIX) + error.what());
    co_return;
  }
  if (state->closing || !state->connection) co_return;
  std::vector<std::string> hooks = tmux_alerts::hook_commands();
  try {
    co_await host->commands(std::move(hooks));
    state->hooked = true;
  } catch (const ApiCallError& error) {
    if (state->closing || !state->connection) co_return;
    // Those set before the refusal are removed at the end all the same.
    state->hooked = true;
    if (!std::exchange(state->hooks_refusal_said, true))
      write_line(std::string(tmux_alerts::NO_HOOK_LINE_PREFIX) + error.what());
  }
}

}  // namespace

asio::awaitable<std::vector<std::string>> TmuxHost::looked_at() {
  std::vector<std::string> windows;
  if (!terminal_window::desktop_available()) co_return windows;
  const std::vector<TmuxClient> all = co_await clients();
  std::vector<pid_t> pids;
  for (const TmuxClient& c : all) pids.push_back(c.pid);
  for (size_t i : terminal_window::clients_in_active_window(pids)) windows.push_back(all[i].window);
  co_return windows;
}

void TmuxHost::review(std::optional<std::vector<Alert>> report) {
  // A report not reviewed yet is fresher than the last one heard.
  if (report)
    state_->report = std::move(report);
  else if (!state_->report)
    state_->report = state_->waiting;
  if (std::exchange(state_->reviewing, true)) return;
  asio::co_spawn(state_->executor, reviews(this, state_), asio::detached);
}

asio::awaitable<void> TmuxHost::reviews(TmuxHost* host, std::shared_ptr<TmuxHostState> state) {
  while (state->report && !state->closing) {
    std::vector<Alert> alerts = std::move(*state->report);
    state->report.reset();
    // A bell where the person is looking neither waits nor rumbles: the
    // window is seen at once. The host may be gone once tmux answers.
    if (!alerts.empty()) {
      std::vector<std::string> looked;
      try {
        looked = co_await host->looked_at();
      } catch (const ApiCallError&) {
        // Neither tmux nor the desktop could tell this time: every bell
        // counts.
      }
      if (state->closing) break;
      for (auto it = alerts.begin(); it != alerts.end();) {
        if (std::find(looked.begin(), looked.end(), it->tab) == looked.end()) {
          ++it;
          continue;
        }
        const std::string seen = tmux_alerts::mark_seen_command(it->tab);
        try {
          co_await host->command(seen);
        } catch (const ApiCallError&) {
        }
        if (state->closing) break;
        it = alerts.erase(it);
      }
      if (state->closing) break;
    }
    state->waiting = alerts;
    // While a window waits, the person's coming back to its terminal is
    // heard the moment it happens.
    if (alerts.empty()) {
      state->active_watch.reset();
    } else if (!state->active_watch) {
      std::weak_ptr<TmuxHostState> weak = state;
      state->active_watch = watch_active_window(state->executor, [host, weak] {
        if (std::shared_ptr<TmuxHostState> alive = weak.lock(); alive && !alive->closing)
          host->review(std::nullopt);
      });
    }
    if (state->alerts_changed) state->alerts_changed(std::move(alerts));
  }
  state->reviewing = false;
}

void TmuxHost::watch_alerts(AlertsChanged changed) {
  state_->alerts_changed = std::move(changed);
  std::weak_ptr<TmuxHostState> weak = state_;
  state_->reported = [this, weak](std::vector<Alert> report) {
    if (std::shared_ptr<TmuxHostState> state = weak.lock(); state && !state->closing)
      review(std::move(report));
  };
  state_->on_attach = [this, weak] {
    if (std::shared_ptr<TmuxHostState> state = weak.lock())
      asio::co_spawn(state->executor, subscribe(this, state), asio::detached);
  };
  if (connected()) state_->on_attach();
}

asio::awaitable<void> TmuxHost::seen_in_view() {
  // Nothing waits (as the last report tells): nothing to ask tmux.
  if (state_->waiting.empty()) co_return;
  const std::optional<TmuxClient> client = co_await viewed();
  if (!client || client->window.empty()) co_return;
  if (std::find_if(state_->waiting.begin(), state_->waiting.end(), [&](const Alert& alert) {
        return alert.tab == client->window;
      }) != state_->waiting.end())
    co_await command(tmux_alerts::mark_seen_command(client->window));
}

asio::awaitable<void> TmuxHost::next_alert() {
  const std::optional<TmuxClient> client = co_await viewed();
  if (!client || client->session.empty() || client->window.empty()) co_return;
  // The windows that wait, as `next-window -a` reads the flags and as the
  // bell counts tell, and the window in view, in tmux's order.
  const std::vector<std::string> lines = co_await command(
      "list-windows -a -f " +
      tmux_word("#{||:" + tmux_alerts::waiting_format(true) + ",#{==:#{window_id}," +
                client->window + "}}") +
      " -F " +
      tmux_word("#{session_id} #{window_id} #{window_index} " + tmux_alerts::waiting_format(true)));
  struct Waiting {
    std::string session, window;
    long index = 0;
    bool waits = false;
  };
  std::vector<Waiting> windows;
  long current = -1;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = tmux_control::fields(line, 4);
    if (f.size() < 4) continue;
    Waiting w{f[0], f[1], std::atol(f[2].c_str()), f[3] == "1"};
    if (w.session == client->session && w.window == client->window) {
      current = w.index;
      if (w.waits) {
        // The window in view rang: the person is elsewhere on the desktop.
        // Its terminal comes to the front, and the window is seen.
        if (!active()) terminal_window::bring_to_front(client->pid);
        co_await command(tmux_alerts::mark_seen_command(client->window));
        co_return;
      }
      continue;
    }
    if (w.waits) windows.push_back(std::move(w));
  }
  // tmux's own order within the client's session: the next one after the
  // current window, round the end; else the first one of another session.
  const Waiting* after = nullptr;  // the first one after the current window
  const Waiting* first = nullptr;  // the first one of the session
  for (const Waiting& w : windows) {
    if (w.session != client->session) continue;
    if (first == nullptr || w.index < first->index) first = &w;
    if (w.index > current && (after == nullptr || w.index < after->index)) after = &w;
  }
  const Waiting* next = after != nullptr ? after : first;
  const bool same_session = next != nullptr;
  if (next == nullptr && !windows.empty()) next = &windows.front();
  if (next == nullptr) co_return;
  if (!active()) terminal_window::bring_to_front(client->pid);
  // The hooks mark the window seen as it becomes current.
  if (same_session)
    co_await command("select-window -t " + tmux_word(next->session + ":" + next->window));
  else
    co_await command("switch-client -c " + tmux_word(client->name) + " -t " +
                     tmux_word(next->session + ":" + next->window));
}

}  // namespace velkor::host
