#pragma once
// The private folder where members are extracted for a preview.

#include <filesystem>
#include <optional>
#include <string>

namespace vx::shell {

// $XDG_RUNTIME_DIR/vxtmp, else vxtmp-<uid> in the temporary folder.
std::filesystem::path previewFolderPath();

// Creates the folder (mode 0700) when missing and returns it; nothing when
// the path is a link, not a folder, or belongs to another user.
std::optional<std::filesystem::path> preparePreviewFolder();

// Deletes the files directly in the preview folder, then the folder.
void cleanPreviewFolder();

// ".BMP", ".TXT", ".INI", ".JPG", ".TGA", ".WAV", ".MP3", ".OGG", compared
// with the name's extension in ASCII upper case.
bool isViewableKind(const std::string& memberName);

}  // namespace vx::shell
