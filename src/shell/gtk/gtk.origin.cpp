/*
 * Decides whether a URI lies on the program's own origin by parsing it with GLib and comparing its
 * parts, and builds own-origin addresses from relative paths.
 */
#include "shell/gtk/gtk.origin.hpp"

#include <glib.h>

#include <memory>

namespace shell::gtk {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme != nullptr && g_ascii_strcasecmp(scheme, kAppScheme) == 0 && host != nullptr &&
         g_ascii_strcasecmp(host, kAppHost) == 0 && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

std::string own_origin_url(std::string_view relative) {
  while (relative.starts_with('/')) relative.remove_prefix(1);
  std::string url(kAppScheme);
  url += "://";
  url += kAppHost;
  url += '/';
  url += relative;
  return url;
}

}  // namespace shell::gtk
