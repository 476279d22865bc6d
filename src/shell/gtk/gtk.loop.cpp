#include "shell/gtk/gtk.loop.hpp"

#include <glib.h>

namespace shell::gtk {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_task, new std::function<void()>(std::move(task)),
                             &delete_task);
}

void defer_to_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new std::function<void()>(std::move(task)), &delete_task);
}

void own_main_context() {
  // g_main_context_invoke_full runs a task on the calling thread whenever that
  // thread can acquire the context. Until gtk_main runs (and between the
  // iterations of a loop driven by hand) nobody holds it, so a worker thread
  // would run GTK code itself. Holding it on the GTK thread from the start
  // closes that window; g_main_loop_run acquires it again, which nests.
  g_main_context_acquire(nullptr);
}

bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace shell::gtk
