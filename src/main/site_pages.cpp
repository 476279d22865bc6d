/*
 * Builds a site page's address from an optional path and hands it to the shell's services to open.
 */
#include "main/site_pages.hpp"

#include "main/site_origin.hpp"

namespace fh {

std::string site_page_address(std::optional<std::string_view> path) {
  if (!path) return std::string(kSiteOrigin) + "/account";
  // Any path starting with "http", https included, is used unchanged; "/news" becomes kSiteOrigin
  // + "/news".
  if (path->substr(0, 4) == "http") return std::string(*path);
  return std::string(kSiteOrigin) + std::string(*path);
}

void open_site_page(const shell::AppHandle& app, std::optional<std::string_view> path) {
  app.services().open_url(site_page_address(path));
}

}  // namespace fh
