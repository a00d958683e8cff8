// The status-bar toolkit on GTK 3: the status item is an Ayatana
// AppIndicator (a StatusNotifierItem whose menu the panel reads over D-Bus),
// menus are GtkMenus, timers and the main-thread call are GLib sources on the
// default main context, alerts are GtkMessageDialogs and notifications go
// through libnotify. Linux has no Dock: the activation policy is recorded.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/output.hpp"

namespace velkor::desktop {
namespace fs = std::filesystem;

namespace {

// An exception must never cross GTK's C frames: it is reported and dropped.
template <typename F>
void guarded(F&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    write_error_line(std::string("brisel: ") + error.what());
    log_line(std::string("erreur : ") + error.what());
  } catch (...) {
    write_error_line("brisel: unknown error");
    log_line("erreur inconnue");
  }
}

// GTK starts once per process; without a display it cannot start at all.
void ensure_gtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) {
    throw NoDisplayError(
        "pas d'écran : Brisel a besoin d'une session graphique (DISPLAY ou WAYLAND_DISPLAY)");
  }
}

// GTK shows only valid UTF-8; any other byte becomes U+FFFD.
std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The main-thread call: one FIFO, drained one piece of work per dispatch of
// an idle source on the default main context. A piece of work that opens a
// nested loop (a modal alert) does not let later work overtake it, because
// GLib never dispatches a source again while it is dispatching.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
};

// Never destroyed: background threads may queue work while the process ends.
MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue;
  return *queue;
}

gboolean run_one_queued(gpointer) {
  MainQueue& queue = main_queue();
  std::function<void()> work;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.work.empty()) {
      queue.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    work = std::move(queue.work.front());
    queue.work.pop_front();
  }
  guarded(work);
  std::lock_guard lock(queue.mutex);
  if (queue.work.empty()) {
    queue.scheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

GMainLoop* running_loop = nullptr;

}  // namespace

void call_on_main(std::function<void()> work) {
  MainQueue& queue = main_queue();
  std::lock_guard lock(queue.mutex);
  queue.work.push_back(std::move(work));
  if (!queue.scheduled) {
    queue.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_one_queued, nullptr, nullptr);
  }
}

void run_main_loop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = std::exchange(running_loop, loop);
  g_main_loop_run(loop);
  running_loop = outer;
  g_main_loop_unref(loop);
}

void quit_main_loop() {
  if (running_loop != nullptr) g_main_loop_quit(running_loop);
}

bool run_main_loop_until(const std::function<bool()>& done, double timeout_seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_seconds * 1e6);
  // A tick wakes the blocking iteration so that `done` is checked often.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool result = done();
  while (!result && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    result = done();
  }
  g_source_remove(tick);
  return result;
}

// ---- Menu items ----

struct MenuItem::Native {
  GtkWidget* widget = nullptr;  // a GtkMenuItem, owned by this reference
};

namespace {

void on_item_activate(GtkMenuItem*, gpointer data) {
  guarded([&] { static_cast<MenuItem*>(data)->click(); });
}

// Panels read a menu label with mnemonics (dbusmenu's rule: "__" shows "_",
// a single "_" marks the access key and is not shown): every underscore is
// doubled so that the title shows as it is, here and in the panel.
std::string menu_label(const std::string& title) {
  std::string label;
  for (char c : valid_utf8(title)) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

}  // namespace

MenuItem::MenuItem(std::string title, MenuAction action)
    : title_(std::move(title)), action_(std::move(action)), native_(std::make_unique<Native>()) {
  ensure_gtk();
  native_->widget = gtk_menu_item_new_with_mnemonic(menu_label(title_).c_str());
  g_object_ref_sink(native_->widget);
  g_signal_connect(native_->widget, "activate", G_CALLBACK(on_item_activate), this);
  gtk_widget_set_sensitive(native_->widget, enabled());
  gtk_widget_show(native_->widget);
}

MenuItem::~MenuItem() {
  g_signal_handlers_disconnect_by_data(native_->widget, this);
  if (GtkWidget* parent = gtk_widget_get_parent(native_->widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), native_->widget);
  }
  g_object_unref(native_->widget);
}

