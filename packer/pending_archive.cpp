/*
 * Keeps an archive out of sight while it is written and gives it its final name in one step. The
 * calls go make, then writing through the descriptor, then commit; the destructor removes what was
 * not committed. The file has no name at all where the file system allows it, and otherwise a
 * hidden random name in the destination's folder. Hidden names are entered in a process-wide table
 * of slots, which a signal handler walks to delete them. Both kinds lie in the destination's own
 * folder, so that linking or renaming into place stays on one file system.
 */
#include "packer/pending_archive.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace vx::packer {
namespace {

namespace fs = std::filesystem;

std::string systemError() { return std::strerror(errno); }

// One switch for the whole process. Turned off, make takes the hidden name route even where
// unnamed files work.
std::atomic<bool>& unnamedWanted() {
  static std::atomic<bool> wanted{true};
  return wanted;
}

// ---- hidden files removed on SIGINT, SIGTERM and SIGHUP ----------------------
//
// The handler reads only these slots (lock-free atomics and the names they
// publish) and calls only unlinkat, sigaction and raise. It then does what
// was done before it: the default action ends the process as the signal
// would have, an ignored signal stays ignored, another handler is called.

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// With 8 names already entered, a ninth archive is still written, but its hidden file stays behind
// if a signal ends the process.
constexpr int kSlots = 8;

struct Slot {
  std::atomic<int> dir{-1};  // set once `name` is written; -1: free
  char name[NAME_MAX + 1] = {};
};

Slot slots[kSlots];
std::mutex slotsInUse;  // taking and freeing slots, installing the handler
// Counts the entered slots, guarded by the mutex. Going from 0 to 1 installs the handler and fills
// `before`; going back to 0 restores what `before` holds.
int taken = 0;
struct sigaction before[std::size(kSignals)];

void onSignal(int signal, siginfo_t* info, void* context) {
  // The signal may land between a failed call and the code that reads its errno, so the handler
  // puts the old value back.
  const int saved = errno;
  for (Slot& slot : slots) {
    // The exchange takes the entry out as it reads it, so each name is unlinked at most once.
    const int dir = slot.dir.exchange(-1);
    if (dir >= 0) ::unlinkat(dir, slot.name, 0);
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& was = before[i];
    if (was.sa_flags & SA_SIGINFO) {
      if (was.sa_sigaction) was.sa_sigaction(signal, info, context);
    } else if (was.sa_handler == SIG_DFL) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(signal, &plain, nullptr);
      ::raise(signal);  // delivered as the handler returns
    } else if (was.sa_handler != SIG_IGN) {
      was.sa_handler(signal);
    }
  }
  errno = saved;
}

// A slot for `name` in the open folder `dir`, the handler installed while
// any slot is taken; -1 when all are taken (the name is then not removed on
// a signal).
int takeSlot(int dir, const std::string& name) {
  std::lock_guard lock(slotsInUse);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].dir.load() >= 0) continue;
    std::snprintf(slots[i].name, sizeof slots[i].name, "%s", name.c_str());
    if (taken++ == 0) {
      struct sigaction mine {};
      mine.sa_sigaction = onSignal;
      mine.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&mine.sa_mask);
      // Blocks all three signals while one is being handled, so the handler is not interrupted by
      // another of them.
      for (int s : kSignals) sigaddset(&mine.sa_mask, s);
      for (std::size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &mine, &before[k]);
    }
    // Stored last: the name is complete and the handler installed before the slot becomes visible
    // to it.
    slots[i].dir.store(dir);
    return i;
  }
  return -1;
}

void freeSlot(int slot) {
  // -1 is what takeSlot returns when the table is full, and nothing was counted for it.
  if (slot < 0) return;
  std::lock_guard lock(slotsInUse);
  slots[slot].dir.store(-1);
  if (--taken == 0)
    for (std::size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &before[k], nullptr);
}

std::string hiddenName(const fs::path& destination) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  std::string base = destination.filename().string();
  // Leaves room for the additions: 1 + 200 + 8 + 16 = 225 bytes, below the Linux limit of 255 for
  // a file name.
  if (base.size() > 200) base.resize(200);
  return "." + base + ".vxpack-" + suffix;
}

}  // namespace

bool PendingArchive::unnamedInUse() { return unnamedWanted().load(); }
void PendingArchive::useUnnamed(bool use) { unnamedWanted().store(use); }

PendingArchive::~PendingArchive() {
  // Comes first because unlinking needs `dir_` open, and because the slot must be freed before
  // that descriptor number can be closed and reused. An unnamed file needs no unlinking; it
  // vanishes when `fd_` is closed.
  removeTemporary();
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
}

