#include "main/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "main/os_error.hpp"

namespace fh {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return errno;
  return 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int regular_file_error(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

namespace {

// Opens `path` for reading; only a regular file is kept. O_NONBLOCK: opening
// a FIFO must not wait for a writer; anything but a regular file is refused
// before the first read. `*size` gets the size that fstat gives.
base::Result<Fd> open_regular(const std::filesystem::path& path, std::size_t* size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return base::error(os_error_text(errno));
  if (const int err = regular_file_error(fd.get())) return base::error(os_error_text(err));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::error(os_error_text(errno));
  *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// Reads until the end of the file into `buffer` (of `capacity` bytes, of
// which `*got` are filled), growing it with `grow` when the file is longer
// than that; 0 or the errno of a failed read.
template <class Grow>
int read_to_end(int fd, char*& buffer, std::size_t& capacity, std::size_t* got, Grow grow) {
  for (;;) {
    if (*got == capacity) {
      // Full: one more read tells the end from a file that has grown.
      char probe[4096];
      const ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      grow(buffer, capacity, *got + static_cast<std::size_t>(n));
      std::memcpy(buffer + *got, probe, static_cast<std::size_t>(n));
      *got += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd, buffer + *got, capacity - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    *got += static_cast<std::size_t>(n);
  }
}

}  // namespace

base::Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::size_t size = 0;
  base::Result<Fd> fd = open_regular(path, &size);
  if (!fd.ok()) return base::error(fd.error());

  std::string bytes;
  bytes.resize(size);
  char* buffer = bytes.data();
  std::size_t capacity = size;
  std::size_t got = 0;
  const int err = read_to_end(fd->get(), buffer, capacity, &got, [&](char*& b, std::size_t& cap, std::size_t need) {
    bytes.resize(std::max(need, 2 * cap));
    b = bytes.data();
    cap = bytes.size();
  });
  if (err != 0) return base::error(os_error_text(err));
  bytes.resize(got);
  return bytes;
}

base::Result<FileBytes> read_file_buffer(const std::filesystem::path& path) {
  std::size_t size = 0;
  base::Result<Fd> fd = open_regular(path, &size);
  if (!fd.ok()) return base::error(fd.error());

  std::unique_ptr<char[]> data(new char[size == 0 ? 1 : size]);  // not zero-filled
  char* buffer = data.get();
  std::size_t capacity = size;
  std::size_t got = 0;
  const int err = read_to_end(fd->get(), buffer, capacity, &got, [&](char*& b, std::size_t& cap, std::size_t need) {
    const std::size_t bigger = std::max(need, 2 * cap);
    std::unique_ptr<char[]> grown(new char[bigger]);
    std::memcpy(grown.get(), data.get(), got);
    data = std::move(grown);
    b = data.get();
    cap = bigger;
  });
  if (err != 0) return base::error(os_error_text(err));
  return FileBytes(std::move(data), got);
}

}  // namespace fh
