#pragma once
// The MPQ host's confinement. The MPQ library parses archives from anywhere
// and has been seen writing past its heap blocks on damaged ones, so the host
// gives up, before it reads a byte of any archive, everything a process that
// only reads and writes the descriptors it was given does not need:
//
// - no new privileges (PR_SET_NO_NEW_PRIVS: no set-user-ID program, no file
//   capability can raise what it holds, and the filter below may be set
//   without privileges);
// - Landlock, where the kernel has it: no access to the file system at all
//   (nothing may be opened, made, removed or run by a path), no TCP, and
//   neither signals nor abstract sockets beyond the process;
// - a seccomp filter of allowed calls (allowList() in confine.cpp): reading and writing
//   descriptors, the socket to the program, memory (never executable),
//   time, waiting, its own signals, its own memory limit and exiting. Any
//   other call (opening a file, execve, socket, connect, ptrace, fork, ...)
//   kills the process.
//
// The library opens an archive by a name: the host hands it the name
// "/proc/self/fd/N" of a descriptor the program sent, and the library's
// open() of that name is answered with a copy of the descriptor, without a
// call to the kernel (see the open() below in confine.cpp). Any other name
// goes to the kernel, which the filter forbids.

#include <string>

namespace vx::mpqhost {

// The name under which the library may open descriptor `fd` (for reading
// and, when `writable`, for writing) until Forget(fd).
std::string Admit(int fd, bool writable);
void Forget(int fd);

// Confines the process as above; "" when done, else why not (the host then
// refuses to serve). Landlock missing from the kernel is no failure.
std::string Confine();

}  // namespace vx::mpqhost
