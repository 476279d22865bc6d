/*
 * Turns a path's native bytes into UTF-8 text for display.
 */
#include "main/path_text.hpp"

#include "base/utf8.hpp"

namespace fh {

std::string path_text(const std::filesystem::path& path) {
  return base::utf8_lossy(path.native());
}

}  // namespace fh
