// The system's failure texts: os_error_text(2) is "No such file or directory
// (os error 2)"; file_error_text(path, n) puts the path's text and ": "
// before it.
#pragma once

#include <filesystem>
#include <string>

namespace fh {

std::string os_error_text(int errnum);

std::string file_error_text(const std::filesystem::path& path, int errnum);

}  // namespace fh
