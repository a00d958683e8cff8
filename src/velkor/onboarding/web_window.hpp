// The guide window with its web view: what the guide asks of the desktop's
// windows and web engine. One fixed-size, closable window holding one web
// view that shows one local page; the page posts texts to a script message
// handler, and the native side evaluates script expressions in it. The web
// view never leaves its page: every other address is refused (a link the
// user follows opens in their web browser instead), and it opens no other
// window and no sub-frame. The platform's implementation lives in
// `web_window_<platform>` files, built into a module of their own that
// `make_web_window` loads on first use.
//
// Thread: main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::onboarding {

// What the window tells its delegate (the guide's bridge).
class WebWindowDelegate {
 public:
  virtual ~WebWindowDelegate() = default;
  // The page posted `body` to the message handler, whole (NUL bytes
  // included); absent when the posted value was not a text.
  virtual void script_message(const std::optional<std::string>& body) = 0;
  // The window is about to close (its close button, or `close`). The
  // delegate drops the window in this call; the window touches nothing of
  // its own after it.
  virtual void will_close() = 0;
  // The window became, or stopped being, the window that has the keyboard
  // focus.
  virtual void became_key() = 0;
  virtual void resigned_key() = 0;
};

struct WebWindowOptions {
  // The window's title, until its page gives one (the page's own title then
  // becomes the window's).
  std::string title;
  int width = 0;  // content size, in points
  int height = 0;
  std::string message_handler;  // the name the page posts to
  // The page's own background colour ("#rrggbb"): the window paints it
  // wherever the page has not drawn yet. Empty: the desktop's colour.
  std::string background;
  // The window's icon, as image files of several sizes (the desktop picks
  // the size it shows). Files that cannot be read are left out.
  std::vector<std::filesystem::path> icons;
  // A script the window's close button evaluates in the page before the
  // window closes: it returns the texts the page still has to post (an
  // array of texts), which reach `script_message` in order before
  // `will_close`. The window closes all the same when the script fails, or
  // gives no answer within CLOSING_DEADLINE_SECONDS. Empty: the close button
  // closes at once.
  std::string closing_script;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  // Loads `page` (an absolute path) from its file URL; the page may read
  // the files of `folder`. The view stays on that page from then on.
  virtual void load(const std::filesystem::path& page, const std::filesystem::path& folder) = 0;
  // Evaluates `script` in the page; its result and any script error are
  // ignored.
  virtual void evaluate(const std::string& script) = 0;
  // As `evaluate`, then hands the result to `done` as JSON text (empty when
  // the script threw or the result has no JSON form). For tests and tools.
  virtual void evaluate_with_result(const std::string& script,
                                    std::function<void(std::string)> done) = 0;
  // Shows the window, raises it above other windows and gives it the
  // keyboard focus. The first time, the window waits to be shown until its
  // page has loaded (or at most FIRST_SHOW_DEADLINE_SECONDS), so that it
  // appears with the page rather than empty; later calls act at once.
  virtual void present() = 0;
  // Closes the window: the delegate's `will_close` runs, as for the close
  // button. Nothing of the window may be touched after this call.
  virtual void close() = 0;
  // The address the view shows now.
  virtual std::string uri() const = 0;
  // The platform's window object (a GtkWindow* on GTK), for dialogs that
  // are modal over this window; null where there is none.
  virtual void* native_window() const { return nullptr; }
};

// How long a window waits for its page before it shows all the same.
inline constexpr double FIRST_SHOW_DEADLINE_SECONDS = 1.5;

// How long the close button waits for the page's `closing_script`.
inline constexpr double CLOSING_DEADLINE_SECONDS = 2;

// The module, beside the executable, that holds the platform's windows.
inline constexpr const char* WEB_WINDOW_MODULE = "brisel-guide-web.so";

// Builds the window and its web view, centred and not yet shown: a web view
// on `options`'s size that paints no background of its own, whose page can post
// to the handler `options.message_handler`, as the content of a window of that
// content size that can be closed but neither resized nor minimised.
// Throws std::runtime_error when the desktop cannot build it.
std::unique_ptr<WebWindow> make_web_window(const WebWindowOptions& options,
                                           std::shared_ptr<WebWindowDelegate> delegate);

}  // namespace velkor::onboarding
