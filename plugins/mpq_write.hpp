#pragma once
// Writing a new MPQ archive through StormLib's writing functions, which run
// in an MPQ host process of their own (plugins/mpq/host_main.cpp): this
// process makes the archive's file, reads the members' files and streams
// their bytes to the host, and never calls the library itself.
//
// What the library writes (format version 1; version 2 adds 12 bytes to the
// header for positions beyond 4 GiB):
//
//   offset  width  meaning
//   0       4      "MPQ" 1A
//   4       4      header size (32)
//   8       4      archive size
//   12      2      format version (0)
//   14      2      sector size as a shift of 512 (3: 4 KiB sectors)
//   16      4      hash table position
//   20      4      block table position
//   24      4      hash table entries (a power of two)
//   28      4      block table entries
//   32      ...    the members in the order given, each a table of sector
//                  positions and its sectors, every sector packed with zlib
//                  (or stored when packing does not shrink it); then the
//                  listfile, a member named "(listfile)" holding the names,
//                  one a line; then the hash and block tables, encrypted
//
// The file is made unnamed in the destination's folder (O_TMPFILE; a hidden
// file of a fresh name where the file system cannot) and gets the
// destination's name only when the host has written every member and the
// tables, by a link that never replaces a file. A member at fault, a host
// that crashes, hangs or answers outside the protocol fail the write, and
// nothing is left at the destination.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vx::plugins::MPQ {

struct PackSource {
  std::string name;            // member name as the archive holds it (archive code page, '\' separators)
  std::filesystem::path file;  // the file on disk whose bytes become the member
};

// Writes a new MPQ archive at `destination` (which must not exist) holding
// `members` in order, compressed as the library does by default, with a
// listfile so the names can be listed again. Returns "" on success, or the
// failure in words (naming the member when one is at fault). Nothing is left
// at `destination` on failure.
//
// Every member is checked before anything is written, and all the members
// at fault are named: a file that cannot be read or is not a regular file,
// one larger than a member can be (4 GiB less a byte), an empty name, one
// longer than 259 bytes or holding a zero byte, and a name another member
// already has (the archive's names are the same when they differ only in
// ASCII case or in '/' against '\'). More members than the archive's tables
// hold (524,286) are refused. Members named as the library's own files,
// "(listfile)", "(attributes)" and "(signature)" in any case, are left out:
// the new archive gets its own listfile, and the others would describe the
// archive the members came from. The archive is of format version 1, or 2
// when its members could make it larger than version 1 can address (4 GiB).
std::string WriteArchive(const std::filesystem::path& destination, const std::vector<PackSource>& members);

// Opens a member's file for reading: a descriptor of a regular file with `st`
// filled, or -1 and why not.
using MemberOpener = std::function<int(const PackSource& member, struct stat& st, std::string& why)>;

// As WriteArchive, into `fd` (a new, empty file open for reading and
// writing, which the caller names once this succeeds), the member files
// opened by `open`. A member whose file changes size between the checks and
// the writing, or while it is read, fails the write.
std::string WriteArchiveInto(int fd, const std::vector<PackSource>& members, const MemberOpener& open);

}  // namespace vx::plugins::MPQ
