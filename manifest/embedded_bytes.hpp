// Bytes compiled into the program at build time (see embed_bytes.cmake):
// the page, brotli-compressed, and the icon group's images as raw pixels.
#pragma once

#include <string_view>

namespace fh {

std::string_view index_html_brotli();
std::string_view icon_pixels();

}  // namespace fh
