// FOR TESTS ONLY. Hooks into an app built by the desktop back end: drive the
// GTK loop by hand, reach the native window and its view, and run script in a
// page and get its result. Program code never includes this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace shell::gtk::testing {

// Iterates the GTK loop on the calling (GTK) thread until `done` holds or
// `timeout` passes; whether `done` held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Iterates the GTK loop for `time`.
void run_for(std::chrono::milliseconds time);

// The window `label` and its view; null when there is none.
GtkWindow* native_gtk_window(const AppHandle& app, std::string_view label);
WebKitWebView* native_web_view(const AppHandle& app, std::string_view label);

// Sends an event to the pages of the window `label` the way a page's
// emit_to does (the page's own call can only carry valid UTF-8).
void emit_to(const AppHandle& app, std::string label, std::string event, std::string payload_json);

// Runs `body` as the body of an async function in the page of `label` (so it
// may `await` and must `return` its result) and gives the result as JSON. A
// thrown error or a rejected promise is an error.
base::Result<std::string> run_page_script(const AppHandle& app, std::string_view label, std::string_view body,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace shell::gtk::testing