void PendingArchive::removeTemporary() {
  if (temporary_.empty()) return;
  freeSlot(slot_);
  slot_ = -1;
  ::unlinkat(dir_, temporary_.c_str(), 0);
  temporary_.clear();
}

std::string PendingArchive::make(const fs::path& destination) {
  destination_ = destination;
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  // The folder stays open until the destructor, and later calls name files relative to it, so they
  // reach the same folder even if it is renamed meanwhile.
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return "cannot open the folder " + folder.string() + ": " + systemError();
  if (unnamedInUse()) {
    // O_EXCL is left out on purpose here: with O_TMPFILE it would forbid giving the file a name
    // later.
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    // These three errors mean that the kernel or the file system has no unnamed files, so the
    // hidden name is tried next. Others, such as a missing write permission, are final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return "cannot make a file in " + folder.string() + ": " + systemError();
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary_ = hiddenName(destination);
    // Entered before the file is created, so there is no moment when the file exists without the
    // handler knowing its name.
    slot_ = takeSlot(dir_, temporary_);
    fd_ = ::openat(dir_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    // Kept aside because freeSlot may call sigaction, which can change errno. Only a name
    // collision is worth another random name.
    const int err = errno;
    freeSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    if (err != EEXIST) {
      errno = err;
      break;
    }
  }
  return "cannot make a file in " + folder.string() + ": " + systemError();
}

std::string PendingArchive::nameTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary_ = hiddenName(destination_);
    slot_ = takeSlot(dir_, temporary_);
    // The entry under /proc is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat link the open
    // file behind it. ENOENT suggests that /proc is not mounted, so the descriptor itself is tried
    // next.
    int linked = ::linkat(AT_FDCWD, self.c_str(), dir_, temporary_.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", dir_, temporary_.c_str(), AT_EMPTY_PATH);
    if (linked == 0) return {};
    const int err = errno;
    freeSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    if (err != EEXIST) return "cannot give the archive a name in its folder: " + std::string(std::strerror(err));
  }
  return "cannot give the archive a name in its folder";
}

std::string PendingArchive::commit(bool replace) {
  const std::string name = destination_.filename().string();
  const std::string shown = destination_.string();
  struct stat old {};
  // A replaced regular file hands on its permission bits; the mask drops set-user-ID and the like,
  // so 04755 becomes 0755. Links and other kinds of entry are not copied from.
  if (replace && ::fstatat(dir_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd_, old.st_mode & 0777) != 0)
    return "cannot give the archive the permissions of " + shown + ": " + systemError();
  // The contents reach the disk before the name does, so a crash cannot leave the final name on an
  // incomplete archive.
  if (::fsync(fd_) != 0) return "cannot write the archive: " + systemError();
  if (temporary_.empty() && !replace) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // linkat fails with EEXIST when the name is taken, so the test and the placing are one step
    // and no file is overwritten.
    int linked = ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0) {
      if (errno == EEXIST) return shown + " appeared while the archive was written; it is left as it is";
      return "cannot put the archive in place as " + shown + ": " + systemError();
    }
    ::fsync(dir_);
    return {};
  }
  // A name can replace another only by renaming: an unnamed file gets a
  // hidden name first.
  if (temporary_.empty())
    if (std::string why = nameTemporary(); !why.empty()) return why;
  int renamed = ::renameat2(dir_, temporary_.c_str(), dir_, name.c_str(), replace ? 0 : RENAME_NOREPLACE);
  bool linked = false;  // a file system without RENAME_NOREPLACE: linked, the hidden name stays
  if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A hard link also refuses an existing name, which gives the same guarantee. The file then has
    // two names, and the hidden one is removed below.
    renamed = ::linkat(dir_, temporary_.c_str(), dir_, name.c_str(), 0);
    linked = renamed == 0;
  }
  if (renamed != 0) {
    // Saved first, since removeTemporary makes system calls of its own.
    const int err = errno;
    removeTemporary();
    if (err == EEXIST) return shown + " appeared while the archive was written; it is left as it is";
    // The hidden name can be gone because onSignal unlinked it and the process went on, as it does
    // when the signal was ignored before.
    if (err == ENOENT) return "the archive's file was removed before it was put in place";
    return "cannot put the archive in place as " + shown + ": " + std::strerror(err);
  }
  freeSlot(slot_);
  slot_ = -1;
  if (linked) ::unlinkat(dir_, temporary_.c_str(), 0);
  // Emptied so that the destructor finds no hidden name left to remove.
  temporary_.clear();
  ::fsync(dir_);
  return {};
}

}  // namespace vx::packer
