// Holds the tray's configuration until the StatusNotifierItem is served from
// here; creating it succeeds and check items set their mark in the stored menu.
#include "shell/gtk/gtk.tray.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace shell::gtk {

struct Tray::State {
  // Guards the check marks in `config.menu`; the tray lives until the program
  // ends, so check items may keep a pointer to it.
  std::mutex mutex;
  TrayConfig config;
  PostToLoop post_to_loop;
  AppHandle app;

  State(TrayConfig c, PostToLoop post, AppHandle a)
      : config(std::move(c)), post_to_loop(std::move(post)), app(std::move(a)) {}
};

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tray::~Tray() = default;

base::Result<std::unique_ptr<Tray>> Tray::create(TrayConfig config, PostToLoop post_to_loop, AppHandle app) {
  auto state = std::make_unique<State>(std::move(config), std::move(post_to_loop), std::move(app));
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

CheckItem Tray::check(std::string_view id) {
  std::lock_guard lock(state_->mutex);
  for (const MenuItem& item : state_->config.menu) {
    if (item.id != id || !item.check) continue;
    return CheckItem([state = state_.get(), id = std::string(id)](bool on) -> base::Status {
      std::lock_guard lock(state->mutex);
      for (MenuItem& entry : state->config.menu) {
        if (entry.id == id) entry.checked = on;
      }
      return {};
    });
  }
  return CheckItem();
}

}  // namespace shell::gtk
