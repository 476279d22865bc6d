#include "shell/gtk/gtk.quit_signals.hpp"

#include <glib-unix.h>

#include <atomic>
#include <thread>

#include "base/process_end.hpp"

namespace shell::gtk {

std::vector<int> watched_quit_signals() {
  std::vector<int> watched;
  for (int signal : kQuitSignals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    watched.push_back(signal);
  }
  return watched;
}

// Sources on a context of their own, which a thread of their own runs while
// the start goes on.
struct EarlyQuitSignals::Watch {
  GMainContext* context = g_main_context_new();
  std::vector<GSource*> sources;
  std::atomic<bool> caught{false};
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // held by a hold; taken by the thread before it ends the process
  std::thread thread;

  ~Watch() {
    for (GSource* source : sources) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_unref(context);
  }

  void run() {
    while (!caught && !stopping) g_main_context_iteration(context, TRUE);
    if (!caught) return;
    std::lock_guard lock(mutex);
    if (stopping) return;  // the runtime quits now
    // Nothing is being written: the process ends here, as the quit would.
    base::end_process(0);
  }
};

namespace {

gboolean note_caught(gpointer caught) {
  *static_cast<std::atomic<bool>*>(caught) = true;
  return G_SOURCE_CONTINUE;
}

}  // namespace

EarlyQuitSignals::EarlyQuitSignals() : watch_(std::make_unique<Watch>()) {
  for (int signal : watched_quit_signals()) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, &note_caught, &watch_->caught, nullptr);
    g_source_attach(source, watch_->context);
    watch_->sources.push_back(source);
  }
  // Started while the signals are blocked, the thread keeps them so.
  watch_->thread = std::thread(&Watch::run, watch_.get());
  mask_quit_signals(SIG_UNBLOCK);
}

EarlyQuitSignals::~EarlyQuitSignals() { stop(); }

std::unique_lock<std::mutex> EarlyQuitSignals::hold() {
  if (!watch_) return {};
  std::unique_lock lock(watch_->mutex);
  if (watch_->caught) base::end_process(0);
  return lock;
}

bool EarlyQuitSignals::stop() {
  if (!watch_) return false;
  {
    std::lock_guard lock(watch_->mutex);
    watch_->stopping = true;
  }
  g_main_context_wakeup(watch_->context);
  watch_->thread.join();
  // A signal noted but not yet dispatched.
  while (g_main_context_iteration(watch_->context, FALSE)) {
  }
  const bool caught = watch_->caught;
  watch_.reset();
  return caught;
}

}  // namespace shell::gtk
