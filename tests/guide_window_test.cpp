// The real guide window: WebKitGTK with a small test page, the controller
// test as a real `brisel --daemon --test` with a virtual controller, and a
// recording app. Runs under a virtual display and a private session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/guide_fakes.hpp"
#include "support/guide_page.hpp"
#include "support/process_tree.hpp"
#include "support/text_file.hpp"
#include "support/x_keyboard.hpp"
#include "support/x_window.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/paths.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

constexpr double DEADLINE = 60;
const fs::path TEST_PAD = fs::path(BRISEL_BINARY_DIR) / "brisel-test-pad";
const fs::path FIXTURES = fs::path(BRISEL_SOURCE_DIR) / "tests" / "fixtures" / "guide";

bool eventually(const std::function<bool()>& done, double seconds = DEADLINE) {
  return desktop::run_main_loop_until(done, seconds);
}

using test::page_eval;

// The events the test page has been given, as JSON text.
std::string page_events(Guide& guide) {
  return page_eval(guide, "window.velkor ? velkor.events : []");
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class GuideWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit's processes, and anything the guide leaves behind, come back
    // to this process when their parents go.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pad_in_ = UniqueFd(fds[0]);
    pad_ = UniqueFd(fds[1]);
    app.test_program = {TEST_PAD.string(), "--daemon", "--test"};
    app.test_stdin = pad_in_.get();
    guide.page = FIXTURES / "page.html";
    guide.server_running = [] { return true; };
  }

  void TearDown() override { guide.close(); }

  // Sends commands to the test child's virtual controllers.
  void pad(const std::string& commands) {
    ASSERT_EQ(::write(pad_.get(), commands.data(), commands.size()),
              static_cast<ssize_t>(commands.size()));
  }

  bool page_has(const std::string& part) {
    return eventually([&] { return has(page_events(guide), part); });
  }

  test::FakeGuideApp app;
  Guide guide{app};
  UniqueFd pad_in_;
  UniqueFd pad_;
};

