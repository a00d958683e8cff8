// The guide window on GTK 3 and WebKitGTK 4.1: a GtkWindow (not resizable,
// no minimise, a thin dark header bar with the close button alone) holding a
// WebKitWebView whose user content manager carries the page's message
// handler. The view draws without GPU compositing: the guide's page is
// small and still, and where no GPU serves (a virtual display, a machine
// without one) compositing in software put its first frame seconds late. Each window has its own
// ephemeral web context, so that its web and network processes end with it and nothing of the page
// is kept on disk.
//
// The view never leaves its page: navigation to any other address is
// refused, a link the user follows to an http(s) address opens in the web
// browser (`xdg-open`) instead, new windows and sub-frames are refused, and
// there is no context menu (it would offer "open in new window",
// downloads and the like).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "velkor/onboarding/web_window.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

// A GLib string freed with g_free.
struct GString_ {
  gchar* text;
  ~GString_() { g_free(text); }
};

// `uri` without its fragment: moving within the page is staying on it.
std::string without_fragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

bool is_web_address(const char* uri) {
  GString_ scheme{g_uri_parse_scheme(uri)};
  if (scheme.text == nullptr) return false;
  return g_ascii_strcasecmp(scheme.text, "http") == 0 ||
         g_ascii_strcasecmp(scheme.text, "https") == 0;
}

// Opens `uri` in the user's web browser; the argument vector goes to
// `xdg-open` as it is, no shell. GLib reaps the child through a grandchild.
void open_in_browser(const char* uri) {
  const gchar* argv[] = {"xdg-open", uri, nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, nullptr,
                     &error)) {
    g_error_free(error);
  }
}

// A script value's text with its length (a NUL byte inside it is part of
// it, not its end); absent when the value is no text.
std::optional<std::string> text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// The guide's header bar's look: no border, no shadow, a light close
// button. Given to the screen once; it applies to header bars of the class
// "brisel-guide" alone.
void add_header_style() {
  static const bool added = [] {
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        style,
        "headerbar.brisel-guide { border: none; box-shadow: none;"
        " min-height: 0; padding: 2px 6px; }"
        "headerbar.brisel-guide button { color: #d8d9e0; background: none; border: none;"
        " box-shadow: none; }"
        "headerbar.brisel-guide button:hover { background: rgba(255, 255, 255, 0.08); }",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    return true;
  }();
  (void)added;
}

