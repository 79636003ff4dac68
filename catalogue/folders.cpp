/*
 * Creates and clears folders through std::filesystem, and trims trailing slashes from a path as
 * plain text without looking at the disk.
 */
#include "catalogue/folders.hpp"

#include <system_error>

namespace vx {

bool ForceDirectories(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty()) return true;
  std::filesystem::create_directories(folder, ec);
  // Asks the disk for the answer, because create_directories returns false for a folder that was
  // already there.
  return std::filesystem::is_directory(folder, ec);
}

void DeleteFolderFiles(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Paths of one or two characters, such as "/" or "..", are refused as well.
  if (folder.native().size() <= 2 || !fs::is_directory(fs::symlink_status(folder, ec))) return;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.is_regular_file(ec) || item.is_symlink(ec)) fs::remove(item.path(), ec);
  }
  fs::remove(folder, ec);  // fails, as it should, while sub-folders remain
}

}  // namespace vx

namespace vx {
std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}
}  // namespace vx
