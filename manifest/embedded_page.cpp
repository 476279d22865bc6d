/*
 * Builds the asset table holding only the brotli-compressed page, keyed by its path.
 */
#include "manifest/embedded_page.hpp"

#include "manifest/embedded_bytes.hpp"

namespace fh {

shell::Assets embedded_assets() {
  shell::Assets assets;
  assets.entries.push_back(shell::Asset{"/index.html", index_html_brotli()});
  return assets;
}

}  // namespace fh
