/*
 * Moves a member's bytes from the archive into a file that gets its final name only once it is
 * whole. An InputRange shares an open ArchiveFile and hands its bytes on through read or
 * copyAllTo; the OutputFile at the other end counts them against a limit and takes nothing more
 * after its first error. DestinationFile owns that OutputFile: its constructor opens an unnamed or
 * a hidden file, the caller writes through out(), then finish(true) publishes it, while
 * finish(false) or destruction drops it. Error texts come from errno, so each must be built before
 * another system call changes it.
 */
#include "catalogue/file_io.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace vx {
namespace {

std::string systemError() { return std::strerror(errno); }

// 64 MiB. copyAllTo looks at the stop flag before each piece, so a 200 MiB member takes at least
// four calls and four looks.
constexpr std::int64_t kKernelCopyPiece = 64 << 20;

std::atomic<bool>& openat2Wanted() {
  static std::atomic<bool> wanted{true};
  return wanted;
}

// A name no one else picks: hidden, short enough beside any member name.
std::string temporaryName() {
  // One generator per thread, so threads creating files at once need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".vx-";
  std::uint64_t bits = random();
  // Twelve base-36 digits give about 4.7e18 names, which fits in the 64 random bits, so no digit
  // is starved.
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

// A negative length counts as an empty range, and an empty range may have a negative offset. Every
// error leaves left_ at 0, so read returns 0 at once.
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

// May return less than asked, so callers loop until 0 and then look at error(). The capacity must
// be above zero: a pread of nothing returns 0, which is taken here as the end of the archive.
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
  // The whole rest is checked before a byte is copied: with a limit of 100, 40 written and 61
  // left, 61 > 60 fails and nothing is added. The subtraction needs written_ to stay within
  // limit_, so limitTo belongs before the first write.
  if (static_cast<std::uint64_t>(left_) > out.limit_ - static_cast<std::uint64_t>(out.written_)) {
    out.overflowed_ = true;
    return out.fail("it holds more than its declared size of " + std::to_string(out.limit_) + " bytes");
  }
  bool kernelCopy = true;
  std::vector<std::uint8_t> block;
  while (left_ > 0) {
    if (kernelCopy) {
      if (out.stopRequested()) return false;
      // Passing an offset leaves the archive descriptor's own position alone, which other threads
      // share. The output gets a null offset, so its descriptor moves on and a later write()
      // continues right behind the copied bytes.
      off_t from = static_cast<off_t>(position_);
      // In pieces, so that a cancelled run stops a large member soon.
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, kKernelCopyPiece));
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
      // These errors mean that the call cannot serve this pair of files. The change to the buffer
      // may come after some pieces, since position_ and the output's own offset both stand at the
      // next byte.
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

// Keeps the first reason, as later failures tend to follow from it. The result is false every
// time, so callers can return it directly.
bool OutputFile::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool OutputFile::stopRequested() {
  if (!stop_ || !stop_->load(std::memory_order_relaxed)) return false;
  stopped_ = true;
  fail("the extraction was cancelled");
  return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0 || !error_.empty() || stopRequested()) return false;
  // A block that would cross the limit is refused whole, not cut: with a limit of 10 and 8
  // written, a block of 3 fails and written_ stays 8.
  if (size > limit_ - static_cast<std::uint64_t>(written_)) {
    overflowed_ = true;
    return fail("it decodes to more than its declared size of " + std::to_string(limit_) + " bytes");
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes must end the loop, or it could spin forever; it sets no errno, hence the
    // fixed text.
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
  // The result is dropped because a file system without fallocate is no failure; a real lack of
  // space shows up in write().
  if (fd_ >= 0 && size > 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

bool OutputFile::close() {
  if (fd_ < 0) return error_.empty();
  int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has released the number by then, and closing it again
  // could hit a file another thread has just opened.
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
    // openat2 refuses a mode without O_CREAT with EINVAL, where openat ignores it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, folderFd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // ENOSYS turns openat2 off for the whole process, while EPERM falls through for this call only
    // and the next one tries again.
    if (errno == ENOSYS) {
      useOpenat2(false);  // an older kernel: openat below does the same for one part
    } else if (errno != EPERM) {
      return -1;  // EPERM may be a sandbox refusing the call: openat decides
    }
  }
  // Here O_NOFOLLOW guards only the last part of the path, so `name` must be a single part and not
  // "..".
  return ::openat(folderFd, name, flags, mode);
}

namespace {

std::atomic<bool>& unnamedWanted() {
  static std::atomic<bool> wanted{true};
  return wanted;
}

// Unnamed files get their name through their /proc/self/fd link; without
// /proc they are not used.
bool procFdReachable() {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

std::string selfLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool DestinationFile::unnamedInUse() { return unnamedWanted().load(std::memory_order_relaxed); }
void DestinationFile::useUnnamed(bool use) { unnamedWanted().store(use, std::memory_order_relaxed); }

DestinationFile::DestinationFile(std::shared_ptr<const FolderHandle> folder, std::string name, Mode mode)
    : folder_(std::move(folder)), name_(std::move(name)) {
  const int dir = folder_->fd();
  // New does not look at the name here; a name already taken is found only when publish() links or
  // renames.
  if (mode == Mode::Replace) {
    struct stat st {};
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        error_ = shownPath() + " is " + kindOfFile(st.st_mode) + ", not a file: only regular files are written";
        return;
      }
      replaces_ = true;
      // Only the nine permission bits are kept; setuid, setgid and sticky are dropped.
      keptMode_ = st.st_mode & 0777;
    } else if (errno != ENOENT) {
      error_ = "cannot look at " + shownPath() + ": " + systemError();
      return;
    }
  }
  // createUnnamed returning false with error_ empty means "try a hidden name"; with error_ set it
  // is final.
  if (createUnnamed(dir) || (error_.empty() && createHidden(dir))) return;
  if (error_.empty()) error_ = "cannot create a file in " + folder_->path() + ": " + systemError();
}

// A replacing file starts as 0600, so its contents are not open to others before finish() gives it
// the old file's bits. O_EXCL is left out because with O_TMPFILE it would forbid linking the file
// later.
bool DestinationFile::createUnnamed(int dir) {
  if (!unnamedInUse() || !procFdReachable()) return false;
  // Permission bits as a new file of open(2) gets them; a replacing file
  // takes the old file's once complete.
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, replaces_ ? 0600 : 0666);
  if (fd >= 0) {
    out_.adopt(fd);
    return true;
  }
  // No unnamed files on this file system (or kernel): a hidden name.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return false;
  error_ = "cannot create a file in " + folder_->path() + ": " + systemError();
  return false;
}

bool DestinationFile::createHidden(int dir) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary_ = temporaryName();
    int fd = openBeneath(dir, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, replaces_ ? 0600 : 0666);
    if (fd >= 0) {
      out_.adopt(fd);
      return true;
    }
    // O_EXCL turns a name clash into EEXIST, the one error another name can cure.
    if (errno != EEXIST) break;
  }
  // A non-empty temporary_ means a hidden file that this object must remove, so it is cleared when
  // none was created.
  temporary_.clear();
  return false;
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
  // Done before publish(), so the file never stands under its name with the wrong bits; unlike at
  // creation, the umask plays no part.
  if (replaces_ && ::fchmod(out_.fd_, keptMode_) != 0) {
    error_ = "cannot give the new file the permissions of " + shownPath() + ": " + systemError();
    discard();
    return false;
  }
  // An unnamed file needs its descriptor to get its name; close() reports
  // what could not be stored, and the name goes again when it does.
  const bool named = publish();
  // Saved because close and unlinkat below may overwrite it before the message is built.
  const int publishErrno = errno;
  if (!out_.close()) {
    error_ = out_.error();
    if (named) ::unlinkat(folder_->fd(), name_.c_str(), 0);
    if (!temporary_.empty()) ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
    return false;
  }
  if (named) return true;
  // Reached with a hidden name when publish() could not move it into place.
  if (!temporary_.empty()) ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
  if (error_.empty()) {
    errno = publishErrno;
    error_ = "cannot give the file its name " + shownPath() + ": " + systemError();
  }
  return false;
}

