// The desktop services: the folder picker (GtkFileChooserNative, which uses
// the desktop portal where there is one), the default URI handler and the
// start-with-the-system service the builder was given.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::gtk {

class DesktopServices final : public Services {
 public:
  explicit DesktopServices(std::shared_ptr<Autostart> autostart) : autostart_(std::move(autostart)) {}

  // Modal, on the GTK thread (a caller elsewhere waits for it).
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  void open_url(std::string_view url) override;
  Autostart* autostart() override { return autostart_.get(); }

  // On the GTK thread, when the program ends: closes the pickers that are
  // open (their callers get nothing) and opens no other.
  void close();

 private:
  std::optional<std::filesystem::path> run_folder_picker(const std::string& title);

  std::shared_ptr<Autostart> autostart_;
  // GTK thread only.
  std::vector<GtkNativeDialog*> open_pickers_;  // innermost last
  bool closed_ = false;
};

}  // namespace shell::gtk
