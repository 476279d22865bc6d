// Plain file I/O on descriptors: an owned descriptor, writing all of a
// buffer, and reading a whole file as bytes (no encoding check; its error is
// the system's text without the path, "No such file or directory (os error 2)").
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace fh {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; 0, or the errno of a failed close (for a written file, the
  // first report of a write that failed late).
  int close();

 private:
  int fd_;
};

// Writes all of `bytes`; 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// 0 when `fd` is a regular file; else EISDIR for a folder, EINVAL for any
// other kind (FIFO, socket, device), or the errno of a failed fstat.
int regular_file_error(int fd);

// Only regular files are read; a FIFO never blocks the caller. The bytes are
// read straight into a string of the size that fstat gives (one zero-fill,
// no regrowth unless the file grows while it is read).
base::Result<std::string> read_file_bytes(const std::filesystem::path& path);

// A file's bytes in a buffer of their size, owned; never zero-filled.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// The same as read_file_bytes (the same checks, errors and bytes), read
// straight into a buffer of the file's size: what the scan pass reads its
// addon files with, at the cost of one plain read.
base::Result<FileBytes> read_file_buffer(const std::filesystem::path& path);

}  // namespace fh
