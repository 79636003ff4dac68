#pragma once
// Peak memory of one piece of work. It runs in a child process of its own,
// which first gives the allocator's free memory back to the system and
// resets its peak resident size to the current one (/proc/self/clear_refs),
// then reports how far the peak (VmHWM) rose above where it started.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx::bench {

// The "VmRSS" or "VmHWM" line of /proc/self/status, in KiB.
inline long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
  std::fclose(f);
  return value;
}

// Makes the current resident size the peak; false when the system refuses.
inline bool ResetPeak() {
  ::malloc_trim(0);
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The peak resident size (VmHWM) of another process of this user, in MiB;
// the MPQ host's, for one. Negative when it cannot be read.
inline double ProcessPeakMiB(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0;
}

template <typename Work>
double ChildPeakMiB(Work work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    long rise = -1024;
    if (ResetPeak()) {
      const long start = StatusKiB("VmRSS");
      work();
      rise = StatusKiB("VmHWM") - start;
    }
    (void)!::write(pipeEnds[1], &rise, sizeof rise);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  long rise = -1024;
  if (child < 0 || ::read(pipeEnds[0], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise)) rise = -1024;
  ::close(pipeEnds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return static_cast<double>(rise) / 1024.0;
}

}  // namespace vx::bench