TEST_F(GuideWindow, ThePageTalksToTheAppAndSeesLivePressesWhileTheWindowIsKey) {
  guide.show();
  ASSERT_TRUE(page_has(R"({"event":"hello","mode":"guide","buttons":{)"))
      << "the page's hello was not answered: " << page_events(guide);
  ASSERT_TRUE(eventually([&] { return guide.front->load(); })) << "the window never became key";
  EXPECT_TRUE(fs::exists(paths().PAUSE_FLAG));

  pad("attach Xbox 360 Controller\nbutton 0 a 1\n");
  EXPECT_TRUE(page_has(R"({"event":"connected","name":"Xbox 360 Controller"})"));
  EXPECT_TRUE(page_has(R"({"event":"button","name":"south","pressed":true})"))
      << page_events(guide);

  // Another window takes the keyboard: presses no longer reach the page and
  // the pause flag goes.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(eventually([&] { return !guide.front->load(); }));
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  // The unplug comes after the press on the same pipe: once the page has
  // it, the press has been read and dropped.
  pad("button 0 b 1\nbutton 0 b 0\ndetach 0\n");
  ASSERT_TRUE(page_has(R"({"event":"disconnected","name":"Xbox 360 Controller"})"));
  EXPECT_FALSE(has(page_events(guide), R"("name":"east")")) << page_events(guide);
  gtk_widget_destroy(other);

  // Shown again: the mode reaches the same page, which is not reloaded.
  guide.show("controls");
  EXPECT_TRUE(page_has(R"({"event":"mode","mode":"controls"})"));
  EXPECT_TRUE(eventually([&] { return guide.front->load(); }));
  EXPECT_TRUE(has(page_events(guide), R"("event":"hello")")) << "the page was reloaded";

  // Closing stops the test child, removes the listener and the flag, and
  // starts the stopped daemon; no process of the window stays behind.
  const pid_t test_pid = guide.test->pid();
  EXPECT_FALSE(test::descendants(::getpid()).empty());
  guide.close();
  EXPECT_EQ(app.listeners->size(), 0u);
  EXPECT_FALSE(fs::exists(paths().PAUSE_FLAG));
  EXPECT_EQ(app.starts, 1);
  errno = 0;
  EXPECT_EQ(::kill(test_pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the test child was not collected";
  EXPECT_TRUE(eventually([] { return test::running_descendants(::getpid()).empty(); }))
      << "left behind: " << test::describe(test::descendants(::getpid()));
}

// Saves the screen (the window and what the desktop shows around it) as
// `screenshots/<name>.png` under the build folder, for people to look at.
void save_screen(const std::string& name) {
  // Let the page finish drawing what it was last told.
  eventually([] { return false; }, 0.5);
  const fs::path folder = fs::path(BRISEL_BINARY_DIR) / "screenshots";
  fs::create_directories(folder);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The page the app carries, in the real window: it asks for its state once
// loaded (its scripts and styles pass its own Content-Security-Policy in this
// web engine), shows the answer's mode, and switches mode without reloading.
TEST_F(GuideWindow, TheBundledPageGetsItsAnswersInTheRealWindow) {
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  ASSERT_TRUE(fs::exists(guide.page)) << guide.page;
  guide.show("controls");
  auto seen = [&] { return page_eval(guide, "window.velkor ? velkor.seen : []"); };
  ASSERT_TRUE(eventually([&] { return has(seen(), R"("hello")"); }))
      << "the page's hello was not answered: " << seen();
  EXPECT_TRUE(eventually(
      [&] { return page_eval(guide, "document.body.dataset.mode") == R"("controls")"; }));
  save_screen("guide-window-controls");
  guide.show("guide");
  EXPECT_TRUE(
      eventually([&] { return page_eval(guide, "document.body.dataset.mode") == R"("guide")"; }));
  save_screen("guide-window-guide");
  // The sheet's own `settings` answer may come between them.
  std::string events = seen();
  for (size_t at; (at = events.find(R"("settings",)")) != std::string::npos;) events.erase(at, 11);
  EXPECT_TRUE(events.starts_with(R"(["hello","mode")")) << "the page was reloaded: " << seen();
}

// The sheet in the real window, with rows changed to long actions: each
// row's name and action are drawn whole. The text's own box (a range over
// its characters) must lie across its cell, and the cell inside its row;
// the screen is saved for people to look at.
TEST_F(GuideWindow, TheSheetDrawsEveryChangedRowsNameAndActionWhole) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH)
      << "start_hold_action = \"new_tab_pick\"\n[buttons]\neast = \"split_pick\"\n"
         "north = \"exit_and_close\"\nl1 = \"new_tab_pick\"\nl2 = \"new_tab_claude\"\n"
         "stick_right = \"exit_and_close\"\nr3 = \"keys:Escape : w Enter\"\n";
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  guide.show("controls");
  ASSERT_TRUE(eventually([&] {
    return page_eval(guide, "document.querySelectorAll('.binding.changed').length") == "7";
  })) << page_eval(guide, "window.velkor ? velkor.seen : null");
  // Each changed row: its name and its action, with the text's box, the
  // cell's and the row's, as "button part text|cut" when cut.
  const std::string cut = page_eval(guide, R"((() => {
    const cut = [];
    for (const li of document.querySelectorAll('.binding.changed')) {
      const row = li.getBoundingClientRect();
      for (const el of li.querySelectorAll('.b-name, .b-action')) {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const cell = el.getBoundingClientRect();
        const across = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
        const inside = (a, b) => across(a, b) && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
        // The glyphs may stand higher than a tight line: the text is
        // measured across, its cell all round.
        if (!across(text, cell) || !inside(cell, row) || el.scrollWidth > el.clientWidth + 1 ||
            el.scrollHeight > el.clientHeight + 1) {
          cut.push(li.dataset.button + ' ' + el.className + ' ' + el.textContent);
        }
      }
    }
    return cut;
  })())");
  EXPECT_EQ(cut, "[]");
  EXPECT_EQ(
      page_eval(guide,
                "document.querySelector('.binding[data-button=\"north\"] .b-action').textContent"),
      R"("Quitter claude et fermer le volet")");
  save_screen("guide-window-controls-changed-rows");
  fs::remove(paths().CONFIG_PATH);
}

