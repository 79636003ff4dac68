#pragma once
// The private folder where members are extracted for a preview, and the
// one where members offered by a drag are written.

#include <filesystem>
#include <optional>
#include <string>

namespace vx::shell {

// vxtmp in the user's private folder; nothing when there is no private folder.
std::optional<std::filesystem::path> previewFolderPath();

// Creates the folder (mode 0700) when missing and returns it; nothing when
// the path is a link, not a folder, or belongs to another user.
std::optional<std::filesystem::path> preparePreviewFolder();

// A new, empty folder (mode 0700) for the files of one drag, below "drag" in
// the private folder; nothing when it cannot be made.
std::optional<std::filesystem::path> prepareDragFolder();

// Deletes the files directly in the preview folder, then the folder, and
// everything that earlier drags left.
void cleanPreviewFolder();

// ".BMP", ".TXT", ".INI", ".JPG", ".TGA", ".WAV", ".MP3", ".OGG", compared
// with the name's extension in ASCII upper case.
bool isViewableKind(const std::string& memberName);

}  // namespace vx::shell
