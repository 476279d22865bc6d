// Serves the embedded asset table at app://localhost/ in a web context and
// makes the scheme a secure one, so the page is a secure context.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/context.hpp"

namespace shell::gtk {

// Registers the scheme on `context`, which keeps the assets until it is
// finalised. Call before any view of the context loads a page.
void register_app_scheme(WebKitWebContext* context, Assets assets);

// The content type an asset is served with, from its file name extension.
std::string_view content_type_for(std::string_view path);

}  // namespace shell::gtk
