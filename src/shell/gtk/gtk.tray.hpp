// The tray icon of the desktop back end: a StatusNotifierItem on the session
// bus with its menu. The runtime owns the one tray and hands it a way to run
// work on the GTK thread and the application handle for its handlers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

class Tray {
 public:
  using PostToLoop = std::function<void(std::function<void()>)>;

  // Creates the icon and its menu from `config`. Called on the GTK thread.
  static base::Result<std::unique_ptr<Tray>> create(TrayConfig config, PostToLoop post_to_loop, AppHandle app);

  // The check item `id` of the menu; a handle that refuses when there is none.
  CheckItem check(std::string_view id);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct State;
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace shell::gtk
