#include "plugins/mpq/confine.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vx::mpqhost {
namespace {

// ---------------------------------------------------------------------------
// The descriptors the library may open by name.

struct Admitted {
  int fd = -1;
  bool writable = false;
};
// A few at a time: the archives the program has open and the one being
// written. No allocation, as open() may be called anywhere.
constexpr int kMostAdmitted = 64;
Admitted admitted[kMostAdmitted];

constexpr char kFdPrefix[] = "/proc/self/fd/";

// The descriptor whose name `path` is, when it was admitted; else null.
const Admitted* admittedFor(const char* path) {
  if (!path || std::strncmp(path, kFdPrefix, sizeof kFdPrefix - 1) != 0) return nullptr;
  const char* digits = path + sizeof kFdPrefix - 1;
  if (*digits == '\0') return nullptr;
  long fd = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9' || fd > 1000000) return nullptr;
    fd = fd * 10 + (*p - '0');
  }
  for (const Admitted& a : admitted)
    if (a.fd >= 0 && a.fd == fd) return &a;
  return nullptr;
}

// open() for the library: an admitted name gets a copy of its descriptor,
// anything else goes to the kernel (and, once confined, ends the process).
int openFor(const char* path, int flags, mode_t mode) {
  if (const Admitted* a = admittedFor(path)) {
    if ((flags & O_ACCMODE) != O_RDONLY && !a->writable) {
      errno = EACCES;
      return -1;
    }
    const int copy = ::fcntl(a->fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && (flags & O_TRUNC) && a->writable && ::ftruncate(copy, 0) != 0) {
      const int error = errno;
      ::close(copy);
      errno = error;
      return -1;
    }
    return copy;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// ---------------------------------------------------------------------------
// Landlock, by its system calls (the C library has no wrappers).

// The ruleset's attributes as the newest kernels take them; older ones take
// the leading fields only.
struct RulesetAttributes {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

// Every file system right of each version of the interface (1 to 5 add
// rights; later versions add none).
std::uint64_t fileSystemRights(long abi) {
  std::uint64_t rights = (std::uint64_t{1} << 13) - 1;  // version 1: executing to making links
  if (abi >= 2) rights |= std::uint64_t{1} << 13;       // linking or renaming across folders
  if (abi >= 3) rights |= std::uint64_t{1} << 14;       // truncating
  if (abi >= 5) rights |= std::uint64_t{1} << 15;       // ioctl on devices
  return rights;
}

std::string restrictFileSystem() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return {};  // a kernel without Landlock (or with it disabled)
  RulesetAttributes attributes{};
  attributes.handledAccessFs = fileSystemRights(abi);
  std::size_t size = sizeof attributes.handledAccessFs;
  if (abi >= 4) {
    attributes.handledAccessNet = 0x3;  // binding and connecting TCP ports
    size += sizeof attributes.handledAccessNet;
  }
  if (abi >= 6) {
    attributes.scoped = 0x3;  // abstract unix sockets and signals beyond the process
    size += sizeof attributes.scoped;
  }
  // No rule: none of the handled rights is granted anywhere.
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
  if (ruleset < 0) return std::string("Landlock refused the ruleset: ") + std::strerror(errno);
  const long done = ::syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0);
  const int error = errno;
  ::close(static_cast<int>(ruleset));
  if (done != 0) return std::string("Landlock refused to confine the process: ") + std::strerror(error);
  return {};
}

// ---------------------------------------------------------------------------
// The seccomp filter.

struct Allowed {
  const char* name;
  // At most one condition on an argument; several entries of a name allow
  // any of their conditions.
  bool conditional = false;
  scmp_arg_cmp condition{};
};

// Argument `index` compared with `op` to `value` (after masking with `mask`
// for SCMP_CMP_MASKED_EQ, whose value is then `masked`).
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t value, scmp_datum_t masked = 0) {
  return {index, op, value, masked};
}

Allowed always(const char* name) { return {name}; }
Allowed when(const char* name, scmp_arg_cmp condition) { return {name, true, condition}; }

