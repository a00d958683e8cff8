// What the X server holds for a top-level window, read back as the desktop
// reads it: its properties (as a window manager and a panel's task list
// read them) and its pixels (as the screen shows them). Each call opens its
// own connection to the display of DISPLAY, so it is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

// The X window of a realized GtkWindow (a GtkWindow*).
unsigned long x_window_of(void* gtk_window);

// A text property of `window` ("WM_NAME", "_NET_WM_NAME", …) in UTF-8;
// empty when it is not set.
std::string x_text_property(unsigned long window, const char* name);

// How many 32-bit items the property `name` of `window` holds (0 when it is
// not set), e.g. "_NET_WM_ICON": the icon's width, height and pixels.
size_t x_cardinal_count(unsigned long window, const char* name);

// The pixels of a window as the screen shows them, 0xRRGGBB each, row by
// row.
struct XShot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Whether a pixel is light: the light grey or white of an unpainted
// window, not the guide's dark colours.
bool is_light(uint32_t pixel);

// Watches the screen from another thread: from the moment a top-level
// window at least `min_width` pixels wide is mapped, grabs its pixels again
// and again until `stop`, keeping what each grab found. Grabs follow each
// other as fast as the display allows, so a frame the user could see for
// more than an instant is a frame a grab sees.
class MapWatch {
 public:
  explicit MapWatch(int min_width);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Whether a grab has seen drawn content yet. Any thread.
  bool content_seen() const;
  // Stops grabbing; returns what was seen. Idempotent.
  struct Seen {
    int grabs = 0;               // grabs taken since the window was mapped
    int light_edge_grabs = 0;    // grabs whose outer band held a light pixel
    int mostly_light_grabs = 0;  // grabs where most of the window was light
    double mapped_ms = 0;        // when the window was mapped (steady clock, ms)
    double content_ms = 0;       // first grab with drawn content, light text on
                                 // a dark page (0: none)
    XShot first_light;           // the first grab that failed, if any
  };
  Seen stop();

 private:
  struct State;
  State* state_;
};

// A plain black window laid over the screen's rectangle (x, y, width,
// height) without the window manager, as a notification covers what is
// under it; gone with the object.
class XCover {
 public:
  XCover(int x, int y, int width, int height);
  ~XCover();
  XCover(const XCover&) = delete;
  XCover& operator=(const XCover&) = delete;

 private:
  void* display_;
  unsigned long window_;
};

// Saves `shot` as a PNG file, for people to look at.
void save_png(const XShot& shot, const std::string& path);

}  // namespace velkor::test
