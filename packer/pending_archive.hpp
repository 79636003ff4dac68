#pragma once
// The file an archive is written into until it is complete. It is made
// unnamed (O_TMPFILE) in the destination's folder and gets the destination's
// name only once the writer has finished, so an interrupted pack (Ctrl+C, a
// closed terminal, SIGKILL, a crash, a power cut) leaves nothing. Where the
// file system cannot make unnamed files it is a hidden file of a fresh name
// instead, removed when the writing fails and on SIGINT, SIGTERM and SIGHUP;
// only SIGKILL can leave that one behind.
//
// A new archive is created as new files are (0666 less the umask); one that
// replaces a file keeps the replaced file's permissions, as cp does.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vx::packer {

class PendingArchive {
 public:
  PendingArchive() = default;
  ~PendingArchive();
  PendingArchive(const PendingArchive&) = delete;
  PendingArchive& operator=(const PendingArchive&) = delete;

  // Makes the file in the folder of `destination`; empty, or why not.
  std::string make(const std::filesystem::path& destination);
  // The file, open for reading and writing, empty to begin with.
  int fd() const { return fd_; }
  // Gives the file the destination's name once everything is written:
  // replacing a file that has it only when `replace`. Empty, or why not (the
  // destination is left as it was).
  std::string commit(bool replace);

  // Whether unnamed files are tried (true unless a test turned them off to
  // run the hidden-file way).
  static bool unnamedInUse();
  static void useUnnamed(bool use);

 private:
  std::string nameTemporary();
  void removeTemporary();

  std::filesystem::path destination_;
  int dir_ = -1;
  int fd_ = -1;
  std::string temporary_;  // the hidden name while the file has one
  int slot_ = -1;          // its place among the names removed on a signal
};

}  // namespace vx::packer
