#include "catalogue/file_io.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace vx {
namespace {

std::string systemError() { return std::strerror(errno); }

std::atomic<bool>& openat2Wanted() {
  static std::atomic<bool> wanted{true};
  return wanted;
}

// A name no one else picks: hidden, short enough beside any member name.
std::string temporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".vx-";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits /= 36) name += kDigits[bits % 36];
  return name + ".part";
}

}  // namespace

// --- reading -------------------------------------------------------------------

ArchiveFile::ArchiveFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) error_ = "cannot open the archive: " + systemError();
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

InputRange::InputRange(std::shared_ptr<const ArchiveFile> file, std::int64_t offset, std::int64_t length)
    : file_(std::move(file)), position_(offset), left_(length < 0 ? 0 : length) {
  if (offset < 0 && left_ > 0) {
    error_ = "the member has no position in the archive";
    left_ = 0;
  } else if (!isOpen()) {
    error_ = file_ ? file_->error() : "the archive is not open";
    left_ = 0;
  }
}

InputRange::InputRange(const std::string& path, std::int64_t offset, std::int64_t length)
    : InputRange(std::make_shared<const ArchiveFile>(path), offset, length) {}

std::size_t InputRange::read(void* buffer, std::size_t capacity) {
  if (!isOpen() || left_ <= 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(capacity)));
  for (;;) {
    ssize_t n = ::pread(file_->fd(), buffer, want, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = "cannot read the archive: " + systemError();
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
  if (!isOpen() || !error_.empty() || !out.isOpen() || !out.error_.empty()) return false;
  if (static_cast<std::uint64_t>(left_) > out.limit_ - static_cast<std::uint64_t>(out.written_)) {
    out.overflowed_ = true;
    return out.fail("it holds more than its declared size of " + std::to_string(out.limit_) + " bytes");
  }
  bool kernelCopy = true;
  std::vector<std::uint8_t> block;
  while (left_ > 0) {
    if (kernelCopy) {
      off_t from = static_cast<off_t>(position_);
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, 1 << 30));
      ssize_t n = ::copy_file_range(file_->fd(), &from, out.fd_, nullptr, want, 0);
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
        out.writeFailed_ = true;
        return out.fail("cannot write: " + systemError());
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

// --- writing -------------------------------------------------------------------

OutputFile::~OutputFile() { close(); }

bool OutputFile::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || !error_.empty()) return false;
  if (size > limit_ - static_cast<std::uint64_t>(written_)) {
    overflowed_ = true;
    return fail("it decodes to more than its declared size of " + std::to_string(limit_) + " bytes");
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeFailed_ = true;
      return fail("cannot write: " + (n < 0 ? systemError() : std::string("no space")));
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
  if (rc != 0) {
    writeFailed_ = true;
    fail("cannot write: " + systemError());
  }
  return error_.empty();
}

// --- folders and destination files -----------------------------------------------

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a file";
  return "something other than a file";
}

bool openat2InUse() { return openat2Wanted().load(std::memory_order_relaxed); }
void useOpenat2(bool use) { openat2Wanted().store(use, std::memory_order_relaxed); }

int openBeneath(int folderFd, const char* name, int flags, mode_t mode) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (openat2InUse()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, folderFd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) {
      useOpenat2(false);  // an older kernel: openat below does the same for one part
    } else if (errno != EPERM) {
      return -1;  // EPERM may be a sandbox refusing the call: openat decides
    }
  }
  return ::openat(folderFd, name, flags, mode);
}

DestinationFile::DestinationFile(std::shared_ptr<const FolderHandle> folder, std::string name, Mode mode)
    : folder_(std::move(folder)), name_(std::move(name)) {
  const int dir = folder_->fd();
  if (mode == Mode::Replace) {
    struct stat st {};
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        error_ = shownPath() + " is " + kindOfFile(st.st_mode) + ", not a file: only regular files are written";
        return;
      }
      for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = temporaryName();
        int fd = openBeneath(dir, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
          out_.adopt(fd);
          return;
        }
        if (errno != EEXIST) break;
      }
      error_ = "cannot create a file in " + folder_->path() + ": " + systemError();
      temporary_.clear();
      return;
    }
    if (errno != ENOENT) {
      error_ = "cannot look at " + shownPath() + ": " + systemError();
      return;
    }
  }
  int fd = openBeneath(dir, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    out_.adopt(fd);
    return;
  }
  if (errno == EEXIST) {
    struct stat st {};
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      error_ = shownPath() + " is " + kindOfFile(st.st_mode) + ", not a file: only regular files are written";
    else
      error_ = "a file appeared at " + shownPath() + " while extracting; it is left as it is";
    return;
  }
  if (errno == ELOOP) {
    error_ = shownPath() + " is a symbolic link, which is not followed";
    return;
  }
  error_ = "cannot create " + shownPath() + ": " + systemError();
}

DestinationFile::~DestinationFile() {
  if (!finished_) finish(false);
}

std::string DestinationFile::shownPath() const {
  const std::string& folder = folder_->path();
  if (folder.empty() || folder.back() == '/') return folder + name_;
  return folder + "/" + name_;
}

bool DestinationFile::finish(bool complete) {
  if (finished_) return error_.empty();
  finished_ = true;
  if (!out_.isOpen()) return false;  // never opened: nothing to end
  if (!complete) {
    discard();
    return false;
  }
  if (!out_.close()) {
    error_ = out_.error();
    discard();
    return false;
  }
  if (temporary_.empty()) return true;
  const int dir = folder_->fd();
  if (::renameat(dir, temporary_.c_str(), dir, name_.c_str()) != 0) {
    error_ = "cannot put the new file in place of " + shownPath() + ": " + systemError();
    ::unlinkat(dir, temporary_.c_str(), 0);
    return false;
  }
  return true;
}

void DestinationFile::discard() {
  const int dir = folder_->fd();
  if (!temporary_.empty()) {
    out_.close();
    ::unlinkat(dir, temporary_.c_str(), 0);
    return;
  }
  const bool keepWhatDecoded = out_.written() > 0 && !out_.overflowed() && !out_.writeFailed();
  if (keepWhatDecoded) {
    out_.close();
    return;
  }
  // Only the file this run created goes, not whatever someone has put at
  // its name since.
  struct stat mine {}, there {};
  const bool known = out_.isOpen() && ::fstat(out_.fd_, &mine) == 0;
  out_.close();
  if (known && ::fstatat(dir, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == there.st_ino &&
      mine.st_dev == there.st_dev)
    ::unlinkat(dir, name_.c_str(), 0);
}

}  // namespace vx
