#include "shell/gtk/gtk.quit_signals.hpp"

#include <glib-unix.h>

#include <vector>

namespace shell::gtk {

// Sources on a context of their own, which only `stop` runs.
struct EarlyQuitSignals::Watch {
  GMainContext* context = g_main_context_new();
  std::vector<GSource*> sources;
  bool caught = false;

  ~Watch() {
    for (GSource* source : sources) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_unref(context);
  }
};

namespace {

gboolean note_caught(gpointer caught) {
  *static_cast<bool*>(caught) = true;
  return G_SOURCE_CONTINUE;
}

}  // namespace

EarlyQuitSignals::EarlyQuitSignals() : watch_(std::make_unique<Watch>()) {
  for (int signal : kQuitSignals) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, &note_caught, &watch_->caught, nullptr);
    g_source_attach(source, watch_->context);
    watch_->sources.push_back(source);
  }
  mask_quit_signals(SIG_UNBLOCK);
}

EarlyQuitSignals::~EarlyQuitSignals() = default;

bool EarlyQuitSignals::stop() {
  if (!watch_) return false;
  while (g_main_context_iteration(watch_->context, FALSE)) {
  }
  const bool caught = watch_->caught;
  watch_.reset();
  return caught;
}

}  // namespace shell::gtk
