// The guide's setup commands end to end from a page: the real guide window
// (WebKitGTK) with a test page that posts commands as the guide page does
// and keeps the events it is given. Runs under a virtual display and a
// private session bus; the terminal host is a private tmux server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/guide_fakes.hpp"
#include "support/guide_page.hpp"
#include "support/private_tmux.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/host/tmux_host.hpp"
#include "velkor/onboarding/autostart.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/paths.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

constexpr double DEADLINE = 60;
const fs::path PAGE =
    fs::path(BRISEL_SOURCE_DIR) / "tests" / "fixtures" / "guide_setup" / "page.html";

bool eventually(const std::function<bool()>& done, double seconds = DEADLINE) {
  return desktop::run_main_loop_until(done, seconds);
}

using test::read_text;

class GuideSetupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit's processes come back to this process when their parents go.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ::setenv("TMUX", (tmux_dir_.path() / "none,1,0").c_str(), 1);
    fs::remove_all(paths().CONFIG_PATH.parent_path());
    guide.page = PAGE;
    guide.show("guide");
    ASSERT_TRUE(eventually([&] { return eval("typeof velkor.post") == "\"function\""; }));
  }
  void TearDown() override {
    set_folder_chooser_for_testing({});
    guide.close();
    fs::remove_all(paths().CONFIG_PATH.parent_path());
  }

  // The JSON text of `script`'s value in the page; empty when it threw or
  // no window is open.
  std::string eval(const std::string& script) { return test::page_eval(guide, script, DEADLINE); }

  // Posts `command` from the page.
  void post(const std::string& command) { eval("velkor.post(" + command + "), true"); }

  // The events the page has been given since the last call, once the page
  // holds at least `count` of them.
  nlohmann::json take_events(size_t count) {
    nlohmann::json events;
    EXPECT_TRUE(eventually([&] {
      events = nlohmann::json::parse(eval("velkor.events"));
      return events.size() >= count;
    })) << events.dump();
    eval("velkor.events = [], velkor.orders = [], true");
    return events;
  }

  // The events that answer `command`: it is posted, followed by `hello`,
  // whose answer comes after every event of the command's own work on the
  // main thread; the events before that `hello` are returned.
  nlohmann::json answers_to(const std::string& command) {
    post(command);
    post(R"({cmd: "hello"})");
    nlohmann::json events;
    EXPECT_TRUE(eventually([&] {
      events = nlohmann::json::parse(eval("velkor.events"));
      return !events.empty() && events.back()["event"] == "hello";
    })) << events.dump();
    eval("velkor.events = [], velkor.orders = [], true");
    events.erase(events.size() - 1);
    return events;
  }

  test::TempDir tmux_dir_{"tmux"};
  test::FakeGuideApp app;
  Guide guide{app};
};

TEST_F(GuideSetupWindow, HelloAnswersWithTheSettings) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH) << "projects_root = \"~/Développement\"\n";
  post(R"({cmd: "hello"})");
  ASSERT_TRUE(eventually([&] { return eval("velkor.orders.length") == "1"; }));
  const nlohmann::json orders = nlohmann::json::parse(eval("velkor.orders"));
  const nlohmann::json events = take_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(orders, nlohmann::json::parse(R"([["event", "mode", "buttons", "start_hold_action",
      "nintendo_labels", "rumble_on_bell", "projects_root", "default_projects_root", "login_item",
      "login_item_program", "projects_root_exists", "daemon_running"]])"));
  EXPECT_EQ(events[0]["mode"], "guide");
  EXPECT_EQ(events[0]["buttons"]["south"], "enter");
  EXPECT_EQ(events[0]["nintendo_labels"], true);
  EXPECT_EQ(events[0]["projects_root"], "~/Développement");
  EXPECT_EQ(events[0]["default_projects_root"], "~/Koruvan/DEV");
  EXPECT_TRUE(events[0]["login_item"].is_null());
  // The page ticks the projects folder only when it exists.
  EXPECT_EQ(events[0]["projects_root_exists"], false);
  fs::create_directories(paths().home / "Développement");
  post(R"({cmd: "hello"})");
  EXPECT_EQ(take_events(1)[0]["projects_root_exists"], true);
  fs::remove_all(paths().home / "Développement");
}

