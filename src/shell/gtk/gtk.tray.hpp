// The tray icon of the desktop back end: a StatusNotifierItem on the session
// bus (org.kde.StatusNotifierItem-<pid>-1, object /StatusNotifierItem) with
// its menu served by libdbusmenu at /MenuBar, its Id the application id. The
// item registers with the desktop's StatusNotifierWatcher each time one
// appears and each time the watcher says a host has registered, and keeps
// being exported while there is none. Clicks and menu choices reach the handlers of
// the TrayConfig on the GTK thread, each from an idle callback of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

class Tray {
 public:
  using PostToLoop = std::function<void(std::function<void()>)>;

  // Exports the item and its menu from `config`. Called on the GTK thread,
  // whose default main context dispatches the bus; `post_to_loop` runs a task
  // on that thread (used by check items set from other threads).
  static base::Result<std::unique_ptr<Tray>> create(TrayConfig config, std::string item_id, PostToLoop post_to_loop,
                                                    AppHandle app);

  // The check item `id` of the menu; a handle that refuses when there is none.
  // Its setter may be called from any thread; the mark changes on the GTK
  // thread, and a setter that outlives the tray fails.
  CheckItem check(std::string_view id);

  // Leaves the bus (name, objects, watcher). Runs on the GTK thread.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct State;
  explicit Tray(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace shell::gtk
