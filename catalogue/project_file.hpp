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
//
// The file also carries, where the file system keeps extended attributes,
// the archive's absolute path (UTF-8) in kProjectArchiveAttribute: the
// packer takes that archive as the template of the one it rebuilds.

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "catalogue/archive_state.hpp"
#include "catalogue/file_io.hpp"

namespace vx {

inline constexpr const char* kProjectArchiveAttribute = "user.vexor.archive";

// The project file's name for the state's archive: the archive's file name up
// to and including the dot of its extension, then "VPP".
std::string projectFileName(const ArchiveState& state);

// The file's bytes, for the chosen folder.
std::string projectFileBytes(const ArchiveState& state, const std::filesystem::path& folder);

struct ProjectFileOutcome {
  std::string name;      // the file's name in the folder
  bool renamed = false;  // not projectFileName(): a file or folder of the run has that name
  std::string error;     // why it could not be written
};

// Writes the project file into `root`, the open chosen folder `folder`,
// under projectFileName() unless `taken` (the names at the top of the folder
// that the run wrote or made folders of) holds it, else under the next free
// collision name ("_vx", "_vx2", ...). A file of that name from before the
// run is replaced; anything but a regular file there is passed over.
ProjectFileOutcome WriteProjectFileInto(const ArchiveState& state, const std::filesystem::path& folder,
                                        std::shared_ptr<const FolderHandle> root,
                                        const std::unordered_set<std::string>& taken);

// Writes the project file into `folder` after an extract-all into it: the
// names the entries were written under (their WrittenPath, else their own)
// are taken. False (with `error`) when it cannot; `written` receives the
// file's path.
bool WriteProjectFile(const ArchiveState& state, const std::filesystem::path& folder, std::string* error = nullptr,
                      std::filesystem::path* written = nullptr);

}  // namespace vx
