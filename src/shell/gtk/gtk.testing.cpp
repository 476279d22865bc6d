/*
 * Test helpers that drive the default main context by hand and reach into an app through
 * native_window and bridge_host. run_page_script starts an asynchronous script call on the view,
 * then spins run_until until on_script_done marks its ScriptRun done or the timeout passes. Every
 * call must come from the GTK thread, since each one touches the loop or the view.
 */
#include "shell/gtk/gtk.testing.hpp"

#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/gtk.app.hpp"
#include "shell/gtk/gtk.gobject.hpp"

namespace shell::gtk::testing {

// When an iteration dispatches nothing, the loop sleeps a millisecond instead of spinning, so it
// can overrun the deadline by about one dispatch plus that sleep.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Non-blocking, so the deadline holds even when nothing is pending.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void run_for(std::chrono::milliseconds time) {
  run_until([] { return false; }, time);
}

GtkWindow* native_gtk_window(const AppHandle& app, std::string_view label) {
  auto window = native_window(app, label);
  return window ? window->window() : nullptr;
}

WebKitWebView* native_web_view(const AppHandle& app, std::string_view label) {
  auto window = native_window(app, label);
  return window ? window->view() : nullptr;
}

void emit_to(const AppHandle& app, std::string label, std::string event, std::string payload_json) {
  if (BridgeHost* host = bridge_host(app)) host->emit_to(std::move(label), std::move(event), std::move(payload_json));
}

namespace {

struct ScriptRun {
  bool done = false;
  std::optional<base::Result<std::string>> result;
};

void on_script_done(GObject* view, GAsyncResult* async, gpointer data) {
  auto& run = *static_cast<ScriptRun*>(data);
  GError* raw_error = nullptr;
  auto value = Ref<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &raw_error));
  ErrorPtr error(raw_error);
  // A null value means the call failed, and the GError carries the thrown error or the rejection.
  // An undefined result, such as from a body with no return, becomes the JSON text "null".
  if (!value) {
    run.result = base::error(error ? error->message : "the script failed");
  } else if (jsc_value_is_undefined(value.get())) {
    run.result = std::string("null");
  } else {
    // The indent of 0 gives compact JSON; a value with no JSON form yields null text, which is
    // reported as "null".
    GText json(jsc_value_to_json(value.get(), 0));
    run.result = std::string(json ? json.get() : "null");
  }
  run.done = true;
}

}  // namespace

base::Result<std::string> run_page_script(const AppHandle& app, std::string_view label, std::string_view body,
                                          std::chrono::milliseconds timeout) {
  WebKitWebView* view = native_web_view(app, label);
  if (view == nullptr) return base::error("no window " + std::string(label));
  // The run outlives a timed-out wait: the callback still gets to it.
  auto* run = new ScriptRun;
  const std::string text(body);
  webkit_web_view_call_async_javascript_function(view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                                 nullptr, nullptr, nullptr, &on_script_done, run);
  if (!run_until([run] { return run->done; }, timeout)) return base::error("the script timed out");
  // The callback always sets result before it sets done, so by this point the optional holds a
  // value.
  base::Result<std::string> result = std::move(*run->result);
  delete run;
  return result;
}

}  // namespace shell::gtk::testing
