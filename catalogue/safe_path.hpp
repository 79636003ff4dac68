#pragma once
// Member names are outside input: this is the one place that turns a name
// into a path below the folder the user chose.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The segments of a member name that may be written: "\" and "/" separate
// them; empty, "." and ".." segments and a leading drive prefix ("C:") are
// dropped; control characters become "_"; a segment longer than
// kLongestSegment bytes is shortened (keeping a short extension, cut at a
// character boundary) so that it stays below the file system's 255-byte limit
// even with "_vx" added.
constexpr std::size_t kLongestSegment = 240;
std::vector<std::string> safeSegments(std::string_view name);

// Paths this long or longer are not written: the system refuses them.
constexpr std::size_t kLongestPath = 4096;

// Creates the folders between `folder` (which must exist) and the file
// `destination` below it, one by one, never through a symbolic link: a link
// or a file where a folder belongs is refused. Empty on success, else why
// not, for the user.
std::string MakeMemberFolders(const std::filesystem::path& folder, const std::filesystem::path& destination);

// A name that reduces to nothing is written under this name.
std::string fallbackMemberName(int index);

// folder / the safe segments of nameUtf8 (or the fallback name).
std::filesystem::path SafeMemberPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);

// folder / the last safe segment of nameUtf8 (or the fallback name): where
// extracting a member flat writes it.
std::filesystem::path SafeFlatPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);

}  // namespace vx
