#include "shell/gtk/gtk.services.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/gtk/gtk.gobject.hpp"
#include "shell/gtk/gtk.loop.hpp"

namespace shell::gtk {

std::optional<std::filesystem::path> DesktopServices::run_folder_picker(const std::string& title) {
  if (closed_) return std::nullopt;
  auto dialog = Ref<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  // Escape and the window's close give GTK_RESPONSE_DELETE_EVENT, not
  // CANCEL: every answer but ACCEPT is a cancel.
  open_pickers_.push_back(GTK_NATIVE_DIALOG(dialog.get()));
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
  open_pickers_.pop_back();  // pickers opened meanwhile have ended first
  if (response != GTK_RESPONSE_ACCEPT || closed_) return std::nullopt;
  GText chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
  if (!chosen) return std::nullopt;  // not a local folder
  return std::filesystem::path(chosen.get());
}

std::optional<std::filesystem::path> DesktopServices::pick_folder(std::string_view title) {
  return run_on_loop([this, title = std::string(title)] { return run_folder_picker(title); });
}

void DesktopServices::close() {
  closed_ = true;
  // Hiding ends a dialog's own loop: its gtk_native_dialog_run returns.
  for (GtkNativeDialog* picker : open_pickers_) gtk_native_dialog_hide(picker);
}

void DesktopServices::open_url(std::string_view url) {
  post_to_loop([url = std::string(url)] {
    // Fails without a browser ("Operation not supported"); nothing to tell.
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
  });
}

}  // namespace shell::gtk
