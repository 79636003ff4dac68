#pragma once
// Companion files: the other file of a two-file archive (GAME.FAT beside
// GAME.BIG, GAME.DIR beside GAME.IMG) and the data file a ripper index names.
// The games were made on a disk that ignores letter case, so game.fat beside
// GAME.BIG is a pair; here the exact name is tried first, then the one entry
// of the folder whose name matches ignoring ASCII case.

#include <optional>
#include <string>

#include "catalogue/archive_state.hpp"

namespace vx {

// The path of the regular file `name` in `folder` (empty folder: the current
// one), or nothing when there is none, or when several entries match only
// ignoring case and none matches exactly.
std::optional<std::string> findCompanion(const std::string& folder, const std::string& name);

// Both files of a two-file archive whose files share folder and base name and
// differ in their extensions (upper case, dot included).
struct FilePair {
  std::string directoryPath;  // real path of the file that holds the directory
  std::string dataPath;       // real path of the file that holds the member bytes
};

// Finds the other file of the pair that the chosen file (state.archivePath,
// extension state.archiveExt) belongs to. When it is missing, shows language
// text 24, the path looked for and "!" through the host and gives nothing.
std::optional<FilePair> findPair(const ArchiveState& state, const std::string& directoryExt,
                                 const std::string& dataExt);

}  // namespace vx