TEST_F(GuideSetupWindow, CheckTmuxAsksTheDaemonsServer) {
  EXPECT_EQ(answers_to(R"({cmd: "check_tmux"})"),
            nlohmann::json::parse(R"([{"event": "tmux", "installed": true, "running": false}])"));
  test::PrivateTmux tmux(false);
  tmux.start_server();
  ::setenv("TMUX", (host::server_socket(tmux.server()).string() + ",1,0").c_str(), 1);
  EXPECT_EQ(answers_to(R"({cmd: "check_tmux"})"),
            nlohmann::json::parse(R"([{"event": "tmux", "installed": true, "running": true}])"));
}

TEST_F(GuideSetupWindow, PickFolderWritesTheSettingsAndAnswers) {
  std::optional<fs::path> choice = paths().home / "Mes projets";
  set_folder_chooser_for_testing([&](const FolderPanel&) { return choice; });
  EXPECT_EQ(answers_to(R"({cmd: "pick_folder"})"),
            nlohmann::json::parse(R"([{"event": "projects_root", "path": "~/Mes projets"}])"));
  EXPECT_EQ(read_text(paths().CONFIG_PATH), "projects_root = \"~/Mes projets\"\n");
  choice.reset();
  EXPECT_EQ(answers_to(R"({cmd: "pick_folder"})"),
            nlohmann::json::parse(R"([{"event": "projects_root", "path": "~/Mes projets"}])"));
  EXPECT_EQ(read_text(paths().CONFIG_PATH), "projects_root = \"~/Mes projets\"\n");
}

// What the real folder dialog showed, read while it was open.
struct DialogSeen {
  GtkWindow* guide_window = nullptr;
  bool found = false;
  std::string title;
  bool modal = false;
  bool over_guide = false;
  bool folders = false;
  bool can_create = false;
  std::string accept;
  std::string cancel;
  std::string start;
  gint response = GTK_RESPONSE_CANCEL;
  int looks = 0;
};

// The visible file chooser dialog, if any.
GtkWidget* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      dialog = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return dialog;
}

// Answers the first file chooser dialog it finds, from the main loop that
// runs while the dialog is modal.
gboolean answer_dialog(gpointer data) {
  auto* seen = static_cast<DialogSeen*>(data);
  GtkWidget* dialog = open_chooser();
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  seen->found = true;
  seen->title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  seen->over_guide = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == seen->guide_window;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  seen->folders = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  seen->can_create = gtk_file_chooser_get_create_folders(chooser);
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (accept != nullptr && GTK_IS_BUTTON(accept))
    seen->accept = gtk_button_get_label(GTK_BUTTON(accept));
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  if (cancel != nullptr && GTK_IS_BUTTON(cancel))
    seen->cancel = gtk_button_get_label(GTK_BUTTON(cancel));
  // The dialog shows its folder once it has read it: look again for a while.
  gchar* start = gtk_file_chooser_get_current_folder(chooser);
  if (start == nullptr && ++seen->looks < 200) return G_SOURCE_CONTINUE;
  if (start != nullptr) seen->start = start;
  g_free(start);
  gtk_dialog_response(GTK_DIALOG(dialog), seen->response);
  return G_SOURCE_REMOVE;
}

TEST_F(GuideSetupWindow, RealFolderDialogIsModalOverTheGuide) {
  const fs::path start = paths().home / "Koruvan" / "DEV";
  fs::create_directories(start);
  DialogSeen seen;
  seen.guide_window = GTK_WINDOW(guide.window->native_window());
  guint timer = g_timeout_add(50, answer_dialog, &seen);
  EXPECT_EQ(answers_to(R"({cmd: "pick_folder"})"),
            nlohmann::json::parse(R"([{"event": "projects_root", "path": "~/Koruvan/DEV"}])"));
  if (!seen.found) g_source_remove(timer);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, "Le dossier qui contient tes projets");
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.over_guide);
  EXPECT_TRUE(seen.folders);
  EXPECT_TRUE(seen.can_create);
  EXPECT_EQ(seen.accept, "Choisir");
  // French under any locale (the tests run under C.UTF-8, where the
  // toolkit's own label would read "_Cancel").
  EXPECT_EQ(seen.cancel, "Annuler");
  EXPECT_EQ(seen.start, start.string());
  EXPECT_FALSE(fs::exists(paths().CONFIG_PATH));
  fs::remove_all(paths().home / "Koruvan");
}

