// The floor of the tray app's idle figures: GTK started and its main loop
// running with nothing to do.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  gtk_main();
  return 0;
}
