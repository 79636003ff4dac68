#include "catalogue/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vx {

InputRange::InputRange(const std::string& path, std::int64_t offset, std::int64_t length)
    : position_(offset), left_(length < 0 ? 0 : length) {
  if (offset < 0 && left_ > 0) {
    error_ = "the member has no position in the archive";
    left_ = 0;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) error_ = "cannot open the archive: " + std::string(std::strerror(errno));
}

InputRange::~InputRange() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputRange::read(void* buffer, std::size_t capacity) {
  if (fd_ < 0 || left_ <= 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(capacity)));
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = "cannot read the archive: " + std::string(std::strerror(errno));
      left_ = 0;
      return 0;
    }
    if (n == 0) {
      error_ = "the archive ends before the member's data";
      left_ = 0;
      return 0;
    }
    position_ += n;
    left_ -= n;
    return static_cast<std::size_t>(n);
  }
}

bool InputRange::copyAllTo(OutputFile& out) {
  if (fd_ < 0 || out.fd_ < 0) return false;
  bool kernelCopy = true;
  std::vector<std::uint8_t> block;
  while (left_ > 0) {
    if (kernelCopy) {
      off_t from = static_cast<off_t>(position_);
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, 1 << 30));
      ssize_t n = ::copy_file_range(fd_, &from, out.fd_, nullptr, want, 0);
      if (n > 0) {
        position_ += n;
        left_ -= n;
        out.written_ += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        error_ = "the archive ends before the member's data";
        left_ = 0;
        return false;
      }
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
        out.error_ = "cannot write: " + std::string(std::strerror(errno));
        return false;
      }
      kernelCopy = false;  // not between these files: copy through a buffer
      block.resize(1 << 20);
    }
    std::size_t n = read(block.data(), block.size());
    if (n == 0) return false;
    if (!out.write(block.data(), n)) return false;
  }
  return true;
}

OutputFile::OutputFile(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) error_ = "cannot create " + path.string() + ": " + std::strerror(errno);
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "cannot write: " + std::string(n < 0 ? std::strerror(errno) : "no space");
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
  }
  return true;
}

void OutputFile::reserve(std::int64_t size) {
  if (fd_ >= 0 && size > 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

bool OutputFile::close() {
  if (fd_ < 0) return error_.empty();
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && error_.empty()) error_ = "cannot write: " + std::string(std::strerror(errno));
  return error_.empty();
}

}  // namespace vx
