// The system's failure texts and the plain file read the scan pass uses.
//
// os_error_text(2) is "No such file or directory (os error 2)";
// file_error_text(path, n) puts the path's text and ": " before it.
// read_file_bytes reads a whole file as bytes, with no encoding check; its
// error is os_error_text of the failure, without the path.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace fh {

std::string os_error_text(int errnum);

std::string file_error_text(const std::filesystem::path& path, int errnum);

base::Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace fh
