// The folder chooser on GTK 3: a GtkFileChooserNative (the desktop portal's
// dialog where there is one) that selects one folder and can create
// folders, run modally over the guide window in a nested main loop, so that
// the tray and every main-thread call keep running while it is open. The
// open ones are listed, so that quitting can end them: the process could
// not end while a nested loop runs.
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// The choosers open now, innermost last, each with whether it was cancelled.
struct OpenChooser {
  GtkNativeDialog* dialog;
  bool cancelled;
};
std::vector<OpenChooser>& open_choosers() {
  static std::vector<OpenChooser> open;
  return open;
}

}  // namespace

void cancel_folder_choosers() {
  // Hiding a dialog ends its nested loop once the current work returns.
  for (OpenChooser& open : open_choosers()) {
    open.cancelled = true;
    gtk_native_dialog_hide(open.dialog);
  }
}

void set_folder_chooser_for_testing(FolderAnswer answer) {
  answer_for_testing() = std::move(answer);
}

std::optional<fs::path> choose_folder(const FolderPanel& panel, void* parent) {
  if (answer_for_testing()) return answer_for_testing()(panel);
  GtkWindow* window = parent != nullptr ? GTK_WINDOW(parent) : nullptr;
  std::unique_ptr<GtkFileChooserNative, GObjectUnref> chooser(gtk_file_chooser_native_new(
      panel.message.c_str(), window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel.prompt.c_str(),
      panel.cancel.c_str()));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_create_folders(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  if (panel.start) gtk_file_chooser_set_current_folder(files, panel.start->c_str());
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser.get());
  open_choosers().push_back({dialog, false});
  const gint response = gtk_native_dialog_run(dialog);
  auto& open = open_choosers();
  const auto mine = std::find_if(open.begin(), open.end(),
                                 [&](const OpenChooser& c) { return c.dialog == dialog; });
  const bool cancelled = mine->cancelled;
  open.erase(mine);
  if (cancelled || response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::unique_ptr<gchar, GFree> chosen(gtk_file_chooser_get_filename(files));
  if (!chosen) return std::nullopt;
  return fs::path(chosen.get());
}

}  // namespace velkor::onboarding