// Every text of the sheet that hides what does not fit and is cut, as
// "tag#id.class text".
const char* const CUT_TEXTS = R"((() => {
  const cut = [];
  for (const el of document.querySelectorAll('#controls *')) {
    if (el.offsetParent === null || ['SELECT', 'OPTION', 'UL', 'INPUT'].includes(el.tagName)) continue;
    const style = getComputedStyle(el);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      cut.push(el.tagName + '#' + el.id + '.' + el.className + ' ' + el.textContent);
  }
  return cut;
})())";

// A program's view in the real window, with this web engine's fonts: the
// hint beside the selector, the controllers' labels and the long press of
// Start read whole, wrapped where they must be. The screen is saved.
TEST_F(GuideWindow, TheSheetOfAProgramDrawsItsHintAndLabelsWhole) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH)
      << "new_session_command = \"htop\"\n[programs.vim.buttons]\nnorth = \"split\"\n"
         "[programs.\"less|man\".buttons]\nnorth = \"split\"\n";
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  guide.show("controls");
  ASSERT_TRUE(eventually([&] {
    return page_eval(guide, "document.getElementById('controls-program').options.length") == "3";
  }));
  EXPECT_EQ(page_eval(guide, CUT_TEXTS), "[]");
  save_screen("guide-window-controls-programs");
  page_eval(guide,
            "(() => { const s = document.getElementById('controls-program'); s.value = 'less|man';"
            " s.dispatchEvent(new Event('change')); return s.value; })()");
  ASSERT_TRUE(eventually([&] {
    return page_eval(guide, "document.querySelectorAll('.binding.changed').length") == "1";
  })) << page_eval(guide, "document.getElementById('controls-sub').textContent");
  EXPECT_EQ(page_eval(guide, CUT_TEXTS), "[]");
  save_screen("guide-window-controls-program-less");
  fs::remove(paths().CONFIG_PATH);
}

// The window's close button, as the desktop sends it, with a command typed
// in the sheet and the field left focused: what was typed is written before
// the window goes.
TEST_F(GuideWindow, TheCloseButtonKeepsTheCommandTypedInTheSheet) {
  fs::create_directories(paths().CONFIG_PATH.parent_path());
  std::ofstream(paths().CONFIG_PATH) << "# mes réglages\n";
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  guide.show("controls");
  ASSERT_TRUE(eventually([&] {
    return page_eval(guide, "document.getElementById('set-command').value") == R"("claude")";
  }));
  page_eval(guide,
            "(() => { const f = document.getElementById('set-command'); f.focus();"
            " f.value = 'btop'; return f.value; })()");
  gtk_window_close(GTK_WINDOW(guide.window->native_window()));
  ASSERT_TRUE(eventually([&] { return !guide.window; })) << "the window stayed open";
  EXPECT_EQ(test::read_text(paths().CONFIG_PATH).value_or(""),
            "new_session_command = \"btop\"\n# mes réglages\n");
  fs::remove(paths().CONFIG_PATH);
}

