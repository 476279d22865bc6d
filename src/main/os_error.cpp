#include "main/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "main/path_text.hpp"

namespace fh {
namespace {

// strerror_r comes in two forms: the XSI one returns an int and fills the
// buffer, the GNU one returns the message (which may not be the buffer).
[[maybe_unused]] const char* message_of(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* message_of(const char* message, const char*) {
  return message;
}

}  // namespace

std::string os_error_text(int errnum) {
  char buffer[256] = {};
  const char* message = message_of(strerror_r(errnum, buffer, sizeof buffer), buffer);
  std::string text = message != nullptr && *message != '\0'
                         ? std::string(message)
                         : "Unknown error " + std::to_string(errnum);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

std::string file_error_text(const std::filesystem::path& path, int errnum) {
  return path_text(path) + ": " + os_error_text(errnum);
}

}  // namespace fh
