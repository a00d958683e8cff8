// The setup guide's controller, `Guide`: its page bridge (commands from the
// page dispatched to `cmd_<name>` handlers, events to the page as script
// expressions), its window, the live controller test it runs while the
// window is open, and the daemon lines it forwards to the page.
//
// Thread: main thread, except `send` and `EventSender` (any thread),
// `read_test` (the test reader thread) and `on_daemon_line` (any thread).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/desktop/child.hpp"
#include "velkor/desktop/line_listeners.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/bridge.hpp"
#include "velkor/onboarding/web_window.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {

using desktop::Child;
using desktop::Listeners;

// What the guide asks of the menu bar app: its daemon supervisor and its
// activation policy. Main thread.
class GuideApp {
 public:
  // Whether the daemon child runs.
  virtual bool running() = 0;
  // Starts the daemon unless it runs; throws when it cannot be started.
  virtual void start() = 0;
  // Stops the daemon (SIGTERM, up to 3 s, SIGKILL).
  virtual void stop() = 0;
  // Whether the person stopped the daemon (the menu's "Arrêter") and has
  // not asked for a start since: closing the guide then leaves it stopped.
  virtual bool held_stopped() { return false; }
  // Stops a running daemon and starts it again, so that it reads the
  // settings afresh; `why` (French) says in the log what asked for it.
  // Starts it when it does not run. Throws as `start`.
  virtual void restart(std::string_view why) = 0;
  // The supervisor's line listeners.
  virtual std::shared_ptr<Listeners> line_listeners() = 0;
  // Starts `brisel --daemon <args>` with piped output and the parent's pid
  // set; throws when it cannot be started.
  virtual std::shared_ptr<Child> spawn(const std::vector<std::string>& args) const = 0;

 protected:
  ~GuideApp() = default;
};

class Guide;

// Sends events to the page of a guide from any thread; once the guide is
// gone, events are dropped.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::weak_ptr<Guide*> guide) : guide_(std::move(guide)) {}
  void operator()(std::string_view event, const Fields& fields = {}) const;

 private:
  std::weak_ptr<Guide*> guide_;
};

// The guide window's size, in points, and its title in the mode "guide".
inline constexpr int GUIDE_WIDTH = 780;
inline constexpr int GUIDE_HEIGHT = 580;
inline constexpr std::string_view GUIDE_TITLE = "Guide de démarrage — Brisel";
// The window's title in the mode "controls" (the page keeps the title of the
// mode it shows).
inline constexpr std::string_view CONTROLS_TITLE = "Contrôles — Brisel";
// The page's background colour (`--bg` in onboarding.css), which the window
// paints natively wherever the page has not drawn.
inline constexpr std::string_view GUIDE_BACKGROUND = "#15161d";
// The page's message handler name and the page's file name.
inline constexpr std::string_view MESSAGE_HANDLER = "velkor";
inline constexpr std::string_view PAGE_NAME = "onboarding.html";
// What the page still has to post when the close button closes its window
// (what was typed in a field and not yet saved).
inline constexpr std::string_view CLOSING_SCRIPT =
    "window.velkor && typeof velkor.closing === 'function' ? velkor.closing() : []";

// Builds the guide's window around its bridge; `make_web_window` unless
// tests give another.
using WindowFactory = std::function<std::unique_ptr<WebWindow>(const WebWindowOptions&,
                                                               std::shared_ptr<WebWindowDelegate>)>;

class Guide {
 public:
  explicit Guide(GuideApp& app, WindowFactory make_window = make_web_window);
  // Closes nothing and sends nothing: drops the window and stops the test
  // child without running `closed`.
  ~Guide();
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // ---- Used by the menu bar app ----

  // True when DONE_MARKER does not exist.
  static bool needed();
  // Stores `mode`; with a window open sends `mode` to its page, else builds
  // the window, registers `on_daemon_line`, starts the test and loads the
  // page; then shows the app (regular policy) and makes the window key.
  void show(std::string mode = "guide");
  // Closes the window if one exists (its will-close then runs `closed`).
  void close();

  // ---- The bridge ----

  // Dispatches the body of one script message: a JSON object whose `cmd`
  // names the handler and whose other members are its named arguments.
  // Malformed bodies, unknown commands and arguments that do not fit are
  // dropped; a handler's error ends that command alone.
  void handle(const std::string& raw);
  // Queues the evaluation of the event {event, fields...} in the page as a
  // main-thread call and returns at once. Any thread.
  void send(std::string_view event, const Fields& fields = {}) const;
  // A sender that stays safe to call after this guide is gone.
  EventSender sender() const { return EventSender(self_); }

  // ---- Window and controller test ----

