#include "catalogue/safe_path.hpp"

namespace vx {
namespace {

bool isDrivePrefix(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

}  // namespace

std::vector<std::string> safeSegments(std::string_view name) {
  std::vector<std::string> segments;
  bool first = true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (first && isDrivePrefix(segment)) segment.remove_prefix(2);
    first = false;
    if (!segment.empty() && segment != "." && segment != "..") segments.emplace_back(segment);
    start = end + 1;
  }
  return segments;
}

std::string fallbackMemberName(int index) { return "unnamed_" + std::to_string(index); }

std::filesystem::path SafeMemberPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index) {
  std::filesystem::path path = folder;
  auto segments = safeSegments(nameUtf8);
  if (segments.empty()) return path / fallbackMemberName(index);
  for (const auto& segment : segments) path /= segment;
  return path;
}

std::filesystem::path SafeFlatPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index) {
  auto segments = safeSegments(nameUtf8);
  return folder / (segments.empty() ? fallbackMemberName(index) : segments.back());
}

}  // namespace vx
