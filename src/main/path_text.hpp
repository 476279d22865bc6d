// The text of a path: its bytes as UTF-8, each ill-formed part replaced by
// U+FFFD. Paths take this form wherever they are shown: in the status and
// in error texts.
#pragma once

#include <filesystem>
#include <string>

namespace fh {

std::string path_text(const std::filesystem::path& path);

}  // namespace fh