void MenuItem::set_title(std::string title) {
  // Each change travels to the panel over the bus: an unchanged title does
  // not.
  if (title == title_) return;
  title_ = std::move(title);
  gtk_menu_item_set_label(GTK_MENU_ITEM(native_->widget), menu_label(title_).c_str());
}

void MenuItem::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  gtk_widget_set_visible(native_->widget, visible_);
}

void MenuItem::set_action(MenuAction action) {
  action_ = std::move(action);
  gtk_widget_set_sensitive(native_->widget, enabled());
}

void MenuItem::click() {
  if (!action_) return;
  // The action may replace itself; run a copy.
  MenuAction action = action_;
  action(*this);
}

// ---- Timers ----

struct Timer::State : std::enable_shared_from_this<Timer::State> {
  Timer* owner = nullptr;
  double interval = 0;
  TimerAction action;
  gint64 start_us = 0;
  gint64 fired = 0;
  guint source = 0;
  bool active = true;

  void schedule_next() {
    const gint64 due =
        start_us +
        static_cast<gint64>(std::llround(static_cast<double>(fired + 1) * interval * 1e6));
    const gint64 wait_us = std::max<gint64>(0, due - g_get_monotonic_time());
    source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
                                &State::fire, this, nullptr);
  }

  static gboolean fire(gpointer data) {
    auto* state = static_cast<State*>(data);
    std::shared_ptr<State> keep = state->shared_from_this();
    state->source = 0;
    ++state->fired;
    TimerAction action = state->action;
    guarded([&] { action(*state->owner); });
    if (state->active && state->source == 0) state->schedule_next();
    return G_SOURCE_REMOVE;
  }

  void stop() {
    active = false;
    if (source != 0) g_source_remove(std::exchange(source, 0));
  }
};

Timer::Timer(double interval_seconds, TimerAction action) : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->interval = interval_seconds;
  state_->action = std::move(action);
  state_->start_us = g_get_monotonic_time();
  state_->schedule_next();
}

Timer::~Timer() { state_->stop(); }

void Timer::stop() { state_->stop(); }

bool Timer::active() const { return state_->active; }

// ---- The application object ----

struct Application::Native {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // GtkMenu, owned by this reference
  std::string theme_path;
};

namespace {

// Puts `folder` on the default icon theme's search path unless it is there.
// Without a StatusNotifierWatcher the indicator falls back to a GtkStatusIcon
// and looks its theme path up in that search path with a loop that, when the
// path is missing, reads past the end of the array (and may crash); with the
// folder already there the loop stops at it.
void add_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr) return;
  gchar** search = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &search, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(search[i], folder.c_str()) == 0;
  g_strfreev(search);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The indicator names its image by icon name within a theme path: the
// image's folder and its file name without extension.
void show_icon(AppIndicator* indicator, std::string& theme_path, const fs::path& icon,
               const std::string& description) {
  const std::string folder = icon.parent_path().string();
  if (folder != theme_path) {
    theme_path = folder;
    add_icon_search_path(theme_path);
    app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
  }
  app_indicator_set_icon_full(indicator, icon.stem().c_str(), description.c_str());
}

std::string indicator_id(const std::string& name) {
  std::string id;
  for (char c : name) id.push_back(g_ascii_isalnum(c) ? g_ascii_tolower(c) : '_');
  return id;
}

}  // namespace

Application::Application(std::string name, const fs::path& icon, bool quit_button)
    : name_(std::move(name)), tooltip_(name_), icon_(icon) {
  ensure_gtk();
  if (g_get_application_name() == nullptr) g_set_application_name(name_.c_str());
  native_ = std::make_unique<Native>();
  native_->theme_path = icon_.parent_path().string();
  add_icon_search_path(native_->theme_path);
  native_->indicator = app_indicator_new_with_path(
      indicator_id(name_).c_str(), icon_.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
      native_->theme_path.c_str());
  app_indicator_set_title(native_->indicator, name_.c_str());
  show_icon(native_->indicator, native_->theme_path, icon_, name_);
  native_->menu = gtk_menu_new();
  g_object_ref_sink(native_->menu);
  app_indicator_set_menu(native_->indicator, GTK_MENU(native_->menu));
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (quit_button) {
    quit_item_ = std::make_unique<MenuItem>("Quitter " + name_, [this](MenuItem&) { quit(); });
  }
  set_menu({});
}

