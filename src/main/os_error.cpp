#include "main/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

base::Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::error(os_error_text(errno));

  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::error(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace fh
