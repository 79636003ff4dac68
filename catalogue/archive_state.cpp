/*
 * Splits paths into folder, file name and extension, and empties an archive's state. Backslash,
 * slash and colon all count as separators.
 */
#include "catalogue/archive_state.hpp"

namespace vx {

std::string fileNamePart(const std::string& path) {
  auto cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string folderPart(const std::string& path) {
  auto cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string extensionOf(const std::string& path) {
  // Only the last part is searched, so a dot in a folder name is no extension.
  std::string name = fileNamePart(path);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

void ArchiveState::Cls() {
  entries.clear();
  // clear() alone would keep the memory allocated.
  entries.shrink_to_fit();
  label.clear();
}

}  // namespace vx
