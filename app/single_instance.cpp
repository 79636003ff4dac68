#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vx::app {

std::filesystem::path instanceMarkFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

InstanceMark CreateInstanceMark(const std::filesystem::path& folder, const std::string& name) {
  // In a shared temporary folder the user id keeps the marks of different
  // users apart; a link or another user's file is never followed or used.
  std::string fileName = name + "-" + std::to_string(::getuid()) + ".lock";
  int fd = ::open((folder / fileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceMark::Failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return InstanceMark::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? InstanceMark::AlreadyRunning : InstanceMark::Failed;
  }
  return InstanceMark::Created;
}

}  // namespace vx::app