// Arrow keys on a closed chooser, as the keyboard sends them to the real web
// engine: they go from row to row and change no binding; the settings file
// is not written.
TEST_F(GuideWindow, ArrowsOnAClosedChooserMoveBetweenRowsAndWriteNothing) {
  fs::remove(paths().CONFIG_PATH);
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  guide.show("controls");
  ASSERT_TRUE(eventually([&] { return guide.front->load(); })) << "the window never became key";
  const std::string focused =
      "(() => { const row = document.activeElement && document.activeElement.closest('.binding');"
      " return row ? row.dataset.button : null; })()";
  ASSERT_TRUE(eventually([&] {
    return page_eval(guide,
                     "(() => { const s = document.querySelector('.binding[data-button=\"south\"] "
                     ".b-choice'); if (s) s.focus(); return !!s && document.activeElement === s; "
                     "})()") == "true";
  }));
  for (int step = 0; step < 5; ++step) test::press_key("Down");
  // Down goes a line of two rows further each time: from south to the
  // eleventh row.
  EXPECT_TRUE(eventually([&] { return page_eval(guide, focused) == R"("l2")"; }))
      << page_eval(guide, focused);
  EXPECT_EQ(page_eval(guide,
                      "document.querySelector('.binding[data-button=\"south\"] "
                      ".b-action').textContent"),
            R"("Entrée")");
  EXPECT_FALSE(fs::exists(paths().CONFIG_PATH))
      << test::read_text(paths().CONFIG_PATH).value_or("");
}

// The desktop shows the window by its name and the app's icon: the window
// manager's title and the panel's task list read them from the X server.
// Its title says what it shows: the guide, or the sheet of controls.
TEST_F(GuideWindow, TheDesktopSeesTheWindowTitledByWhatItShowsWithTheAppsIcon) {
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  guide.show();
  ASSERT_TRUE(eventually([&] { return guide.front->load(); })) << "the window never became key";
  const unsigned long window = test::x_window_of(guide.window->native_window());
  ASSERT_NE(window, 0u);
  auto titled = [&](const std::string& title) {
    return eventually([&] {
      return test::x_text_property(window, "WM_NAME") == title &&
             test::x_text_property(window, "_NET_WM_NAME") == title;
    });
  };
  EXPECT_TRUE(titled("Guide de démarrage — Brisel"))
      << test::x_text_property(window, "_NET_WM_NAME");
  guide.show("controls");
  EXPECT_TRUE(titled("Contrôles — Brisel")) << test::x_text_property(window, "_NET_WM_NAME");
  // The page's own way to the sheet, from the guide's last step, too.
  guide.show("guide");
  EXPECT_TRUE(titled("Guide de démarrage — Brisel"));
  page_eval(guide, "document.getElementById('btn-edit-controls').click(), 1");
  EXPECT_TRUE(titled("Contrôles — Brisel")) << test::x_text_property(window, "_NET_WM_NAME");
  // _NET_WM_ICON holds, for each size, its width, its height and its pixels.
  EXPECT_GE(test::x_cardinal_count(window, "_NET_WM_ICON"), 2u + 48u * 48u)
      << "the window carries no icon of its own";
}

// From the moment the window is mapped, every frame the screen shows of it
// is dark: no light window background before the page has drawn, no light
// frame around it, and no light patch where another window covered it for
// a moment.
TEST_F(GuideWindow, FromItsMappingTheWindowNeverShowsALightBackground) {
  guide.page = fs::weakly_canonical(paths().resource_dir / PAGE_NAME);
  test::MapWatch watch(GUIDE_WIDTH);
  guide.show();
  ASSERT_TRUE(eventually([&] { return watch.content_seen(); }))
      << "the page never showed in the window";
  ASSERT_TRUE(eventually([&] { return guide.front->load(); }));
  {
    // A notification covers part of the window for a moment.
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(guide.window->native_window())), &x, &y);
    test::XCover cover(x + GUIDE_WIDTH - 300, y, 300, 120);
    eventually([] { return false; }, 0.3);
  }
  eventually([] { return false; }, 0.5);
  const test::MapWatch::Seen seen = watch.stop();
  EXPECT_GT(seen.grabs, 2);
  EXPECT_EQ(seen.mostly_light_grabs, 0) << "of " << seen.grabs << " grabs";
  EXPECT_EQ(seen.light_edge_grabs, 0) << "of " << seen.grabs << " grabs";
  if (!seen.first_light.pixels.empty()) {
    const fs::path folder = fs::path(BRISEL_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    test::save_png(seen.first_light, folder / "guide-window-first-light-frame.png");
  }
}

}  // namespace
}  // namespace velkor::onboarding
