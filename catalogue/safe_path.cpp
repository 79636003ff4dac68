#include "catalogue/safe_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vx {
namespace {

bool isDrivePrefix(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// Control characters have no place in a file name: each becomes "_".
std::string withoutControls(std::string_view segment) {
  std::string clean(segment);
  for (char& c : clean) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  return clean;
}

// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string shortened(const std::string& segment) {
  if (segment.size() <= kLongestSegment) return segment;
  constexpr std::size_t kLongestKeptExtension = 16;
  std::size_t dot = segment.rfind('.');
  std::string_view ext;
  if (dot != std::string::npos && dot > 0 && segment.size() - dot <= kLongestKeptExtension)
    ext = std::string_view(segment).substr(dot);
  std::string_view stem = std::string_view(segment).substr(0, segment.size() - ext.size());
  return std::string(utf8Prefix(stem, kLongestSegment - ext.size())) + std::string(ext);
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
    if (!segment.empty() && segment != "." && segment != "..") segments.push_back(shortened(withoutControls(segment)));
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

std::string MakeMemberFolders(const std::filesystem::path& folder, const std::filesystem::path& destination) {
  std::filesystem::path at = folder;
  std::filesystem::path below = destination.parent_path().lexically_relative(folder);
  if (below.empty() || below == ".") return {};
  for (const auto& part : below) {
    if (part == "..") return "the member's path leaves the chosen folder";
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return "cannot create the folder " + at.string() + ": " + std::strerror(errno);
      if (::mkdir(at.c_str(), 0755) == 0) continue;
      if (errno != EEXIST || ::lstat(at.c_str(), &st) != 0)
        return "cannot create the folder " + at.string() + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return "the folder " + at.string() + " is a symbolic link, which is not followed";
    if (!S_ISDIR(st.st_mode)) return "cannot create the folder " + at.string() + ": a file of that name is in the way";
  }
  return {};
}

}  // namespace vx
