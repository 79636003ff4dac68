/*
 * Takes an exclusive lock on a file to tell whether another copy already runs; the form without
 * arguments finds the folder and hands it to the other. The lock is the mark, not the file's
 * existence, so a leftover file blocks nothing.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/private_folder.hpp"

namespace vx::app {

InstanceMark CreateInstanceMark(const std::filesystem::path& folder, const std::string& name) {
  int fd = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceMark::Failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return InstanceMark::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close() may change errno.
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? InstanceMark::AlreadyRunning : InstanceMark::Failed;
  }
  return InstanceMark::Created;
}

InstanceMark CreateInstanceMark() {
  std::optional<std::filesystem::path> folder = shell::privateFolder();
  return folder ? CreateInstanceMark(*folder) : InstanceMark::Failed;
}

}  // namespace vx::app