// Gives the complete file its name; false with errno (or error_) set.
bool DestinationFile::publish() {
  const int dir = folder_->fd();
  if (temporary_.empty()) {
    // Unnamed: linked under its name, or under a hidden name and renamed
    // over the old file.
    const std::string self = selfLink(out_.fd_);
    if (!replaces_) {
      // linkat never replaces: a taken name gives EEXIST, which the end of this method explains.
      if (::linkat(AT_FDCWD, self.c_str(), dir, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    } else {
      // linkat cannot put a file over an old one, so the file first gets a hidden name and then
      // takes the rename path below.
      for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = temporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), dir, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        temporary_.clear();
        if (errno != EEXIST) return false;
      }
      if (temporary_.empty()) return false;
    }
  }
  if (!temporary_.empty()) {
    // renameat swaps the files in one step, so the name holds either the old file or the new one
    // at any moment.
    int rc = replaces_ ? ::renameat(dir, temporary_.c_str(), dir, name_.c_str())
                       : ::renameat2(dir, temporary_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && !replaces_ && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a hard link never replaces either.
      rc = ::linkat(dir, temporary_.c_str(), dir, name_.c_str(), 0);
      if (rc == 0) ::unlinkat(dir, temporary_.c_str(), 0);
    }
    if (rc == 0) {
      // The hidden name is no longer ours to remove, so finish() must not unlink it.
      temporary_.clear();
      return true;
    }
    if (replaces_) {
      error_ = "cannot put the new file in place of " + shownPath() + ": " + systemError();
      return false;
    }
  }
  // Only files that replace nothing get here, with errno still from the failed link or rename. For
  // other errors error_ stays empty and finish() writes the text from errno.
  if (errno == EEXIST) {
    struct stat st {};
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      error_ = shownPath() + " is " + kindOfFile(st.st_mode) + ", not a file: only regular files are written";
    else
      error_ = "a file appeared at " + shownPath() + " while extracting; it is left as it is";
  }
  return false;
}

// Closing frees an unnamed file, since it has no link; a hidden one also needs its name removed.
void DestinationFile::discard() {
  out_.close();
  if (!temporary_.empty()) ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
  temporary_.clear();
}

}  // namespace vx
