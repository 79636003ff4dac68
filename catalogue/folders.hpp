#pragma once
// Folder helpers of the extraction commands and the preview folder.

#include <filesystem>

namespace vx {

// Creates a folder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::filesystem::path& folder);

// Deletes the files directly in a folder, then the folder itself. Anything
// that is not a real folder (a link, a file, a missing path) is left alone.
void DeleteFolderFiles(const std::filesystem::path& folder);

}  // namespace vx

namespace vx {
// The folder as the user named it, without a trailing separator ("/" stays).
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder);
}  // namespace vx