// The app quits while the folder chooser is open (its menu's "Quitter
// Brisel", or the end of an installed update, whose relaunch waits for this
// process): the guide closes, and with it the chooser, and the app's loop
// ends at once. A user who would pick a folder in a chooser left behind
// writes nothing.
TEST_F(GuideSetupWindow, QuittingWhileTheFolderChooserIsOpenClosesItAndEnds) {
  struct Quit {
    Guide& guide;
    bool chooser_seen = false;
    bool quit = false;
  } quit{guide};
  // What quitting does (see VelkorApp::on_quit), once the chooser shows,
  // from the loop that runs while it is open.
  const guint quitter = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<Quit*>(data);
        if (open_chooser() == nullptr) return G_SOURCE_CONTINUE;
        q->chooser_seen = true;
        q->guide.close();
        desktop::quit_main_loop();
        q->quit = true;
        return G_SOURCE_REMOVE;
      },
      &quit);
  // A user who picks a folder in the chooser after the app has quit: from
  // LATER_SECONDS on, the chooser is taken to a folder, then accepted.
  constexpr double LATER_SECONDS = 20;
  struct Pick {
    gint64 from;
    bool done = false;
  } pick{g_get_monotonic_time() + static_cast<gint64>(LATER_SECONDS * 1e6)};
  const guint picker = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pick*>(data);
        GtkWidget* dialog = open_chooser();
        if (g_get_monotonic_time() < p->from || dialog == nullptr) return G_SOURCE_CONTINUE;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        const bool there = folder != nullptr && g_strcmp0(folder, g_get_tmp_dir()) == 0;
        g_free(folder);
        if (!there) {
          gtk_file_chooser_set_current_folder(chooser, g_get_tmp_dir());
          return G_SOURCE_CONTINUE;
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        p->done = true;
        return G_SOURCE_REMOVE;
      },
      &pick);
  guide.window->evaluate(R"(velkor.post({cmd: "pick_folder"}))");
  const gint64 started = g_get_monotonic_time();
  // The app's own loop, as it runs until the app quits.
  desktop::run_main_loop();
  const double seconds = static_cast<double>(g_get_monotonic_time() - started) / 1e6;
  if (!quit.quit) g_source_remove(quitter);
  if (!pick.done) g_source_remove(picker);
  ASSERT_TRUE(quit.chooser_seen);
  EXPECT_LT(seconds, LATER_SECONDS / 2) << "the app's loop went on while the chooser was open";
  EXPECT_EQ(open_chooser(), nullptr);
  EXPECT_FALSE(guide.has_window());
  EXPECT_FALSE(fs::exists(paths().CONFIG_PATH)) << "a folder picked after quitting was written";
}

TEST_F(GuideSetupWindow, LoginItemHasNoAnswerInADevelopmentRun) {
  EXPECT_EQ(answers_to(R"({cmd: "login_item", enabled: true})"), nlohmann::json::array());
  EXPECT_FALSE(fs::exists(autostart_entry_path()));
}

TEST_F(GuideSetupWindow, ClaudeCheckAnswersFromItsThread) {
  test::TempDir shells("shells");
  const fs::path shell = shells.write("sh", "#!/bin/sh\necho /x/bin/claude\n");
  fs::permissions(shell, fs::perms::owner_all);
  const char* old = std::getenv("SHELL");
  const std::string saved = old ? old : "";
  ::setenv("SHELL", shell.c_str(), 1);
  post(R"({cmd: "check_claude"})");
  EXPECT_EQ(take_events(1), nlohmann::json::parse(R"([{"event": "claude", "installed": true}])"));
  ::setenv("SHELL", saved.c_str(), 1);
}

TEST_F(GuideSetupWindow, FinishMarksTheGuideDoneAndClosesTheWindow) {
  guide.server_running = [] { return true; };
  post(R"({cmd: "finish"})");
  EXPECT_TRUE(eventually([&] { return !guide.has_window(); }));
  EXPECT_TRUE(fs::is_regular_file(paths().DONE_MARKER));
  EXPECT_FALSE(Guide::needed());
  // Closing started the daemon, the host's server running.
  EXPECT_EQ(app.starts, 1);
  fs::remove(paths().DONE_MARKER);
}

}  // namespace
}  // namespace velkor::onboarding
