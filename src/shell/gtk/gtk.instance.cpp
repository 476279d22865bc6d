#include "shell/gtk/gtk.instance.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "shell/gtk/gtk.gobject.hpp"
#include "shell/gtk/gtk.loop.hpp"

namespace shell::gtk {

// GTK thread only, once claimed.
struct Instance::State {
  explicit State(Ref<GApplication> a) : application(std::move(a)) {
    g_signal_connect(application.get(), "activate", G_CALLBACK(&State::on_activate), this);
  }
  ~State() { g_signal_handlers_disconnect_by_data(application.get(), this); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Inside the bus's method call: the handler runs later, on its own.
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (!self->show) {
      self->pending = true;
      return;
    }
    defer_to_loop(self->show);
  }

  Ref<GApplication> application;
  std::function<void()> show;
  bool pending = false;
};

Instance Instance::claim(std::string_view app_id, bool show_running) {
  const std::string id(app_id);
  if (!g_application_id_is_valid(id.c_str())) return Instance(nullptr, false);
  auto application = Ref<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // Without a session bus the registration succeeds, as the only copy; any
  // other failure leaves this process running on its own too.
  GError* raw_error = nullptr;
  const bool registered = g_application_register(application.get(), nullptr, &raw_error) != FALSE;
  ErrorPtr error(raw_error);
  if (!registered) return Instance(nullptr, false);
  if (!g_application_get_is_remote(application.get())) {
    return Instance(std::make_shared<State>(std::move(application)), false);
  }
  if (show_running) {
    g_application_activate(application.get());
    // The call is only queued on the connection; it must leave before we end.
    auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
  return Instance(nullptr, true);
}

void Instance::on_show(std::function<void()> show) const {
  if (!state_) return;
  state_->show = std::move(show);
  if (std::exchange(state_->pending, false)) defer_to_loop(state_->show);
}

}  // namespace shell::gtk
