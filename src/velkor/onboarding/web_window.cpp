// The guide window's platform code lives in the module
// `brisel-guide-web.so` beside the executable, loaded the first time a
// window is built: the web engine and its libraries (tens of MB of resident
// memory) then stay out of the tray app for as long as no guide opens.
#include "velkor/onboarding/web_window.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <system_error>

#include "velkor/paths.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

using MakeWebWindow = WebWindow* (*)(const WebWindowOptions*, std::shared_ptr<WebWindowDelegate>*);

// The module's factory, loaded once; a failed load is tried again next time.
MakeWebWindow factory() {
  static MakeWebWindow make = nullptr;
  if (make != nullptr) return make;
  const fs::path module = executable_path().parent_path() / WEB_WINDOW_MODULE;
  // Never closed: the windows it builds may live until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw std::runtime_error(std::string("cannot load the guide's web view: ") + ::dlerror());
  }
  make = reinterpret_cast<MakeWebWindow>(::dlsym(handle, "brisel_make_web_window"));
  if (make == nullptr) {
    throw std::runtime_error(module.string() + ": " + ::dlerror());
  }
  return make;
}

}  // namespace

std::unique_ptr<WebWindow> make_web_window(const WebWindowOptions& options,
                                           std::shared_ptr<WebWindowDelegate> delegate) {
  return std::unique_ptr<WebWindow>(factory()(&options, &delegate));
}

}  // namespace velkor::onboarding
