// Reading a top-level window back from the X server: properties through
// Xlib, pixels through XGetImage on a connection of the watcher's own.
#include "support/x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velkor::test {

namespace {

double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The display is opened in the member initializer. When that fails, the constructor throws, so the
// destructor never runs and XCloseDisplay never gets null.
struct DisplayRef {
  Display* display = XOpenDisplay(nullptr);
  DisplayRef() {
    if (display == nullptr) throw std::runtime_error("no X display");
  }
  ~DisplayRef() { XCloseDisplay(display); }
};

// A window that went away between two requests is no error of the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The outer band of a window, in pixels, that must never be light.
constexpr int EDGE = 3;

}  // namespace

unsigned long x_window_of(void* gtk_window) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  return window != nullptr ? gdk_x11_window_get_xid(window) : 0;
}

// Empty when the property is missing or its conversion to UTF-8 fails; of a list, only the first
// string is kept.
std::string x_text_property(unsigned long window, const char* name) {
  DisplayRef x;
  XTextProperty property{};
  if (XGetTextProperty(x.display, window, &property, XInternAtom(x.display, name, False)) == 0) {
    return "";
  }
  std::string text;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(x.display, &property, &list, &count) >= 0 && count > 0) {
    text = list[0];
    XFreeStringList(list);
  }
  XFree(property.value);
  return text;
}

size_t x_cardinal_count(unsigned long window, const char* name) {
  DisplayRef x;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 1 << 24 items of 32 bits from offset 0; a property of another type yields 0
  // through the type check below.
  if (XGetWindowProperty(x.display, window, XInternAtom(x.display, name, False), 0, 1 << 24, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success) {
    return 0;
  }
  if (data != nullptr) XFree(data);
  return type == XA_CARDINAL ? count : 0;
}

// Every channel must exceed 0xc0: 0xd0d0d0 is light, while 0xc0c0c0 and 0xffff00 are not.
bool is_light(uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xff;
  const uint32_t g = (pixel >> 8) & 0xff;
  const uint32_t b = pixel & 0xff;
  return r > 0xc0 && g > 0xc0 && b > 0xc0;
}

// Shared by the owner and the watcher thread: stop is read without the lock, and seen only under
// mutex.
struct MapWatch::State {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Seen seen;
  std::thread thread;
};

namespace {

// False while the window is not viewable or has gone. Each pixel keeps only its low 24 bits, as
// 0xRRGGBB, and shot is resized in place so the caller can reuse it.
bool grab(Display* display, Window window, XShot& shot) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state != IsViewable) return false;
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      shot.pixels[static_cast<size_t>(y) * shot.width + x] =
          static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace

MapWatch::MapWatch(int min_width) : state_(new State) {
  // The constructor spins on ready until the thread's root selection has been synced, so any
  // window mapped after it returns raises a MapNotify in this thread.
  auto ready = std::make_shared<std::atomic<bool>>(false);
  state_->thread = std::thread([state = state_, ready, min_width] {
    XSetErrorHandler(ignore_errors);
    DisplayRef x;
    XSelectInput(x.display, DefaultRootWindow(x.display), SubstructureNotifyMask);
    XSync(x.display, False);
    ready->store(true);
    Window target = 0;
    while (!state->stop && target == 0) {
      while (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        // Override-redirect windows, such as menus or an XCover, are passed over; the first other
        // window at least min_width wide becomes the target.
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x.display, event.xmap.window, &attributes) != 0 &&
            attributes.width >= min_width) {
          target = event.xmap.window;
          std::lock_guard lock(state->mutex);
          state->seen.mapped_ms = steady_ms();
          break;
        }
      }
      // Polls every 200 µs instead of blocking in XNextEvent, so a stop request is seen even when
      // no events arrive.
      if (target == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    XShot shot;
    // Grabs follow each other with no sleep; a failed grab is retried at once and is not counted.
    while (!state->stop) {
      if (!grab(x.display, target, shot)) continue;
      bool light_edge = false;
      size_t light = 0;
      for (int y = 0; y < shot.height; ++y) {
        for (int x0 = 0; x0 < shot.width; ++x0) {
          if (!is_light(shot.at(x0, y))) continue;
          ++light;
          // The band is EDGE pixels on each side: for a width of 100, that is columns 0 to 2 and
          // 97 to 99.
          if (x0 < EDGE || y < EDGE || x0 >= shot.width - EDGE || y >= shot.height - EDGE) {
            light_edge = true;
          }
        }
      }
      // For a 400 by 300 window (120000 pixels), mostly light means over 60000 light pixels, and
      // content means 241 to 60000 of them.
      const bool mostly_light = light * 2 > shot.pixels.size();
      // Drawn content: some light text on a dark page.
      const bool content = !mostly_light && light * 500 > shot.pixels.size();
      std::lock_guard lock(state->mutex);
      ++state->seen.grabs;
      if (light_edge) ++state->seen.light_edge_grabs;
      if (mostly_light) ++state->seen.mostly_light_grabs;
      // first_light is copied only while it is still empty, so it holds the first failing grab.
      if ((light_edge || mostly_light) && state->seen.first_light.pixels.empty()) {
        state->seen.first_light = shot;
      }
      if (content && state->seen.content_ms == 0) state->seen.content_ms = steady_ms();
    }
  });
  while (!ready->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MapWatch::~MapWatch() {
  stop();
  delete state_;
}

bool MapWatch::content_seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen.content_ms != 0;
}

// A second call finds the thread not joinable and returns the same Seen. When stopped before any
// map, the thread skips grabbing and grabs stays 0.
MapWatch::Seen MapWatch::stop() {
  state_->stop = true;
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

// override_redirect keeps the window manager from placing or decorating the window, and XSync
// makes it mapped before the constructor returns. display_ keeps the connection open, since the
// window lives only as long as the connection that created it.
XCover::XCover(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  window_ =
      XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window_);
  XSync(display, False);
  display_ = display;
}

XCover::~XCover() {
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XSync(display, False);
  XCloseDisplay(display);
}

void save_png(const XShot& shot, const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height);
  guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t pixel = shot.at(x, y);
      // Rows are rowstride bytes apart, which may be more than width * 3, so each row is addressed
      // through stride.
      guchar* at = data + y * stride + x * 3;
      at[0] = (pixel >> 16) & 0xff;
      at[1] = (pixel >> 8) & 0xff;
      at[2] = pixel & 0xff;
    }
  }
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

}  // namespace velkor::test