Application::~Application() {
  // The caller's items outlive the menu's own separators; detach them first.
  set_menu({});
  quit_item_.reset();
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(native_->indicator);
  gtk_widget_destroy(native_->menu);
  g_object_unref(native_->menu);
}

void Application::set_icon(const fs::path& icon) {
  if (icon == icon_) return;
  icon_ = icon;
  show_icon(native_->indicator, native_->theme_path, icon_, tooltip_);
}

void Application::set_attention(const fs::path& icon) {
  if (icon == attention_) return;
  attention_ = icon;
  if (attention_.empty()) {
    app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return;
  }
  // The attention image sits beside the usual one, in the same theme path.
  app_indicator_set_attention_icon_full(native_->indicator, attention_.stem().c_str(),
                                        valid_utf8(tooltip_).c_str());
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_ATTENTION);
}

void Application::set_tooltip(std::string text) {
  // Each change travels to the panel over the bus.
  if (text == tooltip_) return;
  tooltip_ = std::move(text);
  // The StatusNotifierItem of the indicator has no tooltip of its own:
  // panels show its title (and its image's description) instead.
  app_indicator_set_title(native_->indicator, valid_utf8(tooltip_).c_str());
  show_icon(native_->indicator, native_->theme_path, icon_, valid_utf8(tooltip_));
}

void Application::set_menu(const std::vector<MenuItem*>& entries) {
  GtkContainer* menu = GTK_CONTAINER(native_->menu);
  GList* children = gtk_container_get_children(menu);
  for (GList* child = children; child != nullptr; child = child->next) {
    gtk_container_remove(menu, GTK_WIDGET(child->data));
  }
  g_list_free(children);
  menu_ = entries;
  auto append = [&](MenuItem* entry) {
    GtkWidget* widget = entry == SEPARATOR ? gtk_separator_menu_item_new() : entry->native().widget;
    gtk_widget_set_visible(widget, entry == SEPARATOR || entry->visible());
    gtk_menu_shell_append(GTK_MENU_SHELL(native_->menu), widget);
  };
  for (MenuItem* entry : entries) append(entry);
  if (quit_item_) {
    if (!entries.empty()) append(SEPARATOR);
    append(quit_item_.get());
  }
}

void Application::run() { run_main_loop(); }

void Application::quit() {
  app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  quit_main_loop();
}

namespace {

std::function<void(const std::string&, const std::string&)>& alert_observer() {
  static std::function<void(const std::string&, const std::string&)> observer;
  return observer;
}

}  // namespace

void set_alert_observer_for_testing(
    std::function<void(const std::string& title, const std::string& text)> observer) {
  alert_observer() = std::move(observer);
}

void Application::alert(const std::string& title, const std::string& text) {
  // Not run as a nested loop: the dialog closes itself on its button, and the
  // main loop never waits for the user.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", valid_utf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), valid_utf8(title).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_widget_show(dialog);
  if (alert_observer()) alert_observer()(title, text);
}

void Application::notify(const std::string& title, const std::string& subtitle,
                         const std::string& body) {
  if (!notify_is_initted() && !notify_init(name_.c_str())) return;
  const std::string summary = valid_utf8(subtitle.empty() ? title : subtitle);
  NotifyNotification* note = notify_notification_new(summary.c_str(), valid_utf8(body).c_str(),
                                                     icon_.empty() ? nullptr : icon_.c_str());
  notify_notification_set_app_name(note, valid_utf8(title).c_str());
  GError* error = nullptr;
  if (!notify_notification_show(note, &error) && error != nullptr) g_error_free(error);
  g_object_unref(note);
}

}  // namespace velkor::desktop
