/*
 * Keeps two places below the private folder: one preview folder that is used again and again, and
 * a "drag" folder with a numbered subfolder for each drag. The prepare functions create them on
 * demand, and cleanPreviewFolder() clears both away. Whether a member can be previewed is judged
 * by its name's extension alone.
 */
#include "app/preview_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "app/private_folder.hpp"
#include "catalogue/archive_state.hpp"
#include "catalogue/folders.hpp"

namespace vx::shell {
namespace {

constexpr const char* kPreviewName = "vxtmp";
constexpr const char* kDragName = "drag";

bool isPrivateFolder(const std::filesystem::path& path) {
  // lstat() does not follow a link, so a link to a folder fails the S_ISDIR test.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

// vxtmp itself may not exist yet; only the private folder above it is created on the way.
std::optional<std::filesystem::path> previewFolderPath() {
  std::optional<std::filesystem::path> folder = privateFolder();
  if (!folder) return std::nullopt;
  return *folder / kPreviewName;
}

std::optional<std::filesystem::path> preparePreviewFolder() {
  std::optional<std::filesystem::path> folder = previewFolderPath();
  if (!folder || !makePrivateFolder(*folder)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> prepareDragFolder() {
  std::optional<std::filesystem::path> base = privateFolder();
  if (!base || !makePrivateFolder(*base / kDragName)) return std::nullopt;
  // Every drag gets a folder of its own: a drop target may still be copying
  // the files of an earlier drag.
  for (unsigned number = 1; number < 100000; ++number) {
    std::filesystem::path folder = *base / kDragName / std::to_string(number);
    // mkdir() tests and claims a number in one step: with 1 and 2 still there, EEXIST leads on to
    // 3. Another error would meet the next number too, so it ends the search.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void cleanPreviewFolder() {
  std::optional<std::filesystem::path> base = privateFolder();
  if (!base) return;
  // Checked before deleting, so a link or another user's folder under this name is left alone.
  if (isPrivateFolder(*base / kPreviewName)) DeleteFolderFiles(*base / kPreviewName);
  // remove_all removes links themselves, never what they point at.
  std::error_code ec;
  if (isPrivateFolder(*base / kDragName)) std::filesystem::remove_all(*base / kDragName, ec);
}

bool isViewableKind(const std::string& memberName) {
  static constexpr std::array<std::string_view, 8> kViewable = {".BMP", ".TXT", ".INI", ".JPG",
                                                                 ".TGA", ".WAV", ".MP3", ".OGG"};
  std::string ext = asciiUpper(extensionOf(memberName));
  for (auto kind : kViewable)
    if (ext == kind) return true;
  return false;
}

}  // namespace vx::shell
