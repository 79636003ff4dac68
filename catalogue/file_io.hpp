#pragma once
// Plain file access for extraction: the archive opened once and read at
// positions, a byte range of it read in large blocks, an output file that
// reports every failure and refuses to grow past the member's declared size,
// and the file a member is written into below an open folder.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vx {

// The archive file, open for reading for the length of an extraction. Reads
// are positioned (pread), so any number of threads read it at once, each at
// its own place.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// Reads the bytes [offset, offset + length) of the archive, in order.
class InputRange {
 public:
  InputRange(std::shared_ptr<const ArchiveFile> file, std::int64_t offset, std::int64_t length);
  // Opens the file at `path` for this range alone.
  InputRange(const std::string& path, std::int64_t offset, std::int64_t length);
  InputRange(const InputRange&) = delete;
  InputRange& operator=(const InputRange&) = delete;

  bool isOpen() const { return file_ && file_->isOpen(); }
  const std::string& error() const { return error_; }
  // Up to `capacity` next bytes of the range; 0 at its end, or when the file
  // ends early or cannot be read (then `error()` says why).
  std::size_t read(void* buffer, std::size_t capacity);
  std::int64_t left() const { return left_; }
  // Copies the rest of the range to `out` inside the kernel where the file
  // systems allow it; false on a read or write failure (see both errors).
  bool copyAllTo(class OutputFile& out);

 private:
  std::shared_ptr<const ArchiveFile> file_;
  std::int64_t position_;
  std::int64_t left_;
  std::string error_;
};

// A file open for writing; owns its descriptor.
class OutputFile {
 public:
  explicit OutputFile(int fd = -1) : fd_(fd) {}
  ~OutputFile();
  // Takes over an open descriptor (when none is held yet).
  void adopt(int fd) { fd_ = fd; }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Writing more than `size` bytes in all fails, and nothing past the limit
  // is written: a member never grows past the size its archive declares.
  void limitTo(std::uint64_t size) { limit_ = size; }
  bool write(const void* data, std::size_t size);
  // Bytes written so far.
  std::int64_t written() const { return written_; }
  // The data went past the declared size.
  bool overflowed() const { return overflowed_; }
  // Marks the data as going past the declared size, found without writing
  // the excess (a decoder asked for one byte more).
  void refuseExcess() {
    overflowed_ = true;
    fail("it decodes to more than its declared size of " + std::to_string(limit_) + " bytes");
  }
  // The file itself failed (a full disk, a write error), not the data.
  bool writeFailed() const { return writeFailed_; }
  // Writing fails once `flag` is set (the run was cancelled); the writer then
  // stops and the member is discarded.
  void stopWhen(const std::atomic<bool>* flag) { stop_ = flag; }
  bool stopped() const { return stopped_; }
  // Reserves room for `size` bytes without changing the file's length, so
  // the file system can lay the file out in one piece. Only a hint.
  void reserve(std::int64_t size);
  // Closes the file; false when anything written could not be stored.
  bool close();

 private:
  friend class InputRange;
  friend class DestinationFile;
  bool fail(std::string why);
  // True (and the file failed) once the stop flag is set.
  bool stopRequested();
  int fd_ = -1;
  std::int64_t written_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
  bool overflowed_ = false;
  bool writeFailed_ = false;
  bool stopped_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  std::string error_;
};

// An open folder, closed when the last user lets go of it.
class FolderHandle {
 public:
  FolderHandle(int fd, std::string shownPath) : fd_(fd), path_(std::move(shownPath)) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }
  // The folder's path, for messages.
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// What kind of thing stands at a name, in words ("a symbolic link", "a
// FIFO", ...), from the st_mode of lstat.
std::string kindOfFile(mode_t mode);

// The file a member is written into, named `name` in the open `folder`.
// Nothing stands under the member's name until the member is whole: the
// file is written unnamed in the folder (O_TMPFILE, linked in place with
// linkat once complete) or, where the file system has no unnamed files,
// under a hidden name of its own (".vx-....part") that is renamed once
// complete and removed otherwise. A member that fails, is cancelled or is
// cut short by the end of the process leaves nothing under its name (an
// unnamed file is freed by the kernel even after SIGKILL).
// - New: the name is taken by a link that never replaces anything; a name
//   that was taken meanwhile fails the member and is left as it is;
// - Replace: when a regular file has the name, the new file is renamed over
//   it once complete (a hard link to the old file is never written through,
//   and a member that fails leaves the old file as it was) and keeps the old
//   file's permission bits, as cp does; when nothing has the name, as New;
//   anything else at the name (a folder, a link, a FIFO, a device, a socket)
//   fails without being opened.
// New files get 0666 less the umask.
class DestinationFile {
 public:
  enum class Mode { New, Replace };
  DestinationFile(std::shared_ptr<const FolderHandle> folder, std::string name, Mode mode);
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  bool isOpen() const { return out_.isOpen(); }
  const std::string& error() const { return error_; }
  OutputFile& out() { return out_; }
  // The file's full path, for messages.
  std::string shownPath() const;
  // Ends the file. When the member was written whole (`complete`): closes it
  // and gives it its name (replacing the old file when replacing); false
  // (see `error()`) when that fails. Otherwise frees what was written and
  // returns false.
  bool finish(bool complete);

  // Whether files are written unnamed (O_TMPFILE) where the file system
  // allows. Tests turn it off to run the hidden-name way.
  static bool unnamedInUse();
  static void useUnnamed(bool use);

 private:
  bool createUnnamed(int dir);
  bool createHidden(int dir);
  bool publish();
  void discard();
  std::shared_ptr<const FolderHandle> folder_;
  std::string name_;
  std::string temporary_;  // the hidden name while it is written (no unnamed files here)
  bool replaces_ = false;  // a regular file had the name when the member began
  mode_t keptMode_ = 0;    // when replacing: the old file's permission bits
  OutputFile out_;
  std::string error_;
  bool finished_ = false;
};

// Opens `name` (one part of a path) in the open folder `folderFd` without
// following a symbolic link and without leaving the folder: through openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else
// through openat with O_NOFOLLOW. As open(2): a descriptor, or -1 and errno.
int openBeneath(int folderFd, const char* name, int flags, mode_t mode = 0);
// Whether openBeneath uses openat2 (false on kernels without it). Tests turn
// it off to run the fallback.
bool openat2InUse();
void useOpenat2(bool use);

}  // namespace vx
