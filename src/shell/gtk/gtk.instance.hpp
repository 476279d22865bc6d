// One running copy per user session, the desktop's way: a GApplication whose
// id is the application id owns that well-known name on the session bus. A
// later start finds the name taken, sends the running copy "activate" (when
// it is to show itself) and ends; the running copy hears it on the GTK thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace shell::gtk {

class Instance {
 public:
  // Claims `app_id` for this process; made before the program reads or
  // writes anything. When another process holds it, that one is asked to
  // show itself (only when `show_running`), and `handed_over` is true: this
  // process should end. Without a session bus this process is the only copy.
  static Instance claim(std::string_view app_id, bool show_running);

  bool handed_over() const { return handed_over_; }

  // Runs `show` on the GTK thread, from an idle callback, each time a later
  // start asks this copy to show itself; a request that came before this call
  // is answered at once. Call it on the GTK thread.
  void on_show(std::function<void()> show) const;

 private:
  struct State;
  Instance(std::shared_ptr<State> state, bool handed_over) : state_(std::move(state)), handed_over_(handed_over) {}

  std::shared_ptr<State> state_;  // null when handed over or not claimed
  bool handed_over_ = false;
};

}  // namespace shell::gtk
