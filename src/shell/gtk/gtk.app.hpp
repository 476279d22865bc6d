// The desktop back end's runtime as the rest of the back end and its test
// hooks see it. shell::Builder::build is defined in gtk.app.cpp.
#pragma once

#include <memory>
#include <string_view>

#include "shell/gtk/gtk.bridge.hpp"
#include "shell/gtk/gtk.window.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// The native window `label` of an app built by this back end; null when the
// app comes from another back end or has no such window (any more).
std::shared_ptr<NativeWindow> native_window(const AppHandle& app, std::string_view label);

// The runtime of an app built by this back end as its bridges see it; null
// when the app comes from another back end.
BridgeHost* bridge_host(const AppHandle& app);

}  // namespace shell::gtk
