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
// dropped.
std::vector<std::string> safeSegments(std::string_view name);

// A name that reduces to nothing is written under this name.
std::string fallbackMemberName(int index);

// folder / the safe segments of nameUtf8 (or the fallback name).
std::filesystem::path SafeMemberPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);

// folder / the last safe segment of nameUtf8 (or the fallback name): where
// extracting a member flat writes it.
std::filesystem::path SafeFlatPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);

}  // namespace vx
