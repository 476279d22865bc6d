// The desktop services: the folder picker (GtkFileChooserNative, which uses
// the desktop portal where there is one), the default URI handler and the
// start-with-the-system service the builder was given.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"

namespace shell::gtk {

class DesktopServices final : public Services {
 public:
  explicit DesktopServices(std::shared_ptr<Autostart> autostart) : autostart_(std::move(autostart)) {}

  // Modal, on the GTK thread (a caller elsewhere waits for it).
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  void open_url(std::string_view url) override;
  Autostart* autostart() override { return autostart_.get(); }

 private:
  std::shared_ptr<Autostart> autostart_;
};

}  // namespace shell::gtk
