/*
 * Answers app: scheme requests from WebKit with bodies from the embedded assets.
 * register_app_scheme gives the context a heap copy of the assets, which the context's destroy
 * callback deletes. serve checks the origin, loads the asset by its path and passes the body,
 * status and content type to finish, which wraps them in a memory-stream response.
 */
#include "shell/gtk/gtk.scheme.hpp"

#include <array>
#include <string>
#include <utility>

#include "shell/assets.hpp"
#include "shell/gtk/gtk.gobject.hpp"
#include "shell/gtk/gtk.origin.hpp"

namespace shell::gtk {
namespace {

// The body moves to the heap and the GBytes points at its buffer without a copy; the free function
// deletes the string once the last reference to the bytes, held by the stream, is gone.
void finish(WebKitURISchemeRequest* request, std::string body, int status, std::string_view content_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The length is read before this function drops its reference to the bytes; the stream still
  // holds them.
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  Ref<WebKitURISchemeResponse> response =
      Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  // Every status other than 200 gets the reason "Not Found", which fits 404, the only other status
  // this file sends.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const Assets*>(data);
  // Only the one host is the program's origin; app://<anything else>/ is
  // another origin that must not see the page's files.
  if (!is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
    finish(request, {}, 404, "text/plain");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  base::Result<std::string> body = load_asset(assets, path != nullptr ? path : "");
  if (!body) {
    finish(request, body.error(), 404, "text/plain; charset=utf-8");
    return;
  }
  finish(request, std::move(body.value()), 200, content_type_for(path));
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, content_type;
  };
  static constexpr std::array<Type, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  // The first match in table order wins. For example, "/app.mjs" ends with ".mjs" and gets
  // text/javascript, while "/data.bin" matches none and falls through to application/octet-stream.
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

void register_app_scheme(WebKitWebContext* context, Assets assets) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, &serve, new Assets(std::move(assets)),
                                         [](gpointer p) { delete static_cast<Assets*>(p); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kAppScheme);
}

}  // namespace shell::gtk