std::vector<Allowed> allowList() {
  const auto self = static_cast<scmp_datum_t>(::getpid());
  return {
      // The descriptors it holds: the socket to the program, standard
      // error, the archives and the file being written.
      always("read"), always("readv"), always("pread64"), always("write"), always("writev"), always("pwrite64"),
      always("lseek"), always("ftruncate"), always("close"), always("fstat"),
      // fstat() of the C library: the descriptor itself, never a path.
      when("newfstatat", argument(3, SCMP_CMP_EQ, AT_EMPTY_PATH)),
      when("fcntl", argument(1, SCMP_CMP_EQ, F_GETFL)), when("fcntl", argument(1, SCMP_CMP_EQ, F_SETFL)),
      when("fcntl", argument(1, SCMP_CMP_EQ, F_GETFD)), when("fcntl", argument(1, SCMP_CMP_EQ, F_SETFD)),
      when("fcntl", argument(1, SCMP_CMP_EQ, F_DUPFD_CLOEXEC)),
      always("sendmsg"), always("recvmsg"), always("sendto"), always("recvfrom"), always("poll"), always("ppoll"),
      // Memory, never executable.
      always("brk"), when("mmap", argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)),
      when("mprotect", argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)), always("munmap"), always("mremap"),
      always("madvise"),
      // Its own memory limit (and the C library's sort asks the memory's size).
      when("prlimit64", argument(0, SCMP_CMP_EQ, 0)), always("getrlimit"), always("setrlimit"), always("sysinfo"),
      // Time and waiting.
      always("clock_gettime"), always("clock_getres"), always("gettimeofday"), always("time"),
      always("nanosleep"), always("clock_nanosleep"), always("futex"), always("sched_yield"), always("pause"),
      always("restart_syscall"),
      // Its own signals (abort() signals the process itself) and exiting.
      always("rt_sigaction"), always("rt_sigprocmask"), always("rt_sigreturn"), always("sigaltstack"),
      always("getpid"), always("gettid"), when("tgkill", argument(0, SCMP_CMP_EQ, self)), always("exit"),
      always("exit_group"),
  };
}

std::string installFilter() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!filter) return "seccomp is not available";
  struct Release {
    scmp_filter_ctx filter;
    ~Release() { ::seccomp_release(filter); }
  } release{filter};
  ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
  for (const Allowed& a : allowList()) {
    const int call = ::seccomp_syscall_resolve_name(a.name);
    if (call == __NR_SCMP_ERROR) continue;  // not a call of this machine
    const int added = a.conditional ? ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, a.condition)
                                    : ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    if (added != 0) return std::string("the seccomp rule for ") + a.name + " was refused: " + std::strerror(-added);
  }
  if (const int loaded = ::seccomp_load(filter); loaded != 0)
    return std::string("the seccomp filter was refused: ") + std::strerror(-loaded);
  return {};
}

}  // namespace

std::string Admit(int fd, bool writable) {
  for (Admitted& a : admitted)
    if (a.fd < 0) {
      a = {fd, writable};
      return kFdPrefix + std::to_string(fd);
    }
  return {};
}

void Forget(int fd) {
  for (Admitted& a : admitted)
    if (a.fd == fd) a = {};
}

std::string Confine() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::string("no new privileges cannot be set: ") + std::strerror(errno);
  if (std::string why = restrictFileSystem(); !why.empty()) return why;
  return installFilter();
}

}  // namespace vx::mpqhost

// The library's open(), resolved to these before the C library's (the host
// exports them). The fortified forms are what a library built with
// _FORTIFY_SOURCE calls.
extern "C" {
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = vx::mpqhost::modeArgument(flags, args);
  va_end(args);
  return vx::mpqhost::openFor(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = vx::mpqhost::modeArgument(flags, args);
  va_end(args);
  return vx::mpqhost::openFor(path, flags, mode);
}
int __open_2(const char* path, int flags) { return vx::mpqhost::openFor(path, flags, 0); }
int __open64_2(const char* path, int flags) { return vx::mpqhost::openFor(path, flags, 0); }
}
