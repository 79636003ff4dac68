#pragma once
// The packer project file written after extracting all members: for every
// member, the file that now holds it and its name in the archive.
//
//   offset  width  meaning
//   0       4      "VPP" 01
//   4       1      L: length of N, the archive's file name (low 8 bits)
//   5       L      N
//   5+L     4      C: entry count (signed 32-bit little-endian)
//   9+L     ...    C records: u16 P, P bytes disk path, u16 M, M bytes name
//
// Texts are bytes of the archive code page. The disk path is the member's
// WrittenPath when it has one, otherwise the folder, "\" and the name.

#include <filesystem>
#include <string>

#include "catalogue/archive_state.hpp"

namespace vx {

// The project file's name for the state's archive: the archive's file name up
// to and including the dot of its extension, then "VPP".
std::string projectFileName(const ArchiveState& state);

// The file's bytes, for the chosen folder.
std::string projectFileBytes(const ArchiveState& state, const std::filesystem::path& folder);

// Writes folder/projectFileName(); false (with `error`) when it cannot.
bool WriteProjectFile(const ArchiveState& state, const std::filesystem::path& folder, std::string* error = nullptr);

}  // namespace vx
