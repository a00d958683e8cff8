// The folder chooser on GTK 3: a GtkFileChooserNative (the desktop portal's
// dialog where there is one) that selects one folder and can create
// folders, run modally over the guide window in a nested main loop, so that
// the tray and every main-thread call keep running while it is open.
#include <gtk/gtk.h>

#include <memory>

#include "velkor/onboarding/setup_checks.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

FolderAnswer& answer_for_testing() {
  static FolderAnswer answer;
  return answer;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

void set_folder_chooser_for_testing(FolderAnswer answer) {
  answer_for_testing() = std::move(answer);
}

std::optional<fs::path> choose_folder(const FolderPanel& panel, void* parent) {
  if (answer_for_testing()) return answer_for_testing()(panel);
  GtkWindow* window = parent != nullptr ? GTK_WINDOW(parent) : nullptr;
  std::unique_ptr<GtkFileChooserNative, GObjectUnref> chooser(gtk_file_chooser_native_new(
      panel.message.c_str(), window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel.prompt.c_str(),
      nullptr));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_create_folders(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  if (panel.start) gtk_file_chooser_set_current_folder(files, panel.start->c_str());
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT)
    return std::nullopt;
  std::unique_ptr<gchar, GFree> chosen(gtk_file_chooser_get_filename(files));
  if (!chosen) return std::nullopt;
  return fs::path(chosen.get());
}

}  // namespace velkor::onboarding