  // The window will close: any folder chooser over it cancelled, not
  // front, test stopped, listener removed, window dropped, and the daemon started (the reason
  // logged first) when it is stopped, the person did not stop it (`held_stopped`) and the terminal
  // host's server runs.
  void closed();
  // Stores `is_front` and creates (true) or removes (false) PAUSE_FLAG.
  void set_front(bool is_front);
  // Starts `brisel --daemon --test` and its reader thread.
  void start_test();
  // Stops the test child, if any (SIGTERM, up to 3 s, SIGKILL), and
  // collects it.
  void stop_test();
  // The test reader: turns the child's lines into `connected`,
  // `disconnected` and (while `front`) `button` events until its output ends.
  static void read_test(std::shared_ptr<Child> child,
                        std::shared_ptr<const std::atomic<bool>> front, EventSender send);
  // The line listener: the end mark → `daemon_exit`, "ready…" → `ready`,
  // any other line → `daemon` with `line`. Any thread.
  static void on_daemon_line(const EventSender& send, const std::optional<std::string>& line);

  // ---- Command handlers (one per command of the page) ----

  void cmd_hello();
  void cmd_check_tmux();
  void cmd_check_claude();
  void cmd_open_tmux();
  void cmd_get_tmux();
  void cmd_open_bluetooth();
  void cmd_pick_folder();
  void cmd_connect();
  void cmd_login_item(bool enabled);
  void cmd_close();
  void cmd_finish();
  // The sheet of controls (guide_controls.cpp): each answers `settings`, or
  // `settings_error` with what went wrong; after a change of the file a
  // running daemon is started again so that it reads it. `program` (a key
  // of the file's `programs` table) shows and edits that program's bindings
  // instead of the general ones.
  void cmd_get_settings(const std::optional<std::string>& program = std::nullopt);
  void cmd_set_binding(const std::string& button, const std::string& action,
                       const std::optional<std::string>& program = std::nullopt);
  void cmd_reset_bindings(const std::optional<std::string>& button,
                          const std::optional<std::string>& program = std::nullopt);
  void cmd_set_setting(const std::string& key, const Json& value);
  // Answers `action_check` with `action` and `reason`: why the daemon would
  // ignore it, in French, or null when it runs it; the sheet's entry of
  // keys and text checks each change with it.
  void cmd_check_action(const std::string& action);
  // Answers `bindings` with `program` and `buttons`: every binding that
  // applies while `program` (a process name, as the daemon's "bindings:"
  // line gives it) is the focused pane's.
  void cmd_get_bindings(const std::string& program);

  // Why a running daemon restarts after an edit of the settings file, as
  // the log says it.
  static constexpr std::string_view SETTINGS_CHANGED = "tes réglages ont changé";

  // One command of the page: its name (without "cmd_"), the named
  // arguments it takes (required unless marked optional, each of one JSON
  // type) and its call.
  // An argument's type `discarded` takes a value of any type.
  struct Argument {
    std::string_view name;
    Json::value_t type;
    bool optional = false;
  };
  struct Command {
    std::string_view name;
    std::vector<Argument> arguments;
    void (*call)(Guide& guide, const Json& arguments);
  };
  // The complete table of commands.
  static const std::vector<Command>& commands();
  // The command that `body` (a parsed command object) calls, with `cmd`
  // removed from `body`; null when it names no command of the table or
  // its other members do not fit the command's arguments.
  static const Command* find_command(Json& body);

  // ---- State ----

  GuideApp& app;
  // The guide window with its web view, while it is open.
  std::unique_ptr<WebWindow> window;
  // The bridge of the most recently built window.
  std::shared_ptr<WebWindowDelegate> bridge;
  // The running test child.
  std::shared_ptr<Child> test;
  // True while the guide window is the key window; shared with the test
  // reader thread.
  const std::shared_ptr<std::atomic<bool>> front;
  // The mode last asked for: "guide" or "controls".
  std::string mode = "guide";
  // PAGE: the guide page in the resource folder, absolute with links
  // resolved. Tests may point it at another page before `show`.
  std::filesystem::path page;
  // Whether the terminal host's server runs, asked by `closed`:
  // `tmux_server_running` unless tests give another.
  std::function<bool()> server_running;

  // Whether a window is open.
  bool has_window() const { return window != nullptr; }

 private:
  WindowFactory make_window_;
  std::optional<Listeners::Id> listener_;
  // The settings, or none after answering `settings_error`.
  std::optional<Settings> readable_settings();
  // Evaluates `expression` in the current web view, or drops it.
  void eval(const std::string& expression);
  // Lives as long as the guide: queued work and senders check it.
  std::shared_ptr<Guide*> self_;

  friend class EventSender;  // evaluates what it sends through `eval`
};

}  // namespace velkor::onboarding
