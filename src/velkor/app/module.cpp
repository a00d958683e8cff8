// The menu bar role as a loadable module (`brisel-menubar.so`): `brisel`
// loads it only when it is not a daemon, so daemons never map the desktop's
// libraries.
#include "velkor/app/velkor_app.hpp"

extern "C" __attribute__((visibility("default"))) int brisel_menubar_main() {
  return velkor::app::main();
}
