#pragma once
// Member names are outside input: this is the one place that turns a name
// into a path below the folder the user chose, and the one place that opens
// the folders below it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/file_io.hpp"

namespace vx {

// Every way a member's name can change on its way to disk.
enum class NameChange : std::uint8_t {
  DroppedParts,             // "..", "." and empty parts of the name left out
  DrivePrefixCut,           // a drive prefix ("C:") at the start cut off
  LeadingSeparatorDropped,  // "\" or "/" at the start dropped
  ControlCharacters,        // control characters written as "_"
  Shortened,                // a part longer than the file system takes, shortened
  CollisionSuffix,          // the name was taken: "_vx", "_vx2", ... added
  FallbackName,             // the name reduced to nothing: "unnamed_<index>"
};
inline constexpr NameChange kEveryNameChange[] = {
    NameChange::DroppedParts,      NameChange::DrivePrefixCut,  NameChange::LeadingSeparatorDropped,
    NameChange::ControlCharacters, NameChange::Shortened,       NameChange::CollisionSuffix,
    NameChange::FallbackName,
};

// A set of name changes.
class NameChanges {
 public:
  void add(NameChange change) { bits_ |= bit(change); }
  void add(NameChanges other) { bits_ |= other.bits_; }
  bool has(NameChange change) const { return (bits_ & bit(change)) != 0; }
  bool any() const { return bits_ != 0; }
  bool operator==(const NameChanges&) const = default;

 private:
  static std::uint8_t bit(NameChange change) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(change)); }
  std::uint8_t bits_ = 0;
};

// Short English words for a change ("\"..\" dropped"), for the command line
// and messages; the window shows the language text of the same change.
std::string_view nameChangeWords(NameChange change);
// The language text number that names the change.
int nameChangeText(NameChange change);
// The changes in words, joined by ", ".
std::string describeNameChanges(NameChanges changes);

// The longest name of one file or folder the file systems take, in bytes.
constexpr std::size_t kLongestSegment = 255;
// Paths this long or longer are not written: most programs cannot open them.
constexpr std::size_t kLongestPath = 4096;

// The parts of a member name that may be written, and how they differ from
// the name: "\" and "/" separate parts; empty, "." and ".." parts, a leading
// drive prefix ("C:") and leading separators are dropped; control characters
// become "_"; a part longer than kLongestSegment bytes is shortened (keeping
// a short extension, never splitting a UTF-8 character).
struct SafeName {
  std::vector<std::string> segments;  // empty: nothing is left
  NameChanges changes;
};
SafeName safeName(std::string_view nameUtf8);
std::vector<std::string> safeSegments(std::string_view nameUtf8);

// A name that reduces to nothing is written under this name.
std::string fallbackMemberName(int index);

// Where a member goes, relative to the chosen folder, parts joined by "/":
// keeping its folders, or (flat) its last part alone. Adds to `changes`
// every way it differs from the name.
std::string memberTreePath(std::string_view nameUtf8, int index, NameChanges* changes = nullptr);
std::string memberFlatName(std::string_view nameUtf8, int index, NameChanges* changes = nullptr);

// The collision name number `n` of a file name: its base name, "_vx" (n = 1)
// or "_vx<n>" (n >= 2), then its extension. The base name is shortened when
// the whole would be longer than kLongestSegment bytes.
std::string collisionName(const std::string& fileName, int n = 1);

// folder / the safe path of nameUtf8 (or the fallback name).
std::filesystem::path SafeMemberPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);
// folder / the last safe part of nameUtf8 (or the fallback name): where
// extracting a member flat writes it.
std::filesystem::path SafeFlatPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index);

// The folders below an open root folder, opened one part at a time from the
// root's descriptor, never through a symbolic link (openBeneath), optionally
// creating the missing ones. The folders last opened stay open, so members
// of one folder that follow each other cost no more opening.
class FolderWalker {
 public:
  explicit FolderWalker(std::shared_ptr<const FolderHandle> root) : root_(std::move(root)) {}

  // The folder `relative` below the root (parts joined by "/"; empty: the
  // root). Without `create`, a missing part gives null with `missing` set.
  // Null with `why` (for the user) when a part is a link, a file or
  // anything but a folder, or cannot be created or opened.
  std::shared_ptr<const FolderHandle> open(std::string_view relative, bool create, std::string& why,
                                           bool* missing = nullptr);

 private:
  struct Step {
    std::string name;
    std::shared_ptr<const FolderHandle> folder;
  };
  std::shared_ptr<const FolderHandle> root_;
  std::vector<Step> path_;  // the folders from the root down to the last one opened
};

// The folder part of a relative path ("A/B" of "A/B/C.TXT"; empty for
// "C.TXT") and its last part.
std::string_view folderOfRelative(std::string_view relative);
std::string_view fileOfRelative(std::string_view relative);

}  // namespace vx