// Paints `background` natively under the page: the window itself, its
// header bar, and the frame that client-side decorations draw around a
// window where no compositor runs (a light 4 px band in the default theme),
// which the guide does without.
void paint_background(GtkWidget* window, GtkWidget* header, const std::string& background) {
  GdkRGBA colour;
  if (background.empty() || !gdk_rgba_parse(&colour, background.c_str())) return;
  gchar* text = gdk_rgba_to_string(&colour);
  const std::string css =
      std::string("window.brisel-guide, headerbar.brisel-guide { background: ") + text +
      "; }"
      "window.brisel-guide.solid-csd decoration { padding: 0; border: none;"
      " box-shadow: none; background: " +
      text + "; }";
  g_free(text);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
  for (GtkWidget* widget : {window, header}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  g_object_unref(style);
}

// The window's icon from image files; unreadable ones are left out.
void set_icons(GtkWindow* window, const std::vector<fs::path>& files) {
  GList* icons = nullptr;
  for (const fs::path& file : files) {
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons == nullptr) return;
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

class GtkWebWindow : public WebWindow {
 public:
  GtkWebWindow(const WebWindowOptions& options, std::shared_ptr<WebWindowDelegate> delegate)
      : delegate_(std::move(delegate)),
        handler_(options.message_handler),
        closing_script_(options.closing_script) {
    if (!gtk_init_check(nullptr, nullptr)) {
      throw std::runtime_error("cannot open the guide window: no display");
    }
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    manager_ = webkit_user_content_manager_new();
    const std::string signal = "script-message-received::" + handler_;
    g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(manager_, handler_.c_str());
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "allow-modal-dialogs", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", manager_, "settings", settings,
                                         nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    gtk_widget_set_size_request(GTK_WIDGET(view_), options.width, options.height);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "brisel-guide");
    // The title bar as close as GTK comes to a hidden, transparent one: a
    // thin header bar with no title, the close button alone, in the page's
    // own dark colour so that it reads as the page's top edge.
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":close");
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
    add_header_style();
    gtk_style_context_add_class(gtk_widget_get_style_context(header), "brisel-guide");
    paint_background(window_, header, options.background);
    gtk_window_set_titlebar(GTK_WINDOW(window_), header);
    // The window keeps its title for the desktop (its window list, its task
    // list). Set after the header bar: taking a header bar as title bar
    // gives the window the header bar's title, here none.
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    set_icons(GTK_WINDOW(window_), options.icons);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
  }

  ~GtkWebWindow() override {
    alive_.reset();
    if (deadline_ != 0) g_source_remove(deadline_);
    if (closing_deadline_ != 0) g_source_remove(closing_deadline_);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(manager_, this);
    webkit_user_content_manager_unregister_script_message_handler(manager_, handler_.c_str());
    // The window may go inside one of its own signals (the close button, a
    // message that closes it): hide it now, destroy it once the signal is
    // over (at the default priority: an idle priority could wait forever
    // behind a busy loop). Destroying the view and its context ends its
    // processes.
    gtk_widget_hide(window_);
    struct Parts {
      GtkWidget* window;
      WebKitWebView* view;
      WebKitUserContentManager* manager;
      WebKitWebContext* context;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* parts = static_cast<Parts*>(data);
          webkit_web_view_terminate_web_process(parts->view);
          gtk_widget_destroy(parts->window);
          g_object_unref(parts->window);
          g_object_unref(parts->view);
          g_object_unref(parts->manager);
          g_object_unref(parts->context);
          delete parts;
          return G_SOURCE_REMOVE;
        },
        new Parts{window_, view_, manager_, context_}, nullptr);
  }

  void load(const fs::path& page, const fs::path& /*folder*/) override {
    // File URLs read the files beside the page as sub-resources; the page's
    // own Content-Security-Policy keeps it to them.
    GString_ uri{g_filename_to_uri(page.c_str(), nullptr, nullptr)};
    if (uri.text == nullptr) return;
    page_uri_ = uri.text;
    page_loaded_ = false;
    webkit_web_view_load_uri(view_, page_uri_.c_str());
  }

  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void evaluate_with_result(const std::string& script,
                            std::function<void(std::string)> done) override {
    evaluate_then(script, [done = std::move(done)](JSCValue* value) {
      std::string text;
      if (value != nullptr) {
        if (gchar* json = jsc_value_to_json(value, 0)) {
          text = json;
          g_free(json);
        }
      }
      done(std::move(text));
    });
  }

  void present() override {
    // Until its page has loaded, the window would show only its own
    // background: it waits for the page, within a deadline.
    if (!shown_ && !page_uri_.empty() && !page_loaded_) {
      if (deadline_ == 0) {
        deadline_ = g_timeout_add(static_cast<guint>(FIRST_SHOW_DEADLINE_SECONDS * 1000),
                                  on_deadline, this);
      }
      return;
    }
    show_now();
  }

  void close() override {
    // As the close button: the delegate drops this window in the call.
    std::shared_ptr<WebWindowDelegate> delegate = delegate_;
    delegate->will_close();
  }

  std::string uri() const override {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  void* native_window() const override { return window_; }

 private:
  // Evaluates `script` and hands its value to `done` (null when the script
  // threw), even when this window has gone meanwhile (the script may close
  // it): `done` must not touch the window without checking `alive_`.
  void evaluate_then(const std::string& script, std::function<void(JSCValue*)> done) {
    using Done = std::function<void(JSCValue*)>;
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          (*done)(value);
          if (value != nullptr) g_object_unref(value);
        },
        new Done(std::move(done)));
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    std::shared_ptr<WebWindowDelegate> delegate = self->delegate_;
    delegate->script_message(text_of(webkit_javascript_result_get_js_value(result)));
  }

  // The close button: the page first gives what it still has to post (its
  // closing script), within a deadline; then the window closes.
  void close_after_page() {
    if (closing_deadline_ != 0) return;  // already asked
    if (closing_script_.empty() || !page_loaded_) {
      close();
      return;
    }
    closing_deadline_ = g_timeout_add(static_cast<guint>(CLOSING_DEADLINE_SECONDS * 1000),
                                      on_closing_deadline, this);
    std::weak_ptr<bool> alive = alive_;
    evaluate_then(closing_script_, [this, alive](JSCValue* value) {
      if (alive.expired()) return;  // closed meanwhile
      if (value != nullptr && jsc_value_is_array(value)) {
        JSCValue* length = jsc_value_object_get_property(value, "length");
        const int count = jsc_value_to_int32(length);
        g_object_unref(length);
        for (int i = 0; i < count; ++i) {
          JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
          const std::optional<std::string> text = text_of(item);
          g_object_unref(item);
          std::shared_ptr<WebWindowDelegate> delegate = delegate_;
          delegate->script_message(text);
          if (alive.expired()) return;  // a message closed the window
        }
      }
      close();
    });
  }

  static gboolean on_closing_deadline(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->closing_deadline_ = 0;
    self->close();
    return G_SOURCE_REMOVE;
  }

  void show_now() {
    if (deadline_ != 0) g_source_remove(std::exchange(deadline_, 0));
    shown_ = true;
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The page has loaded (or failed to): a window waiting for it shows.
  void page_ready() {
    page_loaded_ = true;
    if (deadline_ != 0) show_now();
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebWindow*>(data)->page_ready();
  }

  // The page names what it shows: the window's title follows, once the
  // page gives one.
  static void on_title(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const gchar* title = webkit_web_view_get_title(self->view_);
    if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(self->window_), title);
  }

  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) {
    static_cast<GtkWebWindow*>(data)->page_ready();
  }

  static gboolean on_deadline(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->deadline_ = 0;
    self->show_now();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      WebKitURIRequest* request =
          webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      if (self->is_page(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->is_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A link the user follows opens in the browser; the view stays.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && is_web_address(uri)) {
      open_in_browser(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // The window may be gone when this returns.
    static_cast<GtkWebWindow*>(data)->close_after_page();
    return TRUE;
  }

  static void on_active(GObject* window, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    std::shared_ptr<WebWindowDelegate> delegate = self->delegate_;
    if (gtk_window_is_active(GTK_WINDOW(window))) {
      delegate->became_key();
    } else {
      delegate->resigned_key();
    }
  }

  bool is_page(const char* uri) const {
    return uri != nullptr && !page_uri_.empty() && without_fragment(uri) == page_uri_;
  }

  std::shared_ptr<WebWindowDelegate> delegate_;
  std::string handler_;
  std::string closing_script_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // gone with the window
  guint closing_deadline_ = 0;  // the close button's wait for the page, while it waits
  std::string page_uri_;
  bool page_loaded_ = false;
  bool shown_ = false;
  guint deadline_ = 0;  // the first showing's deadline, while it waits
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

}  // namespace

}  // namespace velkor::onboarding

// The module's factory (see web_window.cpp): a new window that the caller
// owns. Throws as `make_web_window`.
extern "C" __attribute__((visibility("default"))) velkor::onboarding::WebWindow*
brisel_make_web_window(const velkor::onboarding::WebWindowOptions* options,
                       std::shared_ptr<velkor::onboarding::WebWindowDelegate>* delegate) {
  return new velkor::onboarding::GtkWebWindow(*options, std::move(*delegate));
}
