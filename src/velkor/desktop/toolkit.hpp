// The status-bar toolkit: what the menu bar app asks of the desktop. One
// application object with one status item (a name, a template image, an
// optional built-in quit entry) and its menu; menu items with a title and an
// action; separators; repeating and one-shot timers; alerts; user
// notifications; the quit call; and the main-thread call. The platform's
// implementation lives in `toolkit_<platform>` files; nothing above this
// header sees the platform's own types.
//
// Thread: everything here runs on the main thread (the thread that runs the
// event loop), except `call_on_main`, which is safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkor::desktop {

// The desktop cannot be reached (no display): the app cannot show anything.
class NoDisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The main-thread call: queues `work` to run later on the main thread's event
// loop. Calls run one at a time, in the order in which they were queued, and
// never inside the call that queues them. Safe from any thread; work queued
// while no event loop runs waits for the next one. An exception that leaves
// `work` is reported on standard error and dropped.
void call_on_main(std::function<void()> work);

// Runs the main thread's event loop until `quit_main_loop` is called.
void run_main_loop();

// Makes the running `run_main_loop` return once the current piece of work
// ends. Main thread.
void quit_main_loop();

// Runs the event loop until `done()` is true (checked after every piece of
// work and at least every 10 ms) or `timeout_seconds` have passed; returns
// `done()`. For bounded waits in tests. Main thread, outside
// `run_main_loop`.
bool run_main_loop_until(const std::function<bool()>& done, double timeout_seconds);

class MenuItem;

// A menu item's action; it gets the item that was chosen.
using MenuAction = std::function<void(MenuItem&)>;

// One entry of the status item's menu: a title and an action. An item
// without action is shown disabled. The title is shown as it is: an
// underscore is no mnemonic mark. Owned by the caller; it must outlive any
// menu it is set in. Main thread.
class MenuItem {
 public:
  explicit MenuItem(std::string title, MenuAction action = {});
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& title() const { return title_; }
  void set_title(std::string title);
  // Whether the item has an action, that is, whether it is enabled.
  bool enabled() const { return static_cast<bool>(action_); }
  // Replaces the action; an empty one disables the item.
  void set_action(MenuAction action);
  // A hidden item keeps its place in the menu but is not shown.
  bool visible() const { return visible_; }
  void set_visible(bool visible);

  // Runs the action as a click would; nothing when there is none.
  void click();

  struct Native;
  Native& native() { return *native_; }

 private:
  std::string title_;
  MenuAction action_;
  bool visible_ = true;
  std::unique_ptr<Native> native_;
};

// The separator entry of a menu.
inline constexpr MenuItem* SEPARATOR = nullptr;

class Timer;

// A timer's action; it gets its timer, so that it can stop it.
using TimerAction = std::function<void(Timer&)>;

// A repeating timer: started with an interval of T seconds, it fires first T
// seconds after it was started and then every T seconds (counted from the
// start, so firings do not drift), on the main thread, until it is stopped
// or destroyed. A one-shot timer is one whose action stops it first. The
// action may stop its timer but must not destroy it. Main thread.
class Timer {
 public:
  Timer(double interval_seconds, TimerAction action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void stop();
  bool active() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The application object: one status item and its menu. Building it reaches
// the desktop (throws NoDisplayError when there is none). The item shows the
// image `icon` (a PNG file) and no title text. With `quit_button`, the menu
// ends with the toolkit's own quit entry; without it, the caller's menu is
// all there is. One at a time per process. Main thread.
class Application {
 public:
  Application(std::string name, const std::filesystem::path& icon, bool quit_button);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::string& name() const { return name_; }

  const std::filesystem::path& icon() const { return icon_; }
  // Shows another image.
  void set_icon(const std::filesystem::path& icon);
  // Asks the panel for the person's attention, with the image `icon` in
  // place of the usual one (on the StatusNotifierItem: the NeedsAttention
  // status and its attention icon), or stops asking (`icon` empty).
  void set_attention(const std::filesystem::path& icon);
  const std::filesystem::path& attention() const { return attention_; }

  // What the status item says of itself where the panel shows it (a
  // tooltip; the item's title and its image's description): the name at
  // first.
  const std::string& tooltip() const { return tooltip_; }
  void set_tooltip(std::string text);

  // Sets the menu from top to bottom; SEPARATOR stands for a separator. The
  // items must outlive the application or the next `set_menu`.
  void set_menu(const std::vector<MenuItem*>& entries);
  const std::vector<MenuItem*>& menu() const { return menu_; }

  // Runs the event loop until `quit`.
  void run();
  // The quit call: hides the status item and ends `run`.
  void quit();

  // An alert with a title, a text and one button. It returns at once: the
  // alert stays on screen until the user closes it, while the event loop
  // goes on with timers, menu actions and the main-thread calls.
  virtual void alert(const std::string& title, const std::string& text);

  // A user notification through the desktop's notification service. Where
  // the service has no subtitle, the subtitle (when not empty) is shown as
  // the summary and the title is the sender's name. A missing service is
  // not an error: the notification is dropped.
  void notify(const std::string& title, const std::string& subtitle, const std::string& body);

  struct Native;

 private:
  std::string name_;
  std::string tooltip_;
  std::filesystem::path icon_;
  std::filesystem::path attention_;
  std::vector<MenuItem*> menu_;
  std::unique_ptr<MenuItem> quit_item_;
  std::unique_ptr<Native> native_;
};

// Tests only: `observer` sees the title and text of every alert as it is
// shown (empty: none). Main thread.
void set_alert_observer_for_testing(
    std::function<void(const std::string& title, const std::string& text)> observer);

}  // namespace velkor::desktop
